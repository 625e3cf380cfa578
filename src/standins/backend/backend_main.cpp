// tavrel_backend: the backend stand-in as a program of its own.
//
//   tavrel_backend [--port N] [--data-dir DIR] [--machine DIR] [--rate BYTES] [--trust-only]
//                  [--offer-update normal|force]
//
// Listens on 127.0.0.1 (the port the build's default hosts name unless --port says
// otherwise), makes its CA once in its data folder and writes the CA's PEM into the
// machine's certs/ folder, where the app reads the roots it trusts. Stops on SIGINT/SIGTERM.
// It serves mod archives of a real mod's size (a few MB of shaders) at a bounded rate, so an
// install's progress shows for a few seconds; with --offer-update it serves the sample
// installer as every update, paced the same way. --trust-only writes the PEM and ends (for a
// machine that is to trust a stand-in already running).

#include <pthread.h>
#include <signal.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <string>

#include "standins/backend/backend_server.h"
#include "standins/backend/ca_store.h"

namespace {

namespace fs = std::filesystem;
using namespace tavrel::standin;

std::mutex outputLock;

void say(FILE* to, const std::string& line) {
    const auto now = std::chrono::system_clock::now();
    const std::time_t t = std::chrono::system_clock::to_time_t(now);
    const long ms = static_cast<long>(
        std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() %
        1000);
    std::tm tm{};
    localtime_r(&t, &tm);
    char stamp[32];
    std::snprintf(stamp, sizeof stamp, "%02d:%02d:%02d.%03ld", tm.tm_hour, tm.tm_min, tm.tm_sec,
                  ms);
    std::lock_guard g(outputLock);
    std::fprintf(to, "%s [backend] %s\n", stamp, line.c_str());
    std::fflush(to);
}

std::string defaultDataDir() {
    if (const char* x = std::getenv("XDG_DATA_HOME"); x && *x)
        return std::string(x) + "/tavrel/backend-standin";
    const char* home = std::getenv("HOME");
    return std::string(home && *home ? home : "/tmp") + "/.local/share/tavrel/backend-standin";
}

// Mods go at 1 MiB/s unless --rate says otherwise: about three seconds of progress.
constexpr long long kDefaultRate = 1024 * 1024;

// The update installer the stand-in serves: the sample installer beside this program (in
// "sample/", built with the sample game), made as large as a mod with bytes after its
// image, which Windows ignores, so its paced download shows on the update bar for as long.
// Empty when it was not built.
std::string updateInstaller() {
    std::error_code ec;
    const fs::path exe = fs::read_symlink("/proc/self/exe", ec);
    if (ec) return {};
    std::ifstream in(exe.parent_path() / "sample" / "sample_installer.exe", std::ios::binary);
    if (!in) return {};
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (bytes.size() < 2 || bytes.compare(0, 2, "MZ") != 0) return {};
    constexpr std::size_t kServedSize = 3 * 1024 * 1024;
    if (bytes.size() < kServedSize) bytes.resize(kServedSize, '\0');
    return bytes;
}

int usage() {
    std::fprintf(
        stderr,
        "usage: tavrel_backend [--port N] [--data-dir DIR] [--machine DIR] [--rate BYTES]\n"
        "                      [--trust-only] [--offer-update normal|force]\n"
        "  --port      port on 127.0.0.1 (default %d, the build's TAVREL_BACKEND_PORT)\n"
        "  --data-dir  where its CA is kept (default $XDG_DATA_HOME/tavrel/"
        "backend-standin)\n"
        "  --machine   machine whose certs/ folder gets the CA (default "
        "$TAVREL_MACHINE)\n"
        "  --rate      bytes per second of each mod download, 0 for no limit (default "
        "%lld)\n"
        "  --trust-only  write the CA into the machine's certs/ folder and end\n"
        "  --offer-update  answer update checks with a newer version of every module\n",
        TAVREL_BACKEND_DEFAULT_PORT, kDefaultRate);
    return 64;
}

}  // namespace

