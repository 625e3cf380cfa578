/*
 * This header holds the download test fixture. ManualTime gives the manager a clock and
 * single-shot timers that only move on advance(), so retries and timeouts are driven by the test.
 * DownloadFixture writes a 300 KiB random file under the machine root and can route GETs of kPath
 * to it on the loopback backend. It builds a DownloadManager lazily with those timers and the test
 * TLS setup, and records every update the manager publishes. Set serve() and tune before the first
 * manager() call. States, progress, and Range headers are then read back from the recorded updates
 * and requests.
 */
#pragma once

// A machine, the loopback backend serving files from disk, a download manager on injected
// time, and a recorder of its updates.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "facility/download/download_manager.h"
#include "support/log_capture.h"
#include "support/loopback_backend.h"
#include "support/machine_fixture.h"
#include "support/qt_test_util.h"

namespace tavrel::test {

// A clock and single-shot timers that move only when the test says so.
class ManualTime {
public:
    // Milliseconds; the manager reads time only through nowMs.
    std::int64_t now = 0;

    download::DownloadOptions options() {
        download::DownloadOptions o;
        o.nowMs = [this] { return now; };
        o.startTimer = [this](std::chrono::milliseconds after, std::function<void()> fn) {
            // The shared flag lets the returned Subscription cancel a timer without touching
            // _timers. Cancelled timers are ignored by advance and pendingTimers, then erased.
            auto live = std::make_shared<bool>(true);
            _timers.push_back({now + after.count(), std::move(fn), live});
            return Subscription([live] { *live = false; });
        };
        // Back-off doubles from one second: attempt 1 waits 1000 ms and attempt 3 waits 4000 ms.
        o.backoff = [](int n) { return std::chrono::milliseconds(1000 << (n - 1)); };
        o.connectTimeout = std::chrono::milliseconds(15000);
        o.stallTimeout = std::chrono::milliseconds(30000);
        return o;
    }
    // Moves the clock on and fires the timers that came due, in the order they are due.
    void advance(std::chrono::milliseconds by) {
        now += by.count();
        for (;;) {
            // Dead timers sort as INT64_MAX, so the minimum is the earliest live one. The search
            // is redone each pass so timers that a fired callback adds are also fired if already
            // due.
            auto it = std::min_element(_timers.begin(), _timers.end(), [](auto& a, auto& b) {
                return (*a.live ? a.due : INT64_MAX) < (*b.live ? b.due : INT64_MAX);
            });
            if (it == _timers.end() || !*it->live || it->due > now) break;
            *it->live = false;
            // The timer is marked dead and its function moved out before the call. The callback
            // may push to _timers, which would invalidate it, and it must never fire twice.
            auto fn = std::move(it->fn);
            fn();
        }
        // Erasing only after the loop keeps iterators valid while callbacks run.
        std::erase_if(_timers, [](const Timer& t) { return !*t.live; });
    }
    int pendingTimers() const {
        return static_cast<int>(
            std::count_if(_timers.begin(), _timers.end(), [](auto& t) { return *t.live; }));
    }

private:
    struct Timer {
        std::int64_t due;
        std::function<void()> fn;
        std::shared_ptr<bool> live;
    };
    std::vector<Timer> _timers;
};

// The same seed always gives the same bytes, using the low 8 bits of each draw.
inline std::string randomBytes(std::size_t n, unsigned seed) {
    std::mt19937 gen(seed);
    std::string s(n, '\0');
    for (auto& c : s) c = static_cast<char>(gen() & 0xFF);
    return s;
}

inline std::string readHostFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    // An unopenable file reads as an empty string.
    return std::string(std::istreambuf_iterator<char>(in), {});
}
inline void writeHostFile(const std::string& path, const std::string& bytes) {
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << bytes;
}

class DownloadFixture {
public:
    static constexpr const char* kPath = "/files/setup.exe";

    DownloadFixture() {
        // 300 * 1024 = 307200 bytes from seed 7, so every test serves the same content.
        source = randomBytes(300 * 1024, 7);
        served.path = sourcePath();
        writeHostFile(sourcePath(), source);
    }

    // The served file and its route; `tweak` may change each answer (by request number).
    void serve(std::function<void(int, Answer&)> tweak = {}) {
        // Requests are numbered from 0 in arrival order, and tweak gets that number to vary, for
        // example, only the first answer.
        backend.answerWith("GET", kPath, [this, tweak](const RecordedRequest& r) {
            Answer a = fileAnswer(r, served);
            const int n = _served++;
            if (tweak) tweak(n, a);
            return a;
        });
    }
    std::string sourcePath() const { return machine.root() + "/srv/setup.exe"; }
    // Replaces the served file (another version under another ETag).
    void changeSource(std::string bytes, std::string etag) {
        source = std::move(bytes);
        served.etag = std::move(etag);
        writeHostFile(sourcePath(), source);
    }

