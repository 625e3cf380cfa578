/*
 * Provides a scripted HTTPS backend on cpp-httplib plus two listeners that never answer. Each
 * request to the backend is recorded, then matched by exact method and path to a script whose
 * Answer serve turns into a plain body, a trickled or cut-short stream, a chunked body or a file
 * range. Held answers, trickle gaps and stalls all wait in waitFor on one condition variable,
 * which releaseHeld and the destructor wake through a release counter and the stopping flag.
 * fileAnswer builds Answers for files with ETag, If-Range and open-ended Range handling.
 */
#include "support/loopback_backend.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <httplib.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <stdexcept>

namespace tavrel::test {

namespace {

bool sameName(const std::string& a, const std::string& b) {
    // Names compare ASCII case-insensitively and must be the same length.
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) ==
                      std::tolower(static_cast<unsigned char>(y));
           });
}

QString localUrl(int port) { return QStringLiteral("https://127.0.0.1:") + QString::number(port); }

// A listening socket on 127.0.0.1 with a free port.
int listenLocal(int backlog, int* port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) throw std::runtime_error("socket failed");
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = 0;
    socklen_t len = sizeof addr;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        ::listen(fd, backlog) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
        ::close(fd);
        throw std::runtime_error("listen failed");
    }
    *port = ntohs(addr.sin_port);
    return fd;
}

// Starts a non-blocking connect; true when it completed within `waitMs`.
bool connectLocal(int port, int waitMs, int* out) {
    // The descriptor is stored in *out before any failure, so the caller owns it whether or not
    // the connect completed.
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) throw std::runtime_error("socket failed");
    *out = fd;
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(static_cast<uint16_t>(port));
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) return true;
    // An immediate failure other than EINPROGRESS, a poll timeout, or an error reported through
    // SO_ERROR all count as not connected.
    if (errno != EINPROGRESS) return false;
    pollfd p{fd, POLLOUT, 0};
    if (::poll(&p, 1, waitMs) != 1) return false;
    int err = 0;
    socklen_t len = sizeof err;
    ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len);
    return err == 0;
}

}  // namespace

// The first header whose name matches wins; an absent header gives an empty string.
std::string RecordedRequest::header(const std::string& name) const {
    for (const auto& [k, v] : headers) {
        if (sameName(k, name)) return v;
    }
    return {};
}

LoopbackBackend::LoopbackBackend(TestCa::Leaf leaf, const TestCa& ca)
    : _server(std::make_unique<httplib::SSLServer>(ca.leafCertificate(leaf), ca.leafKey(leaf))) {
    if (!_server->is_valid()) throw std::runtime_error("LoopbackBackend: TLS server set-up failed");
    _server->set_keep_alive_timeout(1);
    _server->set_tcp_nodelay(true);  // no 40 ms delayed-ACK stall per small answer
    const auto handler = [this](const httplib::Request& req, httplib::Response& res) {
        // The scripts answer ranges themselves (a server that ignores them among them).
        const_cast<httplib::Request&>(req).ranges.clear();
        RecordedRequest r{req.method, req.path, {}, req.body, req.remote_port};
        for (const auto& [k, v] : req.headers) r.headers.emplace_back(k, v);
        Script script;
        {
            std::lock_guard lock(_mutex);
            _requests.push_back(r);
            const auto it = _scripts.find({req.method, req.path});
            if (it != _scripts.end()) script = it->second;
        }
        Answer a;
        if (script) {
            a = script(r);
        } else {
            a.status = 404;
            a.contentType = "text/plain";
            a.body = "not scripted";
        }
        serve(r, std::move(a), &res);
    };
    // Only GET, POST, PUT and DELETE are routed; each pattern matches any path.
    _server->Get(".*", handler);
    _server->Post(".*", handler);
    _server->Put(".*", handler);
    _server->Delete(".*", handler);
    _port = _server->bind_to_any_port("127.0.0.1");
    if (_port <= 0) throw std::runtime_error("LoopbackBackend: bind failed");
    _thread = std::thread([this] { _server->listen_after_bind(); });
    // stop() only reaches a server that runs; the socket already listens meanwhile.
    while (!_server->is_running()) std::this_thread::yield();
}

