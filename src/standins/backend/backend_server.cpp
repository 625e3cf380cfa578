#include "standins/backend/backend_server.h"

#include <arpa/inet.h>
#include <httplib.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <thread>

namespace tavrel::standin {

using Json = nlohmann::ordered_json;

namespace {

// Outside input: the request bodies the stand-in reads are small JSON documents.
constexpr std::size_t kMaxBody = 256 * 1024;
// Nesting of objects and arrays beyond this depth makes the whole request count as invalid.
constexpr std::size_t kMaxDepth = 64;

// Wall-clock milliseconds since the epoch, sent as the head's timeStamp.
long long nowMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

// Parses with a depth limit; a discarded (null) value when it is not an object.
Json parseRequest(const std::string& body) {
    // Checked before parsing; the server's payload limit is set to the same size in route.
    if (body.size() > kMaxBody) return Json();
    std::size_t depth = 0;
    bool tooDeep = false;
    // Parsed without exceptions for syntax errors; once tooDeep is set the callback returns false
    // for every later event, so those values are dropped, and tooDeep is checked again after
    // parsing.
    Json j = Json::parse(
        body,
        [&](int, Json::parse_event_t event, Json&) {
            if (event == Json::parse_event_t::object_start ||
                event == Json::parse_event_t::array_start) {
                // Example: the 65th nested opening brace or bracket sets tooDeep.
                if (++depth > kMaxDepth) tooDeep = true;
            } else if (event == Json::parse_event_t::object_end ||
                       event == Json::parse_event_t::array_end) {
                --depth;
            }
            return !tooDeep;
        },
        false);
    // A top-level array, number or string is turned into null like a failed parse, and the handler
    // answers null with 400.
    if (tooDeep || !j.is_object()) return Json();
    return j;
}

// A missing key or a value of another type gives an empty string.
std::string textOf(const Json& o, const char* key) {
    if (!o.is_object()) return {};
    const auto it = o.find(key);
    return it != o.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// Only JSON integers count: 5.0 or "5" give 0, as does a missing key.
long long integerOf(const Json& o, const char* key) {
    if (!o.is_object()) return 0;
    const auto it = o.find(key);
    return it != o.end() && it->is_number_integer() ? it->get<long long>() : 0;
}

// Returns a reference to a static null when absent, so lookups can be chained without copies, e.g.
// textOf(memberOf(body, "device_bind_info"), "device_name") gives "" when either level is missing.
const Json& memberOf(const Json& o, const char* key) {
    static const Json none;
    if (!o.is_object()) return none;
    const auto it = o.find(key);
    return it == o.end() ? none : *it;
}

// Keeps a logged value on one line; a 200-character value becomes its first 160 characters plus
// "..." (163 in all).
std::string shortText(std::string s, std::size_t max = 160) {
    for (char& c : s)
        if (c == '\n' || c == '\r' || c == '\t') c = ' ';
    if (s.size() > max) s = s.substr(0, max) + "...";
    return s;
}

// These words form the "platform|id" keys that GetCustomAppInfoById matches.
std::string platformWord(SamplePlatform p) {
    switch (p) {
    case SamplePlatform::steam:
        return "steam";
    case SamplePlatform::epic:
        return "epic";
    case SamplePlatform::plorix:
        return "plorix";
    }
    return {};
}

// The main module's wire code of an edition's product.
int mainModuleOf(const std::string& appName) { return appName == "tavrelLite" ? 12 : 11; }

}  // namespace

BackendServer::BackendServer(X509* leafCert, EVP_PKEY* leafKey, LogSink log)
    : _server(std::make_unique<httplib::SSLServer>(leafCert, leafKey)), _log(std::move(log)) {
    // SO_REUSEADDR alone, where the library's default is SO_REUSEPORT: the connections a
    // stopped stand-in leaves in TIME_WAIT then do not hold its port, and a second stand-in
    // cannot share the port with a running one (it is told the port is in use).
    _server->set_socket_options([](socket_t sock) {
        int yes = 1;
        ::setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    });
}

// Stops and joins the listener thread before the members it uses are destroyed; a still-joinable
// std::thread would end the program when destroyed.
BackendServer::~BackendServer() { stop(); }

void BackendServer::log(const std::string& line) const {
    if (_log) _log(line);
}

std::string BackendServer::baseUrl() const { return "https://127.0.0.1:" + std::to_string(_port); }

// On failure returns false with a reason in *error, and *portInUse is true only when the probe's
// bind failed with EADDRINUSE.
bool BackendServer::start(int port, std::string* error, bool* portInUse) {
    if (portInUse) *portInUse = false;
    if (!_server->is_valid()) {
        if (error) *error = "the TLS set-up failed";
        return false;
    }
    // Port 0 lets the library pick a free port; its failure value is caught by the check below.
    if (port == 0) {
        _port = _server->bind_to_any_port("127.0.0.1");
    } else {
        // Probe first: cpp-httplib reports a failed bind without its cause. SO_REUSEADDR
        // as the server's own socket has it, so a port held only by connections in
        // TIME_WAIT still counts as free.
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        int yes = 1;
        ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        addr.sin_port = htons(static_cast<uint16_t>(port));
        const int rc = ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
        // errno is saved before close, which may overwrite it.
        const int err = errno;
        ::close(fd);
        if (rc != 0) {
            if (portInUse) *portInUse = err == EADDRINUSE;
            if (error) *error = std::strerror(err);
            return false;
        }
        // The probe's socket is closed first, so the server's own bind is a second attempt; if it
        // fails the port becomes -1 and the generic error below is given.
        _port = _server->bind_to_port("127.0.0.1", port) ? port : -1;
    }
    if (_port <= 0) {
        if (error) *error = "binding 127.0.0.1 failed";
        return false;
    }
    // Made only after binding because the documents' addresses need the port actually bound.
    _content = std::make_unique<BackendContent>(baseUrl(), _modServing.realisticArchives);
    _content->setUpdateInstaller(_modServing.updateInstaller);
    route();
    // The loop waits until the listener runs, so a caller can send requests as soon as start
    // returns.
    _thread = std::thread([this] { _server->listen_after_bind(); });
    while (!_server->is_running()) std::this_thread::yield();
    return true;
}

// Calling it again finds nothing running and no joinable thread, so it does nothing.
void BackendServer::stop() {
    if (_server && _server->is_running()) _server->stop();
    if (_thread.joinable()) _thread.join();
}

void BackendServer::route() {
    _server->set_payload_max_length(kMaxBody);
    _server->set_keep_alive_timeout(5);
    _server->set_tcp_nodelay(true);

    // The enveloped API calls; the CN servers sit under "/api".
    const auto api = [this](const std::string& name,
                            std::function<Json(const Json& head, const Json& body)> answer) {
        // Any exception from parsing is treated like an invalid body, giving a 400.
        const auto handler = [this, name, answer](const httplib::Request& req,
                                                  httplib::Response& res) {
            Json request;
            try {
                request = parseRequest(req.body);
            } catch (const std::exception&) {
                request = Json();
            }
            if (request.is_null()) {
                log("POST " + req.path + " -> 400 (not an enveloped JSON request)");
                res.status = 400;
                res.set_content("not an enveloped JSON request", "text/plain");
                return;
            }
            const Json& head = memberOf(request, "head");
            const Json& body = memberOf(request, "body");
            Json out;
            // seq is echoed (0 when absent or not an integer); traceId counts up with each
            // enveloped answer.
            out["head"] = {{"ret", 0},
                           {"errorMsg", ""},
                           {"version", "1"},
                           {"cmd", name},
                           {"timeStamp", nowMs()},
                           {"seq", integerOf(head, "seq")},
                           {"traceId", "standin-" + std::to_string(++_trace)}};
            out["body"] = answer(head, body);
            log("POST " + req.path + " (" + textOf(head, "appName") + " " +
                textOf(head, "appVersionName") + ") -> 200 " + shortText(out["body"].dump()));
            res.set_content(out.dump(), "application/json");
        };
        // Each call name answers on four paths: with and without "/api", under both API families.
        for (const char* prefix : {"", "/api"}) {
            _server->Post(std::string(prefix) + "/3dh/handheld3d/" + name, handler);
            _server->Post(std::string(prefix) + "/cm/View/" + name, handler);
        }
    };

    api("GetGameFileUrl", [this](const Json& head, const Json& body) {
        // Any appName other than "tavrelLite", an empty one included, gets the full edition's
        // catalogue.
        const bool full = textOf(head, "appName") != "tavrelLite";
        Json info;
        info["url"] = _content->catalogueUrl(full);
        const Json& monitors = memberOf(body, "monitor_bind_info");
        // Only a non-empty array whose first element is an object counts as bound; that element is
        // echoed and match_type is 2, otherwise null and 3.
        const bool bound = monitors.is_array() && !monitors.empty() && monitors[0].is_object();
        info["monitor_bind_info"] = bound ? monitors[0] : Json(nullptr);
        const std::string device = textOf(memberOf(body, "device_bind_info"), "device_name");
        info["model_name"] = device.empty() ? Json(nullptr) : Json(device);
        info["match_type"] = bound ? 2 : 3;
        return Json{{"game_file_url_info", info}, {"err_msg", ""}, {"ret", 0}};
    });

    api("GetCustomAppInfoById", [this](const Json&, const Json& body) {
        Json data = Json::object();
        const Json& ids = memberOf(body, "ids");
        if (ids.is_array()) {
            std::size_t n = 0;
            for (const Json& id : ids) {
                // Reading stops at the first non-string id or after 1000 ids; an id that names no
                // sample game is simply absent from data.
                if (++n > 1000 || !id.is_string()) break;
                for (const SampleGame& g : sampleGames()) {
                    if (id.get<std::string>() != platformWord(g.platform) + "|" + g.platformId)
                        continue;
                    data[id.get<std::string>()] = {
                        {"tileUrl", _content->artUrl(g, "tile")},
                        {"backgroundUrl", _content->artUrl(g, "background")},
                        {"coverUrl", _content->artUrl(g, "cover")}};
                }
            }
        }
        return Json{{"ret", 0}, {"msg", ""}, {"data", data}};
    });

    api("QuerySupportOtaModule", [](const Json& head, const Json&) {
        return Json{{"module_list", Json::array({mainModuleOf(textOf(head, "appName"))})},
                    {"err_msg", ""},
                    {"ret", 0}};
    });

    // Every module is up to date (the newest version is the one asked about), unless the
    // stand-in was told to offer an update.
    api("QueryOTA", [this](const Json&, const Json& body) {
        // Read on each query, so setUpdateOffer takes effect for later requests.
        const UpdateOffer offer = _offer.load();
        Json infos = Json::array();
        const Json& queries = memberOf(body, "ota_query_infos");
        if (queries.is_array()) {
            std::size_t n = 0;
            for (const Json& q : queries) {
                // At most 32 queries are answered, and a non-object entry ends the list.
                if (++n > 32 || !q.is_object()) break;
                const int type = static_cast<int>(integerOf(q, "module_type"));
                std::string version = textOf(q, "version");
                if (version.empty() || version == "0") version = "1.0.0.0";
                if (offer != UpdateOffer::none) version = "99.0.0.0";
                std::string path, fileName;
                // updateFile makes the file for this module and version on first request and keeps
                // it; its path, MD5 and size describe exactly what the GET route will serve.
                const ServedBytes& file = const_cast<BackendContent&>(*_content).updateFile(
                    type, version, &path, &fileName);
                infos.push_back({{"module_type", type},
                                 {"version", version},
                                 {"url", _content->baseUrl() + path},
                                 {"md5", md5Hex(file.bytes)},
                                 {"size", static_cast<long long>(file.bytes.size())},
                                 {"is_force", offer == UpdateOffer::force},
                                 {"file_name", fileName}});
            }
        }
        return Json{{"ret", 0}, {"err_msg", ""}, {"ota_infos", infos}};
    });

    // Report messages are only logged (the "body" parameter, cut to 240 characters) and always
    // answered as accepted.
    _server->Post("/pelox/dataproxy/message",
                  [this](const httplib::Request& req, httplib::Response& res) {
                      const std::string line =
                          req.has_param("body") ? req.get_param_value("body") : std::string();
                      log("report " + shortText(line, 240));
                      res.set_content(R"({"code":0,"msg":"ok"})", "application/json");
                  });

    // Files: documents, archives, art; Steam's image CDN shows each game's cover.
    _server->Get(".*", [this](const httplib::Request& req, httplib::Response& res) {
        const ServedBytes* file = _content->file(req.path);
        const std::string steamPrefix = "/steam/apps/";
        // Example: "/steam/apps/<id>/header.jpg" for a sample Steam game serves
        // "/art/<catalogueId>/background.png"; a path with neither "header" nor "hero" serves its
        // cover.png.
        if (!file && req.path.rfind(steamPrefix, 0) == 0) {
            const std::string rest = req.path.substr(steamPrefix.size());
            const std::string appId = rest.substr(0, rest.find('/'));
            for (const SampleGame& g : sampleGames())
                if (g.platform == SamplePlatform::steam && g.platformId == appId)
                    file = _content->file("/art/" + std::to_string(g.catalogueId) +
                                          (rest.find("header") != std::string::npos ||
                                                   rest.find("hero") != std::string::npos
                                               ? "/background.png"
                                               : "/cover.png"));
        }
        if (!file) {
            log("GET " + req.path + " -> 404");
            res.status = 404;
            res.set_content("not found", "text/plain");
            return;
        }
        // A validator, so that a download cut short continues with Range and If-Range; a
        // range asked for another version is answered with the whole file.
        const std::string etag = etagOf(*file);
        res.set_header("ETag", etag);
        // A mismatched If-Range drops the requested ranges, so the whole file is sent instead of a
        // part of another version.
        if (req.has_header("If-Range") && req.get_header_value("If-Range") != etag)
            const_cast<httplib::Request&>(req).ranges.clear();
        log("GET " + req.path + " -> 200 (" + std::to_string(file->bytes.size()) + " bytes)");
        const long long rate = _modServing.bytesPerSecond;
        // Unpaced when the rate is 0 or the path is under neither "/mods/" nor "/ota/".
        if (rate <= 0 || (req.path.rfind("/mods/", 0) != 0 && req.path.rfind("/ota/", 0) != 0)) {
            res.set_content(file->bytes, file->contentType);
            return;
        }
        // Paced: each piece goes when the rate allows it, counted from the first piece of
        // this answer (a range starts later in the file). The served bytes live as long as
        // the server.
        struct Pace {
            std::optional<std::chrono::steady_clock::time_point> start;
            std::size_t from = 0;
        };
        const std::string* bytes = &file->bytes;
        auto pace = std::make_shared<Pace>();
        // The library calls the provider repeatedly; each call writes at most 16 KiB and first
        // sleeps until the bytes already sent fit the rate. Example: at 1 MiB/s the piece at 2 MiB
        // past the first offset waits until 2 s after the first piece; a range starting at 1 MiB
        // sends its first piece at once because pace->from is that offset.
        res.set_content_provider(
            bytes->size(), file->contentType,
            [bytes, rate, pace](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
                if (!pace->start) {
                    pace->start = std::chrono::steady_clock::now();
                    pace->from = offset;
                }
                const std::size_t piece = std::min<std::size_t>(length, 16 * 1024);
                const auto sent = static_cast<long long>(offset - pace->from);
                std::this_thread::sleep_until(*pace->start +
                                              std::chrono::microseconds(sent * 1000000 / rate));
                return sink.write(bytes->data() + offset, piece);
            });
    });
}

// One quoted MD5 per file, computed once under the lock and cached by the file's address; files
// are never removed from the content, so the address keeps naming the same bytes.
std::string BackendServer::etagOf(const ServedBytes& file) {
    std::lock_guard g(_etagLock);
    auto& etag = _etags[&file];
    if (etag.empty()) etag = '"' + md5Hex(file.bytes) + '"';
    return etag;
}

}  // namespace tavrel::standin
