#pragma once

// The module update manager: one item per module the backend supports here, the checks
// that keep them in step with the backend, and the aggregate notice.

#include <QCoroTask>
#include <QString>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <vector>

#include "manager/base_async_mgr.h"
#include "manager/ota/ota_download_ops.h"
#include "manager/ota/ota_item.h"
#include "manager/ota/shared_completion.h"
#include "utils/observable.h"

namespace tavrel {

class Business;
class CacheManager;
class Environment;
class SpUtil;

// What an answer's record does to an item (see decideOtaInfo).
enum class OtaInfoAction {
    clear,      // no record: delete the held file; idle without a record
    offerNew,   // newer and another version: cancel and delete the held one; available
    keep,       // newer, the version held, the item busy with it: nothing changes
    offerHeld,  // newer, the version held, the item idle: available again
    installed,  // not newer than what is installed: delete the held file; idle with it
};
QString otaInfoActionName(OtaInfoAction action);

// The decision alone: the answer's record, the record held, the installed version's code
// and the item's status.
OtaInfoAction decideOtaInfo(const std::optional<OTAInfo>& incoming,
                            const std::optional<OTAInfo>& held, std::int64_t currentCode,
                            int status);

class TavrelOta : public BaseAsyncMgr {
public:
    struct Deps {
        Business* business = nullptr;
        CacheManager* cache = nullptr;
        SpUtil* sp = nullptr;
        OtaDownloadOps* downloads = nullptr;
        Environment* environment = nullptr;
        // The waits of the install (2 s before the installer, 10 s between polls); tests
        // put an instant one in. QCoro's sleep when empty.
        std::function<QCoro::Task<>(std::chrono::milliseconds)> delay{};
    };

    static TavrelOta& getInstance();
    explicit TavrelOta(Deps deps);  // tests make their own
    ~TavrelOta() override;

    QString className() const override { return QStringLiteral("TavrelOta"); }

    // The first item of that type, or null.
    OtaItemPtr getOtaItem(ModuleType type);

    // Asks the backend which modules this PC supports and rebuilds both lists in place.
    // One request at a time: a call during a running load waits for it.
    QCoro::Task<> loadOtaItems();
    QCoro::Task<> checkAllOta(bool reloadItemList = true);
    QCoro::Task<> checkOta(ModuleType type);
    // Applies an answer's record (or none) to the item.
    void updateOtaInfo(const OtaItemPtr& item, std::optional<OTAInfo> info);
    QCoro::Task<bool> checkFileAndRollbackOta(OtaItemPtr item);

    // The user's download and continue actions: downloads once Business is ready; returns
    // at once.
    void downloadOta(OtaItemPtr item);
    // The user's pause action; the status changes when the download manager reports it.
    QCoro::Task<> pauseDownload(OtaItemPtr item);
    // Checks the item's file and starts its installer; false when the file fails, the
    // record is gone or refused, or the installer did not start.
    QCoro::Task<bool> installOneOTA(OtaItemPtr item);
    // Watches a companion module's installed version for up to 60 polls, then resets the
    // item.
    QCoro::Task<> scheduleCheckInstallStatus(OtaItemPtr item);

    Observable<OtaUpdateType> updateType{OtaUpdateType::none};
    std::vector<ModuleType> supportModules;
    std::vector<OtaItemPtr> otaItems;
    // Counts the rebuilds of otaItems, so screens holding an item can take its successor.
    Observable<std::uint64_t> itemList{0};
    std::map<QString, OtaDownloadTask> downloadTasks;
    std::shared_ptr<SharedCompletion> pendingLoad;

    OtaDownloadOps& downloads() const { return *_deps.downloads; }

protected:
    QCoro::Task<> initInternal() override;

private:
    friend class TavrelOtaTestPeer;

    QCoro::Task<> _checkOta(OtaItemPtr item);
    QCoro::Task<> _checkOTAInternal(OtaItemPtr item);
    QCoro::Task<> _autoDownloadOrForceUpdate(OtaItemPtr item);
    QCoro::Task<> _initProcessCacheData();
    // Recomputes updateType.
    void _onOtaItemChange();

    OtaItemContext itemContext() const { return {_deps.sp, _deps.environment}; }
    QCoro::Task<> wait(std::chrono::milliseconds d);
    // Keeps one notice listener on each item of the list, and none on items that left it.
    void listenToItems();

    Deps _deps;
    ModuleType _mainModule;
    bool _mainItemReadBeforeStore = false;
    bool _listening = false;
    std::vector<std::pair<OtaItemPtr, Subscription>> _itemListeners;
    std::shared_ptr<bool> _alive = std::make_shared<bool>(true);
};

}  // namespace tavrel