int main(int argc, char** argv) {
    int port = TAVREL_BACKEND_DEFAULT_PORT;
    std::string dataDir = defaultDataDir();
    std::string machine;
    BackendServer::UpdateOffer offer = BackendServer::UpdateOffer::none;
    long long rate = kDefaultRate;
    bool trustOnly = false;
    if (const char* m = std::getenv("TAVREL_MACHINE"); m && *m) machine = m;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--trust-only") {
            trustOnly = true;
            continue;
        }
        if (i + 1 >= argc) return usage();
        if (a == "--port") {
            char* end = nullptr;
            const long p = std::strtol(argv[++i], &end, 10);
            if (!end || *end || p < 1 || p > 65535) return usage();
            port = static_cast<int>(p);
        } else if (a == "--data-dir") {
            dataDir = argv[++i];
        } else if (a == "--machine") {
            machine = argv[++i];
        } else if (a == "--offer-update") {
            const std::string v = argv[++i];
            if (v == "normal") {
                offer = BackendServer::UpdateOffer::normal;
            } else if (v == "force") {
                offer = BackendServer::UpdateOffer::force;
            } else {
                return usage();
            }
        } else if (a == "--rate") {
            char* end = nullptr;
            const long long r = std::strtoll(argv[++i], &end, 10);
            if (!end || *end || r < 0) return usage();
            rate = r;
        } else {
            return usage();
        }
    }

    // The signals are taken by sigwait below, on this thread only.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);

    try {
        const StoredCa ca = StoredCa::openOrCreate(dataDir, "Tavrel local backend stand-in");
        say(stdout, std::string(ca.madeNow() ? "made its CA in " : "uses its CA in ") + dataDir);
        if (!machine.empty()) {
            const fs::path certs = fs::path(machine) / "certs";
            fs::create_directories(certs);
            const fs::path pem = certs / "tavrel-backend-standin.pem";
            std::ofstream out(pem, std::ios::binary | std::ios::trunc);
            out << ca.pem();
            if (!out.flush()) {
                say(stderr, "error: cannot write " + pem.string());
                return 1;
            }
            say(stdout, "the machine " + machine + " trusts it (" + pem.string() + ")");
        } else {
            say(stdout,
                "no machine given (--machine or TAVREL_MACHINE): no certs/ folder "
                "written; the app will not trust this server");
        }
        if (trustOnly) return machine.empty() ? 64 : 0;
        auto [cert, key] = ca.issueLoopbackLeaf(30);
        BackendServer server(cert.get(), key.get(), [](const std::string& l) { say(stdout, l); });
        server.setUpdateOffer(offer);
        BackendServer::ModServing serving{true, rate, {}};
        if (offer != BackendServer::UpdateOffer::none) {
            serving.updateInstaller = updateInstaller();
            say(stdout, serving.updateInstaller.empty()
                            ? std::string("offers updates; no sample installer was built, so "
                                          "what it serves does not run")
                            : "offers updates: the sample installer, which records its run in "
                              "<installer>.log beside itself and exits");
        }
        server.setModServing(std::move(serving));
        std::string error;
        bool inUse = false;
        if (!server.start(port, &error, &inUse)) {
            if (inUse) {
                say(stderr, "error: port " + std::to_string(port) +
                                " on 127.0.0.1 is in use. Stop the program that holds it, or "
                                "choose another port: build with -DTAVREL_BACKEND_PORT=<port> "
                                "(the setting the app's default hosts use) and start this "
                                "stand-in with --port <port>.");
            } else {
                say(stderr,
                    "error: cannot listen on 127.0.0.1:" + std::to_string(port) + ": " + error);
            }
            return 2;
        }
        say(stdout, "listening on " + server.baseUrl());
        int sig = 0;
        sigwait(&stopSignals, &sig);
        say(stdout, std::string("stopping (") + (sig == SIGINT ? "SIGINT" : "SIGTERM") + ")");
        server.stop();
        say(stdout, "stopped");
        return 0;
    } catch (const std::exception& e) {
        say(stderr, std::string("error: ") + e.what());
        return 1;
    }
}