    download::DownloadTask task(const QString& id = QStringLiteral("t1"),
                                const QString& name = QStringLiteral("setup.exe")) {
        download::DownloadTask t;
        t.taskId = id;
        t.url = backend.baseUrl() + QString::fromLatin1(kPath);
        t.directory = QStringLiteral("C:\\dl");
        t.filename = name;
        return t;
    }
    // Guest C:\dl corresponds to driveC()/dl on the host.
    std::string hostPath(const std::string& name) const { return machine.driveC() + "/dl/" + name; }
    bool hostExists(const std::string& name) const {
        return std::filesystem::exists(hostPath(name));
    }
    std::uintmax_t hostSize(const std::string& name) const {
        std::error_code ec;
        const auto n = std::filesystem::file_size(hostPath(name), ec);
        // A missing file reports 0 instead of throwing.
        return ec ? 0 : n;
    }

    download::DownloadManager& manager() {
        // The manager is built on first use, so tune and the time options must be settled before
        // then. Updates are appended for the manager's whole life.
        if (!_manager) {
            auto o = time.options();
            o.tls = TestCa::shared().clientTls();
            if (tune) tune(o);
            _manager = std::make_unique<download::DownloadManager>(std::move(o));
            _sub = _manager->updates().listen(
                [this](const download::DownloadUpdate& u) { updates.push_back(u); });
        }
        return *_manager;
    }
    // A new manager, as after a restart of the app.
    void restart() {
        // The listener is dropped before the manager, and pending events are processed afterwards.
        // updates is kept, so a restarted manager's updates append to the old ones.
        _sub.reset();
        _manager.reset();
        drainEvents();
    }

    std::vector<download::DownloadState> statesOf(const QString& id) const {
        std::vector<download::DownloadState> out;
        for (const auto& u : updates)
            if (u.taskId == id && u.state) out.push_back(*u.state);
        return out;
    }
    std::vector<double> progressOf(const QString& id) const {
        std::vector<double> out;
        for (const auto& u : updates)
            if (u.taskId == id && !u.state) out.push_back(u.progress);
        return out;
    }
    std::optional<download::DownloadState> lastState(const QString& id) const {
        const auto s = statesOf(id);
        return s.empty() ? std::nullopt : std::optional(s.back());
    }
    // Runs until the task ends, answering each wait to retry by moving time past its back-off.
    std::optional<download::DownloadState> runToEnd(const QString& id, int timeoutMs = 20000) {
        // handled counts waits already answered, so each waitingToRetry gets exactly one advance.
        // Eight seconds passes every back-off up to the fourth attempt's 8000 ms, which fires
        // because due equals now.
        std::size_t handled = 0;
        const auto ended = [&] {
            const auto s = lastState(id);
            return s && download::isFinalState(*s);
        };
        QElapsedTimer t;
        t.start();
        while (!ended() && t.elapsed() < timeoutMs) {
            spinUntil(
                [&] {
                    const auto s = statesOf(id);
                    return ended() ||
                           std::count(s.begin(), s.end(), download::DownloadState::waitingToRetry) >
                               long(handled);
                },
                timeoutMs);
            const auto s = statesOf(id);
            const auto waits =
                std::count(s.begin(), s.end(), download::DownloadState::waitingToRetry);
            if (!ended() && waits > long(handled)) {
                handled = std::size_t(waits);
                time.advance(std::chrono::seconds(8));
            }
        }
        return lastState(id);
    }
    std::vector<std::string> ranges() const {
        std::vector<std::string> out;
        for (const auto& r : backend.requests())
            if (r.path == kPath) out.push_back(r.header("Range"));
        return out;
    }

    LogCapture log;
    MachineBuilder machine;
    LoopbackBackend backend;
    ManualTime time;
    ServedFile served{"", "\"v1\"", "", false};
    std::string source;
    // Applied in manager() after the time options and TLS are filled in.
    std::function<void(download::DownloadOptions&)> tune;  // before the manager is made
    std::vector<download::DownloadUpdate> updates;

private:
    // Counts GETs answered for kPath; it is the number handed to tweak.
    int _served = 0;
    std::unique_ptr<download::DownloadManager> _manager;
    Subscription _sub;
};

}  // namespace tavrel::test
