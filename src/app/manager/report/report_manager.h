#pragma once

// Usage reports: one line per event that joins the build's and the PC's facts with the
// event, posted as a form to the report collector (only by builds of region cn).

#include <QDateTime>
#include <QHostAddress>
#include <QList>
#include <QString>
#include <cstdint>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>

#include "facility/net/http_client.h"
#include "manager/base_async_mgr.h"
#include "manager/ota/shared_completion.h"

namespace tavrel {

class Environment;

// The facts of one report.
struct ReportCommonFields {
    QString clientVariant;
    QString appVersion;
    int aiDriverStatus = 0;
    std::optional<QString> aiDriverVersion;
    std::optional<QString> monitorSn;
    std::optional<QString> deviceName;
    std::optional<QString> osVersion;
    std::optional<QString> cpuModel;
    std::optional<QString> cpuId;
    std::optional<QString> gpuModel;
    std::optional<QString> motherboardId;
    std::optional<QString> macAddress;
    std::optional<QString> deviceMcu;
    QString env;
    std::optional<QString> ipAddress;
    QString reportTime;

    // The 19 fields joined by "|"; "|", "#" and ";" inside a field become "_".
    QString toCsvString(const QString& eventName, const QString& eventParams) const;

    // A copy with the fields refreshed for each event; an absent optional keeps the old one.
    struct Update {
        std::optional<int> aiDriverStatus;
        std::optional<QString> aiDriverVersion;
        std::optional<QString> monitorSn;
        std::optional<QString> deviceMcu;
        std::optional<QString> env;
        std::optional<QString> reportTime;
    };
    ReportCommonFields copyWith(const Update& update) const;

    // "ReportCommonFields(clientVariant: Full, appVersion: …, …)"
    QString toString() const;
};

// "|", "#" and ";" become "_": they separate the line's fields and parameters.
QString reportFieldText(const QString& text);

// The collector's form: "groupId=…&streamId=…&body=…", each value's UTF-8 fully
// percent-encoded (as QUrl::toPercentEncoding), written in one buffer.
QByteArray reportFormBody(const QString& groupId, const QString& streamId, const QString& line);

// The device facts of the line. The WMI answers are kept once they are not empty.
class ReportUtils {
public:
    using AddressLister = std::function<QList<QHostAddress>()>;

    static ReportUtils& getInstance();
    // `environment` must outlive it; `addresses` lists the PC's addresses interface by
    // interface; `clock` gives the local time.
    ReportUtils(Environment* environment, AddressLister addresses,
                std::function<QDateTime()> clock);

    QString getEnv() const;
    std::optional<QString> getDeviceMcu() const;
    std::optional<QString> getAiDriverVersion() const;
    int getAiDriverStatus() const;
    std::optional<QString> getMonitorSn() const;
    std::optional<QString> getDeviceName();
    std::optional<QString> getOsVersion();
    std::optional<QString> getCpuModel();
    std::optional<QString> getCpuId();
    std::optional<QString> getGpuModel();
    std::optional<QString> getMotherboardId();
    std::optional<QString> getMacAddress();
    QCoro::Task<std::optional<QString>> getIpAddress();
    QString reportTimeNow() const;  // yyyyMMddHHmmss, local time

    QCoro::Task<ReportCommonFields> initializeCommonFields();

    // The real lister: every interface's addresses in the system's order.
    static QList<QHostAddress> systemAddresses();

private:
    static std::optional<QString> keep(std::optional<QString>& slot,
                                       const std::function<QString()>& ask);

    Environment* _environment;
    AddressLister _addresses;
    std::function<QDateTime()> _clock;
    std::optional<QString> _deviceName, _osVersion, _cpuModel, _cpuId, _gpuModel, _motherboardId,
        _macAddress;
};

// The events and their parameters, keys in the order the line writes them.
struct GameLaunchEvent {
    QString gameName;
    QString displayMode;   // "3D" or "2D"
    QString gameCategory;  // "Native3D", "Unsupported", "Supported" or "Modded"
    std::optional<QString> modVersion;
    std::optional<QString> profileVersion;
    nlohmann::ordered_json toMap() const;
};
struct GameModInstallCompleteEvent {
    QString gameName;
    QString installResult;  // "Success" or "Failed"
    std::optional<int> errorCode;
    std::optional<QString> modVersion;
    std::optional<QString> profileVersion;
    nlohmann::ordered_json toMap() const;
};
struct GameModUninstallCompleteEvent {
    QString gameName;
    QString uninstallResult;  // "Success" or "Fail"
    std::optional<int> errorCode;
    std::optional<QString> modVersion;
    std::optional<QString> profileVersion;
    nlohmann::ordered_json toMap() const;
};
struct VideoPlayCompleteEvent {
    QString videoContentType;       // "3D" or "2D"
    std::int64_t playDuration = 0;  // whole seconds
    nlohmann::ordered_json toMap() const;
};

class ReportManager : public BaseAsyncMgr {
public:
    struct Options {
        QString collectorUrl;  // the full URL of the collector's message path
        QString groupId;
        QString streamId;
        net::HttpClientOptions client;  // connect and receive timers, TLS
        std::function<QDateTime()> clock;
        ReportUtils::AddressLister addresses;
        Environment* environment = nullptr;
    };

    static ReportManager& getInstance();
    explicit ReportManager(Options options);  // tests make their own

    QString className() const override { return QStringLiteral("ReportManager"); }

    // Sends one usage event; completes with true when the collector accepted it, false
    // otherwise, and never fails with an error. `params` is a JSON object (text keys) or
    // null. Senders do not wait for it.
    QCoro::Task<bool> reportEvent(QString eventName, nlohmann::ordered_json params = nullptr);
    QCoro::Task<bool> sendToCollector(QString line);

    const std::optional<ReportCommonFields>& commonFields() const { return _commonFields; }
    ReportUtils& utils() { return *_utils; }

protected:
    QCoro::Task<> initInternal() override;

private:
    friend class ReportManagerTestPeer;

    QCoro::Task<> _initCommonFields();
    QCoro::Task<ReportCommonFields> _getUpdatedCommonFields();
    static QString _formatEventParams(const nlohmann::ordered_json& params);

    Options _options;
    std::unique_ptr<ReportUtils> _utils;
    std::shared_ptr<net::HttpClient> _client;
    std::optional<ReportCommonFields> _commonFields;
    std::shared_ptr<SharedCompletion> _initializing;
    std::shared_ptr<bool> _alive = std::make_shared<bool>(true);

public:
    ~ReportManager() override { *_alive = false; }
};

}  // namespace tavrel