LoopbackBackend::~LoopbackBackend() {
    {
        std::lock_guard lock(_mutex);
        // Setting _stopping and bumping _releases under the lock ends every waitFor, so held
        // answers and trickle gaps return before stop() and the join.
        _stopping = true;
        ++_releases;
    }
    _cv.notify_all();
    _server->stop();
    if (_thread.joinable()) _thread.join();
}

QString LoopbackBackend::baseUrl() const { return localUrl(_port); }

void LoopbackBackend::answer(const std::string& method, const std::string& path, Answer answer) {
    // The Answer is captured once and copied out for each request, so every request gets the same
    // answer.
    answerWith(method, path, [answer](const RecordedRequest&) { return answer; });
}

void LoopbackBackend::answerWith(const std::string& method, const std::string& path,
                                 Script script) {
    std::lock_guard lock(_mutex);
    _scripts[{method, path}] = std::move(script);
}

void LoopbackBackend::releaseHeld() {
    {
        std::lock_guard lock(_mutex);
        // One release frees every waiter that started before it; requests that start holding
        // afterwards wait for the next release.
        ++_releases;
    }
    _cv.notify_all();
}

int LoopbackBackend::heldCount() const {
    std::lock_guard lock(_mutex);
    return _held;
}

std::vector<RecordedRequest> LoopbackBackend::requests() const {
    std::lock_guard lock(_mutex);
    return _requests;
}

std::size_t LoopbackBackend::requestCount() const {
    std::lock_guard lock(_mutex);
    return _requests.size();
}

bool LoopbackBackend::waitFor(std::optional<std::chrono::milliseconds> limit, bool untilReleased) {
    std::unique_lock lock(_mutex);
    // The snapshot means only releases after this call end the wait. With untilReleased false only
    // a stop cuts the wait short, making it a stoppable sleep.
    const std::uint64_t seen = _releases;
    const auto done = [&] { return _stopping || (untilReleased && _releases != seen); };
    if (untilReleased) ++_held;
    if (limit) {
        _cv.wait_for(lock, *limit, done);
    } else {
        _cv.wait(lock, done);
    }
    if (untilReleased) --_held;
    // A timeout still returns true, so a hold with holdFor answers normally once it expires.
    return !_stopping;
}

