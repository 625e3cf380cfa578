#pragma once

// A scripted HTTPS backend on 127.0.0.1 for client tests, and two listeners that never let a
// request through (a connect that stays parked, a TLS handshake that is never answered).

#include <QString>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "support/test_ca.h"

namespace httplib {
class SSLServer;
}

namespace tavrel::test {

struct RecordedRequest {
    std::string method;
    std::string path;
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;
    // The client's end of the connection that carried it: requests with the same port came
    // over one connection.
    int clientPort = 0;

    // The first header of that name (case-insensitive), "" when absent.
    std::string header(const std::string& name) const;
};

struct Answer {
    int status = 200;
    std::string contentType = "application/json";
    std::string body{};
    // The body served from this text in place of `body`, shared by every answer rather than
    // copied for each request: a large body's copies would otherwise be the server's cost,
    // counted in the client's time by benchmarks that share the machine with the server.
    std::shared_ptr<const std::string> sharedBody{};

    // Held until the test releases it (releaseHeld) or `holdFor` has passed, if given.
    bool hold = false;
    std::optional<std::chrono::milliseconds> holdFor{};
    // The body in pieces of this many bytes with `trickleGap` before each piece after the first.
    std::size_t tricklePiece = 0;
    std::chrono::milliseconds trickleGap{0};
    // The connection is dropped after this many body bytes (the full length is announced).
    std::optional<std::size_t> resetAfter{};
    // Extra answer headers ("Location" of a redirect, say).
    std::vector<std::pair<std::string, std::string>> headers{};
    // The body (`body`, not `bodyFile`) in chunks, without a Content-Length; `resetAfter`
    // drops the connection there.
    bool chunked = false;
    // The body read from this file on disk at each piece, from `bodyOffset`, `bodyLength`
    // bytes (to the end when absent), in place of `body`.
    std::string bodyFile{};
    std::size_t bodyOffset = 0;
    std::optional<std::size_t> bodyLength{};
    // The body stops after this many bytes with the connection open (counted as held) until
    // the test releases it; the connection is then dropped.
    std::optional<std::size_t> stallAfter{};
};

// A file on disk served with Range and If-Range as a download server does: a strong ETag
// and/or a Last-Modified date, 206 with Content-Range for "bytes=N-", 416 beyond the end,
// the whole file (200) when If-Range names another version or `ignoreRange` is set.
struct ServedFile {
    std::string path;
    std::string etag;          // sent and compared when not empty
    std::string lastModified;  // sent and compared when not empty
    bool ignoreRange = false;
    // Serves the asked range whatever If-Range names (a server that does not implement it).
    bool ignoreIfRange = false;
};
Answer fileAnswer(const RecordedRequest& request, const ServedFile& file);

class LoopbackBackend {
public:
    using Script = std::function<Answer(const RecordedRequest&)>;

    // Listens on 127.0.0.1 (a free port) on a thread of its own with the chosen leaf.
    explicit LoopbackBackend(TestCa::Leaf leaf = TestCa::Leaf::trusted,
                             const TestCa& ca = TestCa::shared());
    // Releases every held answer, stops the server and joins its thread.
    ~LoopbackBackend();
    LoopbackBackend(const LoopbackBackend&) = delete;
    LoopbackBackend& operator=(const LoopbackBackend&) = delete;

    int port() const { return _port; }
    // "https://127.0.0.1:<port>"
    QString baseUrl() const;

    // Answers for one method and path; unscripted requests get a 404.
    void answer(const std::string& method, const std::string& path, Answer answer);
    void answerWith(const std::string& method, const std::string& path, Script script);

    void releaseHeld();
    // How many answers wait to be released now.
    int heldCount() const;

    std::vector<RecordedRequest> requests() const;
    std::size_t requestCount() const;

private:
    void serve(const RecordedRequest& request, Answer answer, void* response);
    void serveStream(Answer answer, void* response);
    // Waits until released, stopped or `limit` passed; true unless stopping.
    bool waitFor(std::optional<std::chrono::milliseconds> limit, bool untilReleased);

    std::unique_ptr<httplib::SSLServer> _server;
    std::thread _thread;
    int _port = 0;

    mutable std::mutex _mutex;
    std::condition_variable _cv;
    bool _stopping = false;
    std::uint64_t _releases = 0;
    int _held = 0;
    std::map<std::pair<std::string, std::string>, Script> _scripts;
    std::vector<RecordedRequest> _requests;
};

// A TCP listener with a backlog of 0 whose queue is filled by connections it never accepts:
// a further connect stays parked (its SYN is dropped) until the client gives up.
class ParkedConnectListener {
public:
    ParkedConnectListener();
    ~ParkedConnectListener();
    int port() const { return _port; }
    QString baseUrl() const;

private:
    int _listener = -1;
    int _port = 0;
    std::vector<int> _fillers;
};

// Accepts TCP connections (the kernel completes them) and never answers a TLS handshake.
class SilentTlsListener {
public:
    SilentTlsListener();
    ~SilentTlsListener();
    int port() const { return _port; }
    QString baseUrl() const;

private:
    int _listener = -1;
    int _port = 0;
};

}  // namespace tavrel::test
