#pragma once

// One module's update state, its stored record and the per-module facts the update manager
// shows and compares.

#include <QCoroTask>
#include <QString>
#include <cstdint>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>

#include "manager/ota/ota_types.h"
#include "utils/observable.h"

namespace tavrel {

class Environment;
class SpUtil;

// The status of an item, stored as its integer.
enum class OtaStatus : int {
    idle = 0,
    available = 1,
    downloading = 2,
    paused = 3,
    downloaded = 4,
    installing = 5,
    installed = 6,
};

// The aggregate notice the title bar watches.
enum class OtaUpdateType { none, normal, force };
QString otaUpdateTypeName(OtaUpdateType type);  // "normal"

// Why an item was saved; only named in the save's log line.
enum class PersistReason { updateStatus, updateOtaInfo };
QString persistReasonPrinted(PersistReason reason);  // "PersistReason.updateStatus"

// A status of 0 or 6 offers nothing.
inline bool otaStatusOffersUpdate(int status) {
    return status != static_cast<int>(OtaStatus::idle) &&
           status != static_cast<int>(OtaStatus::installed);
}

// The module facts, read afresh at each call.
class OtaItemInfoExt {
public:
    static QString title(ModuleType type);
    static QString desc(ModuleType type);
    // The installed version: the running program's for the main modules (none before the
    // environment is read), the installed file's for the companions, none for the rest.
    static std::optional<QString> currentVersion(ModuleType type, const Environment& environment);
    static std::optional<QString> currentVersion(ModuleType type);
};

// Present, not empty and not "0".
bool isValidVersion(const std::optional<QString>& version);

// The main module of this edition.
ModuleType mainModuleType();

// "ModuleType.tavrel_1.2.3.4": the id of the download task of a record.
QString otaTaskId(ModuleType type, const QString& version);

// "tavrel_ota_item_ModuleType.tavrel"
QString otaItemStoreKey(ModuleType type);

// Where items save and read their facts; both must outlive every item.
struct OtaItemContext {
    SpUtil* sp = nullptr;
    const Environment* environment = nullptr;
};

// The update state of one module. Held by shared_ptr: screens and running operations keep
// an item that a reload took out of the list. The four mutations tell `changes` listeners
// and save; other field writes do neither. UI thread only.
class OtaItem : public std::enable_shared_from_this<OtaItem> {
public:
    OtaItem(OtaItemContext context, ModuleType type, QString name, QString currentVersion);

    // The stored item, or a fresh one (with a warning) when the store has none of that
    // shape; a fresh item is not saved until it changes.
    static std::shared_ptr<OtaItem> fromDb(OtaItemContext context, ModuleType type);
    // Throws JsonReadError for a member that is missing or of another type.
    static std::shared_ptr<OtaItem> fromJson(OtaItemContext context,
                                             const nlohmann::ordered_json& json);
    nlohmann::ordered_json toJson() const;

    QCoro::Task<> save2Sp(PersistReason reason);

    void updateStatus(int status);
    void updateOtaInfo(int status, std::optional<OTAInfo> info);
    void updateDownloadProcess(double progress);
    void refreshItem();

    // A line break, then type, name, current version, record, querying, status, progress.
    QString toString() const;

    ModuleType type;
    QString name;
    QString currentVersion;
    std::optional<OTAInfo> otaInfo;
    double downloadProcess = 0.0;
    int status = 0;
    bool querying = false;

    // Counts the announced changes; listen to it to follow the item.
    Observable<std::uint64_t> changes{0};

    const OtaItemContext& context() const { return _context; }

private:
    void notify() { changes.set(changes.value() + 1); }
    void startSave(PersistReason reason);

    OtaItemContext _context;
};

using OtaItemPtr = std::shared_ptr<OtaItem>;

// A double as the log lines print it: always with a fraction ("0.0", "0.25").
QString otaNumberText(double value);

}  // namespace tavrel