void LoopbackBackend::serve(const RecordedRequest&, Answer a, void* response) {
    auto& res = *static_cast<httplib::Response*>(response);
    // If stopping ended the hold, the response is left as it was and nothing scripted is set.
    if (a.hold && !waitFor(a.holdFor, true)) return;
    res.status = a.status;
    for (const auto& [name, value] : a.headers) res.set_header(name, value);
    // Chunked answers ignore trickleGap; with the default 64 KiB piece a 100000-byte body goes out
    // as 65536 and 34464 bytes, then done, while resetAfter 1000 sends 1000 bytes and drops the
    // connection on the next call.
    if (a.chunked) {
        auto body = std::make_shared<std::string>(std::move(a.body));
        const std::size_t piece = a.tricklePiece ? a.tricklePiece : 64 * 1024;
        const auto resetAfter = a.resetAfter;
        res.set_chunked_content_provider(
            a.contentType.c_str(),
            [body, piece, resetAfter](std::size_t offset, httplib::DataSink& sink) {
                if (resetAfter && offset >= *resetAfter) return false;  // drops the connection
                if (offset >= body->size()) {
                    sink.done();
                    return true;
                }
                std::size_t n = std::min(piece, body->size() - offset);
                if (resetAfter) n = std::min(n, *resetAfter - offset);
                sink.write(body->data() + offset, n);
                return true;
            });
        return;
    }
    // A body file or a stall goes through serveStream, even without a file.
    if (!a.bodyFile.empty() || a.stallAfter) {
        serveStream(std::move(a), &res);
        return;
    }
    // Written straight from the shared string in whatever ranges httplib asks for; trickle and
    // reset settings are not applied here.
    if (a.sharedBody) {
        std::shared_ptr<const std::string> body = std::move(a.sharedBody);
        const std::size_t size = body->size();
        res.set_content_provider(
            size, a.contentType.c_str(),
            [body](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
                sink.write(body->data() + offset, length);
                return true;
            });
        return;
    }
    if (a.tricklePiece == 0 && !a.resetAfter) {
        res.set_content(a.body, a.contentType.c_str());
        return;
    }
    auto body = std::make_shared<std::string>(std::move(a.body));
    const std::size_t piece = a.tricklePiece ? a.tricklePiece : body->size();
    const auto gap = a.trickleGap;
    const auto resetAfter = a.resetAfter;
    // The declared length stays the full body size even when resetAfter cuts it, so the client
    // gets less than announced. Each call writes at most one piece and waits trickleGap before
    // each piece but the first: a 10-byte body with piece 4 goes as 4, 4 and 2 bytes with two
    // gaps, and a stop during a gap aborts the body.
    res.set_content_provider(body->size(), a.contentType.c_str(),
                             [this, body, piece, gap, resetAfter](
                                 std::size_t offset, std::size_t length, httplib::DataSink& sink) {
                                 if (offset > 0 && gap.count() > 0 && !waitFor(gap, false))
                                     return false;
                                 std::size_t n = std::min({piece, length, body->size() - offset});
                                 if (resetAfter) {
                                     if (offset >= *resetAfter)
                                         return false;  // drops the connection mid-body
                                     n = std::min(n, *resetAfter - offset);
                                 }
                                 sink.write(body->data() + offset, n);
                                 return true;
                             });
}

void LoopbackBackend::serveStream(Answer a, void* response) {
    auto& res = *static_cast<httplib::Response*>(response);
    std::shared_ptr<int> fd;
    // A file replaces this with its size past bodyOffset, clamped to bodyLength: a 1000-byte file
    // at offset 300 gives 700, or 500 with bodyLength 500, and an offset past the end gives 0.
    std::size_t length = a.body.size();
    if (!a.bodyFile.empty()) {
        const int raw = ::open(a.bodyFile.c_str(), O_RDONLY | O_CLOEXEC);
        if (raw < 0) throw std::runtime_error("LoopbackBackend: cannot open " + a.bodyFile);
        // The descriptor lives in a shared_ptr captured by the provider and is closed when the
        // last copy goes.
        fd = std::shared_ptr<int>(new int(raw), [](int* p) {
            ::close(*p);
            delete p;
        });
        const off_t end = ::lseek(raw, 0, SEEK_END);
        const std::size_t rest =
            end > static_cast<off_t>(a.bodyOffset) ? std::size_t(end) - a.bodyOffset : 0;
        length = a.bodyLength ? std::min(*a.bodyLength, rest) : rest;
    }
    auto body = std::make_shared<std::string>(std::move(a.body));
    const std::size_t piece = a.tricklePiece ? a.tricklePiece : std::size_t(1) << 16;
    const std::size_t base = a.bodyOffset;
    const auto gap = a.trickleGap;
    const auto resetAfter = a.resetAfter;
    const auto stallAfter = a.stallAfter;
    auto buffer = std::make_shared<std::vector<char>>(piece);
    res.set_content_provider(length, a.contentType.c_str(),
                             [this, fd, body, buffer, piece, base, gap, resetAfter, stallAfter](
                                 std::size_t offset, std::size_t wanted, httplib::DataSink& sink) {
                                 if (offset > 0 && gap.count() > 0 && !waitFor(gap, false))
                                     return false;
                                 std::size_t n = std::min(piece, wanted);
                                 if (resetAfter) {
                                     if (offset >= *resetAfter)
                                         return false;  // drops the connection mid-body
                                     n = std::min(n, *resetAfter - offset);
                                 }
                                 // At stallAfter the provider blocks until releaseHeld or the
                                 // destructor and then drops the connection, so the client gets
                                 // the first stallAfter bytes and then silence.
                                 if (stallAfter) {
                                     if (offset >= *stallAfter) {
                                         waitFor(std::nullopt, true);
                                         return false;
                                     }
                                     n = std::min(n, *stallAfter - offset);
                                 }
                                 if (fd) {
                                     // Reads at bodyOffset plus the offset, so a 206 from
                                     // fileAnswer starts at the requested byte; a short read sends
                                     // only what came, and end of file or an error drops the
                                     // connection.
                                     const ssize_t got =
                                         ::pread(*fd, buffer->data(), n, off_t(base + offset));
                                     if (got <= 0) return false;
                                     sink.write(buffer->data(), std::size_t(got));
                                 } else {
                                     sink.write(body->data() + offset, n);
                                 }
                                 return true;
                             });
}

