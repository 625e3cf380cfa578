/*
 * Builds the shared machine for the OTA tests. The OtaFixture constructor pins the app locale,
 * initialises the preference store and the environment, then starts a Business aimed at the
 * loopback backend. TavrelOta is built lazily from those same parts. The free helpers make the
 * JSON form and the OTAInfo form of one update record with the same url and file-name rules, so a
 * record stored as text and one built in C++ agree. The destructor drops the TavrelOta and drains
 * events before it restores the locale.
 */
#pragma once

// A machine with an open preference store, a ready environment, a Business on the loopback
// backend, a request cache, the fake download side and the version fakes.

#include <QRegularExpression>
#include <atomic>
#include <memory>
#include <string>

#include "../business/device_sources_fixture.h"
#include "app/utils/device_fakes_fixture.h"
#include "manager/business/business.h"
#include "manager/business/cache_manager.h"
#include "manager/business/environment.h"
#include "manager/database/sp.h"
#include "manager/locale/language_region_repo.h"
#include "manager/ota/tavrel_ota.h"
#include "support/fake_ota_downloads.h"
#include "support/log_capture.h"
#include "support/loopback_backend.h"
#include "support/machine_fixture.h"
#include "support/qt_test_util.h"

namespace tavrel::test {

// Device sources with a fixed MCU id and exactly one monitor, so a test can look for the monitor
// name "View 27" in a request body.
inline Environment::Sources otaTestSources() {
    Environment::Sources s = deviceSources();
    s.mcuUuid = [] { return QStringLiteral("MCU7"); };
    s.monitors = [] {
        return QList<MonitorInfo>{
            MonitorInfo(QStringLiteral("OST"), QStringLiteral("View 27"), QStringLiteral("SN1"))};
    };
    return s;
}

// The path key under which companionInstalled registers a file version in the version fakes.
inline const char* kSorvaneExe = "C:\\Program Files\\Sorvane\\Sorvane.exe";

// An envelope around a body.
inline std::string envelope(const std::string& body) {
    return R"({"head":{"ret":0},"body":)" + body + "}";
}
inline std::string otaRecordJson(int type, const std::string& version, bool force = false,
                                 const std::string& file = "") {
    return R"({"module_type":)" + std::to_string(type) + R"(,"version":")" + version +
           R"(","url":"https://d.example.com/)" + version +
           R"(.exe","md5":"abc","size":12,"is_force":)" + (force ? "true" : "false") +
           R"(,"file_name":")" +
           (file.empty() ? "m" + std::to_string(type) + "_" + version + ".exe" : file) + "\"}";
}

// The C++ counterpart of otaRecordJson, with the same url, md5, size and file-name pattern, so the
// two forms compare equal.
inline OTAInfo otaRecord(ModuleType type, const QString& version, bool force = false) {
    return OTAInfo{
        .moduleType = type,
        .version = version,
        .url = QStringLiteral("https://d.example.com/") + version + QStringLiteral(".exe"),
        .md5 = QStringLiteral("abc"),
        .size = 12,
        .isForce = force,
        .fileName = QStringLiteral("m%1_%2.exe").arg(static_cast<int>(type)).arg(version)};
}

class OtaFixture {
public:
    // `deadline`: the backend calls' own, where a test needs a short one.
    explicit OtaFixture(std::chrono::milliseconds deadline = BusinessOptions{}.deadline)
        : environment(otaTestSources()) {
        // The locale lives in a process-wide singleton. Saving it here lets the destructor put it
        // back, so this fixture's "en"/"US" does not leak into later tests.
        _savedLocale = LanguageRegionRepo::getInstance().appLocale;
        LanguageRegionRepo::getInstance().appLocale =
            AppLocale{QStringLiteral("en"), QStringLiteral(""), QStringLiteral("US")};
        // The store and the environment are initialised before Business is built, because Business
        // receives the environment pointer in its options.
        runTask(sp.init());
        runTask(environment.init());
        BusinessOptions o;
        o.baseUrl = backend.baseUrl();
        o.connectTimeout = std::chrono::milliseconds(3000);
        o.receiveTimeout = std::chrono::milliseconds(3000);
        o.deadline = deadline;
        o.tls = TestCa::shared().clientTls();
        // A fixed clock makes any time carried in a request the same on every run.
        o.nowMs = [] { return std::int64_t{1700000000123}; };
        o.environment = &environment;
        business = std::make_unique<Business>(std::move(o));
        runTask(business->init());
    }

    ~OtaFixture() {
        // The TavrelOta is reset first, so none exists while pending events are drained. The
        // locale is restored last.
        _ota.reset();
        drainEvents();
        LanguageRegionRepo::getInstance().appLocale = _savedLocale;
    }

    TavrelOta::Deps deps() {
        return TavrelOta::Deps{business.get(), &cache, &sp, &downloads, &environment};
    }
    TavrelOta& ota() {
        // Created on first use, so a test can store records and set fakes before TavrelOta is
        // constructed from deps().
        if (!_ota) _ota = std::make_unique<TavrelOta>(deps());
        return *_ota;
    }

    // Registers a version pair, the ms and ls parts, for the companion executable in the version
    // fakes.
    void companionInstalled(std::uint32_t ms, std::uint32_t ls) {
        fakes.versions.files[QString::fromUtf8(kSorvaneExe).toStdU16String()] =
            std::make_pair(ms, ls);
    }
    void supportModules(const std::string& list) {
        backend.answer("POST", RestClient::kQuerySupportOtaModulePath,
                       Answer{.body = envelope(R"({"ret":0,"module_list":)" + list + "}")});
    }
    // queryOTA answers by the module type the request names.
    void answerOta(std::function<Answer(int type)> byType) {
        // The module type is read from the request body with a regex. A body without one hands -1
        // to the callback.
        backend.answerWith("POST", RestClient::kQueryOTAPath, [byType](const RecordedRequest& r) {
            static const QRegularExpression re(QStringLiteral("\"module_type\":(\\d+)"));
            const auto m = re.match(QString::fromStdString(r.body));
            return byType(m.hasMatch() ? m.captured(1).toInt() : -1);
        });
    }
    std::size_t requestsTo(const char* path) const {
        std::size_t n = 0;
        // Counts every recorded request, over the fixture's whole life, whose path equals the
        // given one.
        for (const auto& r : backend.requests()) n += r.path == path ? 1 : 0;
        return n;
    }
    void store(ModuleType type, const std::string& json) {
        // Writes raw text under the item's store key without going through OtaItem, so tests can
        // plant malformed records.
        runTask(sp.setString(otaItemStoreKey(type), QString::fromStdString(json)));
    }

    // Members are built in declaration order. log, machine and fakes exist before sp, environment
    // and business, and are destroyed after them.
    LogCapture log;
    MachineBuilder machine;
    DeviceFakes fakes;
    SpUtil sp;
    Environment environment;
    LoopbackBackend backend;
    std::unique_ptr<Business> business;
    CacheManager cache;
    FakeOtaDownloads downloads;

private:
    std::optional<AppLocale> _savedLocale;
    std::unique_ptr<TavrelOta> _ota;
};

}  // namespace tavrel::test
