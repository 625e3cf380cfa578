#pragma once

// The backend stand-in: an HTTPS server on 127.0.0.1 answering the calls the app makes (the
// enveloped API calls, the catalogue, mod archives, config files, art, update files and usage
// reports) from BackendContent. Runs on threads of its own; every request gets one log line.

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "standins/backend/backend_content.h"
#include "standins/backend/ca_store.h"

namespace httplib {
class SSLServer;
}

namespace tavrel::standin {

class BackendServer {
public:
    using LogSink = std::function<void(const std::string& line)>;

    // A server with the given leaf for 127.0.0.1 on `port` (0: a free one). Nothing listens
    // until start().
    BackendServer(X509* leafCert, EVP_PKEY* leafKey, LogSink log);
    ~BackendServer();
    BackendServer(const BackendServer&) = delete;
    BackendServer& operator=(const BackendServer&) = delete;

    // How the stand-in program serves mods (tests keep the defaults): archives of a real
    // mod's size, and at most this many bytes a second for each download of a mod or config
    // file (0: as fast as it goes). Set before start().
    // The same rate paces the update files, and `updateInstaller` (a Windows program) is
    // served as every module's update; empty: a placeholder of a few bytes.
    struct ModServing {
        bool realisticArchives = false;
        long long bytesPerSecond = 0;
        std::string updateInstaller;
    };
    void setModServing(ModServing serving) { _modServing = serving; }

    // Binds and starts serving on a thread of its own. False (with the reason in `error`)
    // when the port cannot be bound; errno EADDRINUSE is reported as `portInUse`.
    bool start(int port, std::string* error, bool* portInUse);
    int port() const { return _port; }
    std::string baseUrl() const;
    // Stops serving and joins the thread; safe to call twice.
    void stop();

    const BackendContent& content() const { return *_content; }

    // What QueryOTA offers: nothing new (the version asked about), or a newer version of
    // every module asked about, optionally forced.
    enum class UpdateOffer { none, normal, force };
    void setUpdateOffer(UpdateOffer offer) { _offer = offer; }

private:
    void route();
    void log(const std::string& line) const;
    // A strong ETag of a served file (its MD5), worked out at its first request.
    std::string etagOf(const ServedBytes& file);

    std::unique_ptr<httplib::SSLServer> _server;
    std::unique_ptr<BackendContent> _content;
    LogSink _log;
    std::thread _thread;
    int _port = 0;
    ModServing _modServing;
    std::atomic<long long> _trace{0};
    std::atomic<UpdateOffer> _offer{UpdateOffer::none};
    std::mutex _etagLock;
    std::map<const ServedBytes*, std::string> _etags;  // the files are never removed
};

}  // namespace tavrel::standin