Answer fileAnswer(const RecordedRequest& request, const ServedFile& file) {
    Answer a;
    a.contentType = "application/octet-stream";
    a.bodyFile = file.path;
    struct stat st {};
    // A file that cannot be stat'ed gives 404 with a text body and no file.
    if (::stat(file.path.c_str(), &st) != 0) {
        a.status = 404;
        a.bodyFile.clear();
        a.contentType = "text/plain";
        a.body = "no such file";
        return a;
    }
    const std::size_t size = std::size_t(st.st_size);
    if (!file.etag.empty()) a.headers.emplace_back("ETag", file.etag);
    if (!file.lastModified.empty()) a.headers.emplace_back("Last-Modified", file.lastModified);
    a.headers.emplace_back("Accept-Ranges", "bytes");
    const std::string range = request.header("Range");
    const std::string ifRange = request.header("If-Range");
    // The range counts only when If-Range is absent or equals the ETag or Last-Modified value; a
    // mismatch serves the whole file unless ignoreIfRange is set, and ignoreRange always does.
    const bool sameVersion = ifRange.empty() || (!file.etag.empty() && ifRange == file.etag) ||
                             (!file.lastModified.empty() && ifRange == file.lastModified);
    if (file.ignoreRange || range.empty() || (!sameVersion && !file.ignoreIfRange)) return a;
    std::size_t from = 0;
    // Only the start is parsed, so "bytes=5-9" is served from byte 5 to the end, and a Range
    // without a leading number gets the whole file.
    if (std::sscanf(range.c_str(), "bytes=%zu-", &from) != 1) return a;
    if (from >= size) {
        a.status = 416;
        a.bodyFile.clear();
        a.headers.emplace_back("Content-Range", "bytes */" + std::to_string(size));
        return a;
    }
    a.status = 206;
    a.bodyOffset = from;
    a.headers.emplace_back("Content-Range", "bytes " + std::to_string(from) + "-" +
                                                std::to_string(size - 1) + "/" +
                                                std::to_string(size));
    return a;
}

ParkedConnectListener::ParkedConnectListener() {
    // Backlog 0 asks for the smallest accept queue, and nothing ever accepts on this listener.
    _listener = listenLocal(0, &_port);
    // Fill the accept queue: connects complete until it is full; the first one that does not
    // complete shows that further SYNs are being dropped.
    for (int i = 0; i < 8; ++i) {
        int fd = -1;
        const bool connected = connectLocal(_port, 200, &fd);
        // Each descriptor, the one that did not complete included, stays open until the destructor
        // so the queue stays full.
        _fillers.push_back(fd);
        if (!connected) break;
    }
}

ParkedConnectListener::~ParkedConnectListener() {
    for (int fd : _fillers) ::close(fd);
    ::close(_listener);
}

QString ParkedConnectListener::baseUrl() const { return localUrl(_port); }

// Connections reach the kernel queue but nothing accepts or reads them, so a client's TLS
// handshake gets no answer.
SilentTlsListener::SilentTlsListener() { _listener = listenLocal(16, &_port); }

SilentTlsListener::~SilentTlsListener() { ::close(_listener); }

QString SilentTlsListener::baseUrl() const { return localUrl(_port); }

}  // namespace tavrel::test
