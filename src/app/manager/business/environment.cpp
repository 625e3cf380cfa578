/*
 * Collects the facts the app sends and reports (build and Windows versions, maker and product
 * names, device ids, monitors, mod catalogue URL) through injectable Sources functions.
 * initInternal fills the versions, then the OS and device text, then the device ids, which need
 * the product name already set; until a field is filled its getter throws UninitializedFieldError.
 * setSupportMonitor reads monitors() and deviceIds(), so it needs initInternal first; only
 * setSupportDeviceModJsonUrl fills modJsonUrl. The server environment and region are asked of
 * Dimension on every call.
 */
#include "manager/business/environment.h"

#include <QRegularExpression>
#include <QStringList>
#include <QUrl>

#include "build_hosts.h"
#include "edition/backend_hosts.h"
#include "edition/flavors.h"
#include "manager/database/sp.h"
#include "utils/log/xlog.h"
#include "utils/windows_api.h"

namespace tavrel {

namespace {

const QString kTag = QStringLiteral("Environment");

template <typename T>
const T& read(const std::optional<T>& field, const char* name) {
    if (!field) {
        throw UninitializedFieldError(std::string("Environment.") + name +
                                      " has not been initialized");
    }
    return *field;
}

// Strips every white-space character, e.g. "Ab Cd" becomes "AbCd"; used for the prefixes of the
// device ids.
QString withoutWhiteSpace(QString text) {
    static const QRegularExpression space(QStringLiteral("\\s"));
    return text.remove(space);
}

// An unset text prints as null, while a set but empty text stays empty.
QString orNull(const std::optional<QString>& text) { return text ? *text : QStringLiteral("null"); }

}  // namespace

QString DeviceIds::toString() const {
    return QStringLiteral("Monitor:") + orNull(monitor) + QStringLiteral(", MCU:") + orNull(mcu) +
           QStringLiteral(", MainBoard:") + mainBoard;
}

std::int64_t getVersionCodeFromFourStageName(const std::optional<QString>& name) {
    if (!name) return 0;
    const QStringList parts = name->split(u'.');
    if (parts.size() != 4) return 0;
    std::uint64_t p[4];
    for (int i = 0; i < 4; ++i) {
        bool ok = false;
        const qlonglong v = parts[i].toLongLong(&ok, 10);
        // A part that fails to parse counts as 0: "1.x.3.4" gives 1000000000 + 0 + 3000 + 4 =
        // 1000003004.
        p[i] = ok ? static_cast<std::uint64_t>(v) : 0;
    }
    // Unsigned arithmetic: huge parts wrap instead of overflowing.
    return static_cast<std::int64_t>(p[0] * 1000000000ULL + p[1] * 1000000ULL + p[2] * 1000ULL +
                                     p[3]);
}

// Only the test environment picks a test host; every other value picks the release host. The CN
// URL ends in "/api", the global one at the host.
QString backendBaseUrl(ServerEnv env, Region region) {
    const bool test = env == ServerEnv::test;
    if (region == Region::cn) {
        return QStringLiteral("https://") +
               // NOLINTNEXTLINE(bugprone-branch-clone): an edition may give both hosts one name
               backendHost(test ? TAVREL_API_CN_TEST_HOST : TAVREL_API_CN_RELEASE_HOST) +
               QStringLiteral("/api");
    }
    return QStringLiteral("https://") +
           // NOLINTNEXTLINE(bugprone-branch-clone): an edition may give both hosts one name
           backendHost(test ? TAVREL_API_GLOBAL_TEST_HOST : TAVREL_API_GLOBAL_RELEASE_HOST);
}

bool isAcceptableModJsonUrl(const QString& url) {
    const QUrl u(url, QUrl::StrictMode);
    return u.isValid() && u.scheme() == QLatin1String("https") && !u.host().isEmpty();
}

// Each source is a lambda run only when called, so nothing is read until initInternal or a setter
// asks.
Environment::Sources Environment::defaultSources() {
    Sources s;
    s.executableVersion = [] { return WindowsAPI::getCurrentExecutableVersion(); };
    s.windowsVersionText = [] { return windowsVersionFromRegistry(); };
    s.manufacture = [] { return WindowsAPI::getManufacture(); };
    s.productName = [] { return WindowsAPI::getProductName(); };
    s.motherBoardSn = [] { return WindowsAPI::getMotherBoardSn(); };
    s.mcuUuid = [] {
        // An empty answer later leaves DeviceIds::mcu unset.
        return WindowsAPI::getRegistryKeyValue(WindowsAPI::kHKeyLocalMachine,
                                               QStringLiteral("SOFTWARE\\Ostrel"),
                                               QStringLiteral("MACHINE_MCU_UUID"));
    };
    s.monitors = [] { return WindowsAPI::getAllMonitorsInfo(); };
    s.lastModUrl = [] {
        // A preference store that throws is logged and read as "", which
        // setSupportDeviceModJsonUrl treats as no cached URL, falling through to the default.
        try {
            return SpUtil::getInstance().getString(QStringLiteral("_last_mod_url"), QString());
        } catch (const std::exception& e) {
            TdLog::w(kTag, QStringLiteral("_last_mod_url unreadable"), LogError(e));
            return QString();
        }
    };
    s.defaultModJsonUrl = [] { return F::defaultModJsonUrl(); };
    return s;
}

Environment& Environment::getInstance() {
    static auto* instance = new Environment(defaultSources());  // never destroyed
    return *instance;
}

Environment::Environment(Sources sources) : _sources(std::move(sources)) {}

// Each getter below throws through read until its field is filled; modJsonUrl is filled only by
// setSupportDeviceModJsonUrl, and versionCode has no guard, reading 0 before then.
std::int64_t Environment::buildNumber() const { return read(_buildNumber, "buildNumber"); }
QString Environment::versionName() const { return read(_versionName, "versionName"); }
QString Environment::os() const { return read(_os, "os"); }
QString Environment::deviceManufacture() const {
    return read(_deviceManufacture, "deviceManufacture");
}
QString Environment::deviceProductName() const {
    return read(_deviceProductName, "deviceProductName");
}
QString Environment::arch() const { return read(_arch, "arch"); }
DeviceIds Environment::deviceIds() const { return read(_deviceIds, "deviceIds"); }
QList<MonitorInfo> Environment::monitors() const { return read(_monitors, "monitors"); }
QString Environment::modJsonUrl() const { return read(_modJsonUrl, "modJsonUrl"); }

ServerEnv Environment::currentServerEnvironment() { return Dimension::getInstance().serverEnv(); }
Region Environment::currentRegion() { return Dimension::getInstance().region(); }
bool Environment::isProductEnv() { return currentServerEnvironment() != ServerEnv::test; }
QString Environment::getBaseUrl() {
    return backendBaseUrl(currentServerEnvironment(), currentRegion());
}

// A build number that is not a number gives 0 from toInt, so the product name is then kept as
// read.
QString Environment::windowsVersionFromRegistry() {
    const QString key = QStringLiteral("SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion");
    QString product = WindowsAPI::getRegistryKeyValue(WindowsAPI::kHKeyLocalMachine, key,
                                                      QStringLiteral("ProductName"));
    const QString display = WindowsAPI::getRegistryKeyValue(WindowsAPI::kHKeyLocalMachine, key,
                                                            QStringLiteral("DisplayVersion"));
    const int build = WindowsAPI::getRegistryKeyValue(WindowsAPI::kHKeyLocalMachine, key,
                                                      QStringLiteral("CurrentBuildNumber"))
                          .toInt();
    // Windows 11 still names itself 10 in this key.
    if (build >= 22000) {
        // \b10\b matches only a standalone 10, and only the first match is replaced: "Windows 10
        // Pro" becomes "Windows 11 Pro" while "100" is left alone.
        static const QRegularExpression ten(QStringLiteral("\\b10\\b"));
        const auto match = ten.match(product);
        if (match.hasMatch())
            product.replace(match.capturedStart(), match.capturedLength(), QStringLiteral("11"));
    }
    // Joined by one space even when the display version is empty, leaving a trailing space.
    return product + u' ' + display;
}

QCoro::Task<> Environment::initInternal() {
    // The UI binding that the device information needs is made by appMain before start-up
    // reaches here; the logic layer cannot reach it.
    const auto version = _sources.executableVersion();
    _buildNumber = version.first;
    _versionName = version.second;
    _versionCode = getVersionCodeFromFourStageName(version.second);
    TdLog::d(kTag, QStringLiteral("buildNumber ") + QString::number(*_buildNumber) +
                       QStringLiteral(", versionName ") + *_versionName +
                       QStringLiteral(", versionCode ") + QString::number(_versionCode));

    _os = _sources.windowsVersionText();
    _deviceManufacture = _sources.manufacture();
    _deviceProductName = _sources.productName();
    _arch = QStringLiteral("x86");

    // Must come after the product name is set: _initDeviceIds calls deviceProductName(), which
    // throws while it is unset.
    co_await _initDeviceIds();

    // Every field dereferenced here was set above; the region is read fresh from Dimension.
    TdLog::d(kTag, QStringLiteral("init os ") + *_os + QStringLiteral(", deviceIds ") +
                       _deviceIds->toString() + QStringLiteral(", versionName ") + *_versionName +
                       QStringLiteral(", manu ") + *_deviceManufacture +
                       QStringLiteral(", deviceProductName ") + *_deviceProductName +
                       QStringLiteral(", arch ") + *_arch + QStringLiteral(", currentRegion ") +
                       toText(currentRegion()));
}

QCoro::Task<> Environment::_initDeviceIds() {
    // Fills _monitors, so monitors() works from here on; setSupportMonitor relies on it.
    loadMonitors();
    const QString mcu = getOstrelMcuUUID();
    const QString serial = _sources.motherBoardSn();
    // Example: product "Ab Cd", MCU "42" and serial "S1" give mcu "AbCd:42" and mainBoard
    // "AbCd:S1".
    const QString prefix = withoutWhiteSpace(deviceProductName());
    DeviceIds ids;
    // An empty MCU id leaves mcu unset; mainBoard is set even for an empty serial, then ending in
    // ":".
    if (!mcu.isEmpty()) ids.mcu = prefix + u':' + mcu;
    ids.mainBoard = prefix + u':' + serial;
    // Replaces the whole set, so a monitor id from an earlier setSupportMonitor is dropped.
    _deviceIds = ids;
    TdLog::d(kTag, QStringLiteral("_initDeviceIds end ") + ids.toString());
    co_return;
}

QList<MonitorInfo> Environment::loadMonitors() {
    // Rereads the source on each call and keeps the list that monitors() hands out.
    _monitors = _sources.monitors();
    QStringList all;
    for (const MonitorInfo& m : *_monitors) {
        TdLog::d(kTag, QStringLiteral("Monitor info: manufacturer: ") + m.manufacturer +
                           QStringLiteral(", model: ") + m.model +
                           QStringLiteral(", serialNumber: ") + m.serialNumber);
        all << QStringLiteral("[manufacturer: ") + m.manufacturer + QStringLiteral(", model: ") +
                   m.model + QStringLiteral(", serialNumber: ") + m.serialNumber + u']';
    }
    TdLog::d(kTag, QStringLiteral("Monitor info: ") + all.join(QStringLiteral(", ")));
    return *_monitors;
}

// With bound info, the first monitor whose model and manufacturer both equal the bound names wins,
// and bound info lacking either name matches nothing; without it, the first monitor with a serial
// wins. No match changes nothing; modelName and matchType are only logged.
void Environment::setSupportMonitor(const std::optional<QString>& modelName,
                                    const std::optional<MonitorBindInfo>& bound,
                                    const std::optional<MatchType>& matchType) {
    TdLog::d(kTag,
             QStringLiteral("setSupportMonitor ") + orNull(modelName) + u' ' +
                 (bound ? QString::fromStdString(bound->toJson().dump()) : QStringLiteral("null")) +
                 u' ' + (matchType ? matchTypeName(*matchType) : QStringLiteral("null")));
    std::optional<MonitorInfo> chosen;  // a copy: monitors() hands out a list of its own
    for (const MonitorInfo& m : monitors()) {
        const bool match =
            bound ? (bound->monitorName && m.model == *bound->monitorName &&
                     bound->monitorManufacturer && m.manufacturer == *bound->monitorManufacturer)
                  : !m.serialNumber.isEmpty();
        if (match) {
            chosen = m;
            break;
        }
    }
    if (!chosen) return;
    DeviceIds ids = deviceIds();
    // Only a bound match can lack a serial; it clears any earlier monitor id instead of keeping
    // it.
    if (chosen->serialNumber.isEmpty()) {
        ids.monitor.reset();
    } else {
        // Example: model "Ab 27" and serial "X9" give "Ab27:X9".
        ids.monitor = withoutWhiteSpace(chosen->model) + u':' + chosen->serialNumber;
    }
    _deviceIds = ids;
    TdLog::d(kTag, QStringLiteral("update deviceIds ") + ids.toString());
}

// Tries the given URL, then the cached preference, then defaultModJsonUrl from the sources; that
// last one is taken without the https check.
void Environment::setSupportDeviceModJsonUrl(const std::optional<QString>& url) {
    TdLog::d(kTag, QStringLiteral("setSupportDeviceModJsonUrl ") + orNull(url));
    // An empty answer counts as no URL: taking it would read as a change of catalogue, which
    // uninstalls every mod. A URL that is not absolute https counts as none as well.
    const auto usable = [](const std::optional<QString>& text, const char* what) {
        if (!text || text->isEmpty()) return false;
        if (isAcceptableModJsonUrl(*text)) return true;
        TdLog::w(kTag, QStringLiteral("refused ") + QString::fromUtf8(what) +
                           QStringLiteral(" mod json url ") + *text);
        return false;
    };
    if (usable(url, "given")) {
        _modJsonUrl = *url;
        TdLog::d(kTag, QStringLiteral("init modJsonUrl ") + *url);
        return;
    }
    // An unset or unreadable preference arrives as "", which usable turns down without a warning.
    const QString cached = _sources.lastModUrl();
    if (usable(cached, "cached")) {
        _modJsonUrl = cached;
        TdLog::d(kTag, QStringLiteral("init modJsonUrl by cache ") + cached);
        return;
    }
    _modJsonUrl = _sources.defaultModJsonUrl();
    TdLog::d(kTag, QStringLiteral("init modJsonUrl by default ") + *_modJsonUrl);
}

QString Environment::getOstrelMcuUUID() const { return _sources.mcuUuid(); }

}  // namespace tavrel
