#pragma once

#include <QList>
#include <QString>
#include <cstdint>
#include <functional>
#include <optional>

#include "edition/dimension.h"
#include "manager/base_async_mgr.h"
#include "manager/business/beans.h"
#include "utils/errors.h"
#include "utils/struct/monitor_info.h"
#include "utils/struct/pair.h"

namespace tavrel {

// The device identifiers sent to the backend and reported.
struct DeviceIds {
    std::optional<QString> monitor;  // model without white space ":" serial, once bound
    std::optional<QString> mcu;      // product without white space ":" MCU id, when there is one
    QString mainBoard;               // product without white space ":" board serial

    // "Monitor:…, MCU:…, MainBoard:…", absent values as "null".
    QString toString() const;
    bool operator==(const DeviceIds&) const = default;
};

// A version text "a.b.c.d" as a × 10^9 + b × 10^6 + c × 1000 + d (parts are not limited, so a
// part of 1000 or more runs into the one before it); 0 for an absent text or any other number
// of parts, a part that is not a decimal integer counting as 0. Not the running program's own
// build number, which WindowsAPI::getCurrentExecutableVersion computes by another rule.
std::int64_t getVersionCodeFromFourStageName(const std::optional<QString>& name);

// The backend base URL for a server environment and region: release or test host, and the
// "/api" prefix for the CN servers.
QString backendBaseUrl(ServerEnv env, Region region);

// Whether a text may serve as the mod catalogue URL: absolute https with a host (the
// catalogue leads to DLLs that go into game folders).
bool isAcceptableModJsonUrl(const QString& url);

// The facts about the build, this PC and its monitors that the app sends, shows or reports.
// Each field is unset until filled; reading it earlier throws UninitializedFieldError.
class Environment : public BaseAsyncMgr {
public:
    // Where the facts come from; the defaults ask WindowsAPI, the registry and SpUtil.
    struct Sources {
        std::function<Pair<std::int64_t, QString>()> executableVersion;
        std::function<QString()> windowsVersionText;  // "Windows 11 Pro 23H2"
        std::function<QString()> manufacture;
        std::function<QString()> productName;
        std::function<QString()> motherBoardSn;
        std::function<QString()> mcuUuid;
        std::function<QList<MonitorInfo>()> monitors;
        std::function<QString()> lastModUrl;  // the preference "_last_mod_url", "" when unset
        std::function<QString()> defaultModJsonUrl;
    };
    static Sources defaultSources();

    static Environment& getInstance();
    explicit Environment(Sources sources);  // tests make their own

    QString className() const override { return QStringLiteral("Environment"); }

    std::int64_t buildNumber() const;
    QString versionName() const;
    std::int64_t versionCode() const { return _versionCode; }
    QString os() const;
    QString deviceManufacture() const;
    QString deviceProductName() const;
    QString arch() const;
    DeviceIds deviceIds() const;
    QList<MonitorInfo> monitors() const;
    QString modJsonUrl() const;

    static ServerEnv currentServerEnvironment();
    static Region currentRegion();
    static bool isProductEnv();
    static QString getBaseUrl();

    QList<MonitorInfo> loadMonitors();
    void setSupportMonitor(const std::optional<QString>& modelName,
                           const std::optional<MonitorBindInfo>& bound,
                           const std::optional<MatchType>& matchType);
    void setSupportDeviceModJsonUrl(const std::optional<QString>& url);
    QString getOstrelMcuUUID() const;

    // The Windows product name and display version from the registry ("10" read as "11"
    // from build 22000 on).
    static QString windowsVersionFromRegistry();

protected:
    QCoro::Task<> initInternal() override;
    QCoro::Task<> _initDeviceIds();

private:
    Sources _sources;
    std::optional<std::int64_t> _buildNumber;
    std::optional<QString> _versionName;
    std::int64_t _versionCode = 0;
    std::optional<QString> _os;
    std::optional<QString> _deviceManufacture;
    std::optional<QString> _deviceProductName;
    std::optional<QString> _arch;
    std::optional<DeviceIds> _deviceIds;
    std::optional<QList<MonitorInfo>> _monitors;
    std::optional<QString> _modJsonUrl;
};

}  // namespace tavrel
