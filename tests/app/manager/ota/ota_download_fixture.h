#pragma once

// The update manager with its real download side: a download manager on injected time
// against the loopback backend, instant install waits, and items made by the test.

#include <QCryptographicHash>
#include <atomic>
#include <filesystem>
#include <memory>

#include "app/facility/download/download_fixture.h"
#include "manager/ota/ota_download_ops.h"
#include "ota_fixture.h"
#include "platform/seam/files.h"
#include "utils/windows_api.h"
#include "utils/windows_utils.h"

namespace tavrel::test {

inline std::string md5Hex(const std::string& bytes) {
    return QCryptographicHash::hash(QByteArray::fromStdString(bytes), QCryptographicHash::Md5)
        .toHex()
        .toStdString();
}

struct YieldToEventLoop {
    bool await_ready() const noexcept { return false; }
    void await_suspend(std::coroutine_handle<> h) const {
        QMetaObject::invokeMethod(
            QCoreApplication::instance(), [h] { h.resume(); }, Qt::QueuedConnection);
    }
    void await_resume() const noexcept {}
};

class OtaDownloadFixture : public OtaFixture {
public:
    static constexpr const char* kPath = "/files/Sorvane_2.0.0.0.exe";

    OtaDownloadFixture() {
        source = randomBytes(200 * 1024, 11);
        served.path = machine.root() + "/srv/Sorvane.exe";
        writeHostFile(served.path, source);
        WindowsAPI::setDelayForTest([](std::chrono::microseconds) -> QCoro::Task<> { co_return; });
        start();
    }
    ~OtaDownloadFixture() {
        _ota.reset();
        _ops.reset();
        _manager.reset();
        WindowsAPI::setDelayForTest({});
    }

    // The download side and the update manager afresh, as after a restart of the app.
    void start() {
        _ota.reset();
        _ops.reset();
        _manager.reset();
        drainEvents();
        auto o = time.options();
        o.tls = TestCa::shared().clientTls();
        _manager = std::make_unique<download::DownloadManager>(std::move(o));
        _ops = std::make_unique<OtaDownloads>(
            *_manager, [] { return WindowsUtils::getOwnDataDir(QStringLiteral("ota")); });
        auto d = deps();
        d.downloads = _ops.get();
        // No time passes, but each wait gives the event loop a turn as a real one does.
        d.delay = [this](std::chrono::milliseconds ms) { return recordDelay(this, ms); };
        _ota = std::make_unique<TavrelOta>(d);
        _ops->attach(_ota.get());
        _ops->_initDownloadUpdates();
    }

    // The answer owns what it reads: it runs on the server's threads, which the fixture's
    // own members do not outlive.
    void serve(std::function<void(int, Answer&)> tweak = {}) {
        backend.answerWith("GET", kPath,
                           [file = served, count = _served, tweak](const RecordedRequest& r) {
                               Answer a = fileAnswer(r, file);
                               const int n = (*count)++;
                               if (tweak) tweak(n, a);
                               return a;
                           });
    }
    std::size_t downloadRequests() const { return requestsTo(kPath); }

    OTAInfo record(const QString& version = QStringLiteral("2.0.0.0")) const {
        return OTAInfo{.moduleType = ModuleType::ombrelDepth3d,
                       .version = version,
                       .url = backend.baseUrl() + QString::fromLatin1(kPath),
                       .md5 = QString::fromStdString(md5Hex(source)),
                       .size = static_cast<std::int64_t>(source.size()),
                       .isForce = false,
                       .fileName = QStringLiteral("Sorvane_%1.exe").arg(version)};
    }
    // An item of the companion module holding the record, in the manager's list.
    OtaItemPtr item(int status, std::optional<OTAInfo> info) {
        auto it = std::make_shared<OtaItem>(
            OtaItemContext{&sp, &environment}, ModuleType::ombrelDepth3d,
            OtaItemInfoExt::title(ModuleType::ombrelDepth3d), QStringLiteral("1.0.0.0"));
        it->status = status;
        it->otaInfo = std::move(info);
        ota().otaItems = {it};
        return it;
    }

    TavrelOta& ota() { return *_ota; }
    OtaDownloads& ops() { return *_ops; }
    download::DownloadManager& manager() { return *_manager; }

    // The update folder and its files in the machine.
    std::string otaDir() const {
        const std::u16string w =
            WindowsUtils::getOwnDataDir(QStringLiteral("ota")).toStdU16String();
        return *platform::filesApi().nativePath(w.c_str());
    }
    std::string otaFile(const QString& name) const { return otaDir() + "/" + name.toStdString(); }
    bool exists(const std::string& path) const { return std::filesystem::exists(path); }

    // Runs until the item's status is one of these, moving time past each back-off.
    bool runUntilStatus(const OtaItemPtr& it, std::initializer_list<OtaStatus> wanted) {
        const auto done = [&] {
            for (OtaStatus s : wanted)
                if (it->status == static_cast<int>(s)) return true;
            return false;
        };
        for (int round = 0; round < 8 && !done(); ++round) {
            spinUntil(done, 3000);
            if (!done()) time.advance(std::chrono::seconds(8));
        }
        return done();
    }

    ManualTime time;
    ServedFile served{"", "\"e1\"", "", false};
    std::string source;
    std::vector<std::chrono::milliseconds> delays;
    // No time passes, but each wait gives the event loop a turn as a real one does. A
    // plain function: a coroutine's frame keeps its arguments, not a lambda's captures.
    static QCoro::Task<> recordDelay(OtaDownloadFixture* f, std::chrono::milliseconds ms) {
        f->delays.push_back(ms);
        if (f->onPoll && ms == std::chrono::seconds(10)) f->onPoll(f->polls());
        co_await YieldToEventLoop{};
    }

    // Called at the start of each 10 s wait of the install poll with its number (1..60).
    std::function<void(std::size_t)> onPoll;
    std::size_t polls() const {
        return std::size_t(std::count(delays.begin(), delays.end(), std::chrono::seconds(10)));
    }

private:
    std::shared_ptr<std::atomic<int>> _served = std::make_shared<std::atomic<int>>(0);
    std::unique_ptr<download::DownloadManager> _manager;
    std::unique_ptr<OtaDownloads> _ops;
    std::unique_ptr<TavrelOta> _ota;
};

}  // namespace tavrel::test
