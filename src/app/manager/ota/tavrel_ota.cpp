/*
 * Runs the update manager. It holds one OtaItem per supported module, asks the server for each
 * module's record through the cache, and uses decideOtaInfo to clear, offer, keep or retire what
 * an item holds. initInternal starts up in a fixed order: reread the main item once the store
 * opens, load the module list, repair stored states, follow download updates, check every item,
 * then listen to the items. Downloads, file checks and deletions go through the OtaDownloadOps it
 * was given, and installs go through WindowsAPI. Coroutines copy the shared _alive flag and stop
 * after any await that finds the manager destroyed.
 */
#include "manager/ota/tavrel_ota.h"

#include <qcoro/qcorotimer.h>

#include <QStringList>
#include <exception>
#include <functional>

#include "edition/flavors.h"
#include "manager/business/business.h"
#include "manager/business/cache_manager.h"
#include "manager/business/environment.h"
#include "manager/database/sp.h"
#include "utils/async/async.h"
#include "utils/log/xlog.h"
#include "utils/windows_api.h"
#include "utils/windows_utils.h"

namespace tavrel {

namespace {
const QString kTag = QStringLiteral("TavrelOta");

QString versionOf(const std::optional<OTAInfo>& info) {
    return info ? info->version : QStringLiteral("null");
}
QString boolText(bool b) { return b ? QStringLiteral("true") : QStringLiteral("false"); }
}  // namespace

QString otaInfoActionName(OtaInfoAction action) {
    switch (action) {
    case OtaInfoAction::clear:
        return QStringLiteral("clear");
    case OtaInfoAction::offerNew:
        return QStringLiteral("offerNew");
    case OtaInfoAction::keep:
        return QStringLiteral("keep");
    case OtaInfoAction::offerHeld:
        return QStringLiteral("offerHeld");
    case OtaInfoAction::installed:
        return QStringLiteral("installed");
    }
    return {};
}

// The order of the tests matters: an installed code at or above the incoming record's code wins
// even when the record equals the held one. Example with current code 100 and incoming code 101:
// nothing held, or another version held, gives offerNew. The same version held at status 2 gives
// keep, so its task and progress go on. The same version at status 0 gives offerHeld. With current
// code 101 the result is installed.
OtaInfoAction decideOtaInfo(const std::optional<OTAInfo>& incoming,
                            const std::optional<OTAInfo>& held, std::int64_t currentCode,
                            int status) {
    if (!incoming) return OtaInfoAction::clear;
    const std::int64_t recordCode = getVersionCodeFromFourStageName(incoming->version);
    if (currentCode >= recordCode) return OtaInfoAction::installed;
    if (!held || held->version != incoming->version) return OtaInfoAction::offerNew;
    return status == static_cast<int>(OtaStatus::idle) ? OtaInfoAction::offerHeld
                                                       : OtaInfoAction::keep;
}

TavrelOta& TavrelOta::getInstance() {
    // Never destroyed. The check, the deletions and the downloads use one folder text.
    static auto* downloads = new OtaDownloads(download::DownloadManager::getInstance(), [] {
        return WindowsUtils::getOwnDataDir(QStringLiteral("ota"));
    });
    static auto* instance = [] {
        auto* ota =
            new TavrelOta(Deps{&Business::getInstance(), &CacheManager::getInstance(),
                               &SpUtil::getInstance(), downloads, &Environment::getInstance()});
        // downloads is built first and linked back to the manager here, since each needs the
        // other, before the instance is returned.
        downloads->attach(ota);
        return ota;
    }();
    return *instance;
}

// The main module is always the first supported module. When the store is not open yet, a fresh
// item built from the title and installed version is used until initInternal reads the stored one.
TavrelOta::TavrelOta(Deps deps) : _deps(deps), _mainModule(mainModuleType()) {
    supportModules.push_back(_mainModule);
    if (_deps.sp->dataReady.value()) {
        otaItems.push_back(OtaItem::fromDb(itemContext(), _mainModule));
    } else {
        // The store opens during start-up; initialisation reads the item again from it.
        _mainItemReadBeforeStore = true;
        otaItems.push_back(std::make_shared<OtaItem>(
            itemContext(), _mainModule, OtaItemInfoExt::title(_mainModule),
            _deps.environment ? OtaItemInfoExt::currentVersion(_mainModule, *_deps.environment)
                                    .value_or(QString())
                              : QString()));
    }
}

// Coroutines hold copies of _alive and test it after each await, so work that resumes after
// destruction ends without touching this object.
TavrelOta::~TavrelOta() { *_alive = false; }

// Returns the first item of that type, or null, and logs both the request and the result.
OtaItemPtr TavrelOta::getOtaItem(ModuleType type) {
    OtaItemPtr found;
    for (const auto& item : otaItems) {
        if (item->type == type) {
            found = item;
            break;
        }
    }
    TdLog::d(kTag, QStringLiteral("getOtaItem ") + moduleTypeName(type) + u' ' +
                       (found ? moduleTypeName(found->type) : QStringLiteral("null")));
    return found;
}

QCoro::Task<> TavrelOta::initInternal() {
    // BaseAsyncMgr::init has written this manager's "init" line.
    const auto alive = _alive;
    // Items are replaced in place while _listening is still false, so no subscription points at
    // the discarded main item.
    if (_mainItemReadBeforeStore) {
        co_await _deps.sp->waitForDataReady();
        if (!*alive) co_return;
        _mainItemReadBeforeStore = false;
        for (auto& item : otaItems)
            if (item->type == _mainModule) item = OtaItem::fromDb(itemContext(), _mainModule);
    }
    // Without support for other modules, the list stays the main item alone.
    if (F::supportOtaForOtherModule()) {
        co_await loadOtaItems();
        if (!*alive) co_return;
    }
    // Repairing stored states comes before following download updates and before the first check,
    // so a stored downloading status is already paused when task updates and server records
    // arrive.
    co_await _initProcessCacheData();
    if (!*alive) co_return;
    downloads()._initDownloadUpdates();
    // false: the list was just loaded above, so the pass checks it without a second request.
    co_await checkAllOta(false);
    if (!*alive) co_return;

    QStringList lines;
    for (const auto& item : otaItems) {
        lines << moduleTypeName(item->type) + u' ' + QString::number(item->status) + u' ' +
                     item->currentVersion + u' ' + versionOf(item->otaInfo);
    }
    TdLog::d(kTag, lines.join(u','));
    _onOtaItemChange();
    // Set before listenToItems so that every later reload of the list reattaches listeners.
    _listening = true;
    listenToItems();
}

// Only one load runs at a time. A caller arriving while pendingLoad is set waits for that load and
// returns without making its own request. The completion is completed on every path, including an
// exception, which is held until the waiters are released and then rethrown.
QCoro::Task<> TavrelOta::loadOtaItems() {
    if (pendingLoad) {
        TdLog::w(kTag,
                 QStringLiteral("loadOtaItems already in progress, waiting for it to complete"));
        co_await SharedCompletion::wait(pendingLoad);
        co_return;
    }
    // The local shared_ptr keeps the completion alive for its waiters even if the manager is
    // destroyed during the request.
    const auto pending = std::make_shared<SharedCompletion>();
    pendingLoad = pending;
    const auto alive = _alive;
    TdLog::d(kTag, QStringLiteral("loadOtaItems"));

    std::exception_ptr error;
    try {
        QuerySupportOtaModuleReq request;
        for (const MonitorInfo& m : _deps.environment->loadMonitors())
            request.monitorBindInfo.push_back(MonitorBindInfo{m.model, m.manufacturer});
        request.deviceBindInfo = DeviceBindInfo{_deps.environment->deviceProductName(),
                                                _deps.environment->deviceManufacture()};
        const auto result = co_await _deps.business->api().querySupportOtaModule(request);
        if (*alive) {
            const auto* success = std::get_if<Success<std::vector<ModuleType>>>(&result.kind());
            // A success with a list replaces supportModules and every item, each read afresh from
            // the store; the main module stays only if the server lists it. Items taken out stay
            // usable by whoever still holds their shared_ptr.
            if (success && success->payload) {
                QStringList names;
                for (const ModuleType t : *success->payload) names << moduleTypeName(t);
                TdLog::d(kTag, QStringLiteral("loadOtaItems success, modelTypes ") +
                                   names.join(QStringLiteral(", ")));
                supportModules.assign(success->payload->begin(), success->payload->end());
                otaItems.clear();
                for (const ModuleType t : supportModules)
                    otaItems.push_back(OtaItem::fromDb(itemContext(), t));
                if (_listening) listenToItems();
                // itemList is a counter: each bump tells watchers that the item list was rebuilt.
                itemList.set(itemList.value() + 1);
            } else if (success) {
                TdLog::w(kTag, QStringLiteral("loadOtaItems fail, the answer has no module_list"));
            } else {
                TdLog::w(kTag, QStringLiteral("loadOtaItems fail ") + result.toString());
            }
        }
    } catch (...) {
        error = std::current_exception();
    }
    // The slot is touched only while the manager lives, and only if it still holds this load.
    if (*alive && pendingLoad == pending) pendingLoad.reset();
    pending->complete();
    if (error) std::rethrow_exception(error);
}

// Items are checked one at a time. If a reload during an await changes the list's size, the pass
// stops at that index instead of indexing into a different list; only the size is compared.
QCoro::Task<> TavrelOta::checkAllOta(bool reloadItemList) {
    const auto alive = _alive;
    if (reloadItemList && F::supportOtaForOtherModule()) {
        co_await loadOtaItems();
        if (!*alive) co_return;
    }
    const std::size_t count = otaItems.size();
    for (std::size_t i = 0; i < count; ++i) {
        if (otaItems.size() != count) {
            TdLog::e(kTag, QStringLiteral("checkAllOta the item list changed from ") +
                               QString::number(count) + QStringLiteral(" to ") +
                               QString::number(otaItems.size()) +
                               QStringLiteral(" items, this pass ends at item ") +
                               QString::number(i));
            co_return;
        }
        // The copied pointer keeps the item alive through its check even if a reload clears the
        // list.
        const OtaItemPtr item = otaItems[i];
        co_await _checkOta(item);
        if (!*alive) co_return;
    }
}

QCoro::Task<> TavrelOta::checkOta(ModuleType type) {
    const OtaItemPtr item = getOtaItem(type);
    if (!item) co_return;
    co_await _checkOta(item);
}

// A downloaded item has its file verified first, and a failing file leaves it idle with its
// record. If the server then still returns that version, decideOtaInfo sees it held at status 0
// and offers it again as available.
QCoro::Task<> TavrelOta::_checkOta(OtaItemPtr item) {
    const auto alive = _alive;
    if (item->status == static_cast<int>(OtaStatus::downloaded)) {
        co_await downloads().checkOtaFile(item);
        if (!*alive) co_return;
    }
    co_await _deps.business->waitForDataReady();
    if (!*alive) co_return;
    co_await _checkOTAInternal(item);
    if (!*alive) co_return;
    _onOtaItemChange();
}

QCoro::Task<> TavrelOta::_checkOTAInternal(OtaItemPtr item) {
    // Drops a second check of the same item while one is waiting.
    if (item->querying) {
        TdLog::w(kTag, QStringLiteral("_checkOTAInternal type ") + item->name +
                           QStringLiteral(", cancel the duplicate query"));
        co_return;
    }
    const auto alive = _alive;
    item->querying = true;
    // A module with no known version is asked about as "0" and keeps that text as currentVersion.
    item->currentVersion = OtaItemInfoExt::currentVersion(item->type, *_deps.environment)
                               .value_or(QStringLiteral("0"));
    QueryOTARequest request{{QueryOTAInfo{item->type, item->currentVersion}}};
    const BusinessApi* api = &_deps.business->api();
    std::function<QCoro::Task<ApiResult<std::vector<OTAInfo>>>(QueryOTARequest)> fetcher =
        [api](QueryOTARequest r) { return api->queryOTA(std::move(r)); };
    const ApiResult<std::vector<OTAInfo>> result =
        co_await _deps.cache->getCacheResult(QStringLiteral("queryOTA"), fetcher, request);
    // Cleared before the alive test, so an item that outlives the manager is not left marked as
    // querying.
    item->querying = false;
    if (!*alive) co_return;

    // A failed request leaves the item as it was. An answer with no records clears the item and
    // deletes any held file.
    if (result.isFailure()) {
        TdLog::w(kTag,
                 QStringLiteral("_checkOTAInternal type ") + item->name + QStringLiteral(" fail"));
        co_return;
    }
    const auto records = result.payload();
    if (!records || records->empty()) {
        TdLog::w(kTag, QStringLiteral("_checkOTAInternal type ") + item->name +
                           QStringLiteral(" data is null"));
        updateOtaInfo(item, std::nullopt);
        co_return;
    }
    const OTAInfo* record = nullptr;
    for (const auto& r : *records) {
        if (r.moduleType == item->type) {
            record = &r;
            break;
        }
    }
    if (!record) {
        // Reading this as "no record" would delete a good download.
        TdLog::w(kTag, QStringLiteral("_checkOTAInternal type ") + item->name +
                           QStringLiteral(" no record of its type among ") +
                           QString::number(records->size()) +
                           QStringLiteral(", the item stays as it was"));
        co_return;
    }
    TdLog::d(kTag, QStringLiteral("_checkOTAInternal type ") + item->name +
                       QStringLiteral(" isForce ") + boolText(record->isForce) + u' ' +
                       moduleTypeName(item->type) + u' ' + record->version + u' ' + record->url);
    const OTAInfo applied = *record;
    updateOtaInfo(item, applied);
    // A forced record starts its download without waiting; _autoDownloadOrForceUpdate starts it
    // only if the item ended up available.
    if (applied.isForce) fireAndForget(_autoDownloadOrForceUpdate(item), kTag);
}

void TavrelOta::updateOtaInfo(const OtaItemPtr& item, std::optional<OTAInfo> info) {
    TdLog::d(kTag, QStringLiteral("updateOtaInfo ") + versionOf(info) +
                       QStringLiteral(", exist otaInfo ") + versionOf(item->otaInfo));
    // Stays 0 without a record, where decideOtaInfo returns clear before using it.
    std::int64_t currentCode = 0;
    if (info) {
        const auto current = OtaItemInfoExt::currentVersion(item->type, *_deps.environment);
        currentCode = getVersionCodeFromFourStageName(current);
        TdLog::d(kTag, QStringLiteral("otaVersion ") + info->version + QStringLiteral(" code ") +
                           QString::number(getVersionCodeFromFourStageName(info->version)) +
                           QStringLiteral(", currentVersion ") +
                           current.value_or(QStringLiteral("null")) + QStringLiteral(" code ") +
                           QString::number(currentCode));
    }
    // The held file is named by the record held now: deleteOldFile reads it at its call.
    const auto deleteHeldFile = [&] { fireAndForget(downloads().deleteOldFile(item), kTag); };
    // Each branch that replaces or drops the record deletes the held file while the item still
    // names it. offerHeld keeps the same version and its file.
    switch (decideOtaInfo(info, item->otaInfo, currentCode, item->status)) {
    case OtaInfoAction::clear:
        deleteHeldFile();
        item->updateOtaInfo(static_cast<int>(OtaStatus::idle), std::nullopt);
        break;
    case OtaInfoAction::offerNew:
        TdLog::d(kTag, QStringLiteral("newOtaInfo.version ") + info->version +
                           QStringLiteral(", item.otaInfo?.version ") + versionOf(item->otaInfo));
        // A task for the held version that was started in this run is forgotten and cancelled
        // before the new record takes over.
        if (item->otaInfo) {
            // Two tasks must never write one file.
            const QString held = otaTaskId(item->type, item->otaInfo->version);
            if (downloadTasks.erase(held) > 0)
                fireAndForget(downloads().cancelDownload(held), kTag);
        }
        deleteHeldFile();
        item->updateOtaInfo(static_cast<int>(OtaStatus::available), std::move(info));
        break;
    case OtaInfoAction::keep:
        break;
    case OtaInfoAction::offerHeld:
        item->updateOtaInfo(static_cast<int>(OtaStatus::available), std::move(info));
        break;
    // Keeps the incoming record at status 0. otaStatusOffersUpdate treats that status as offering
    // nothing, so a forced record here does not force the title bar.
    case OtaInfoAction::installed:
        TdLog::d(kTag, QStringLiteral("installed new version ") + QString::number(currentCode));
        deleteHeldFile();
        item->updateOtaInfo(static_cast<int>(OtaStatus::idle), std::move(info));
        break;
    }
}

QCoro::Task<> TavrelOta::_autoDownloadOrForceUpdate(OtaItemPtr item) {
    // Only an available item starts a download. The download runs detached, and this coroutine
    // never awaits.
    const int s = item->status;
    if (s == static_cast<int>(OtaStatus::downloaded) ||
        s == static_cast<int>(OtaStatus::installing) ||
        s == static_cast<int>(OtaStatus::installed)) {
        TdLog::d(kTag, QStringLiteral("_autoDownloadOrForceUpdate ") + moduleTypeName(item->type) +
                           QStringLiteral(" already downloaded/installing/installed, skip"));
        co_return;
    }
    if (s != static_cast<int>(OtaStatus::available)) {
        // Idle: the forced version is installed; downloading or paused: the task is there.
        TdLog::d(kTag, QStringLiteral("_autoDownloadOrForceUpdate ") + moduleTypeName(item->type) +
                           QStringLiteral(" status ") + QString::number(s) +
                           QStringLiteral(", skip"));
        co_return;
    }
    fireAndForget(downloads()._downloadOTA(item), kTag);
}

// Marks the item installing, then verifies the held record's file. On failure, or with no record,
// the record is cleared, its file deleted and the module checked again so the server can offer it
// anew. The check's result is returned either way. If the manager died during the file check, the
// result is returned with no rollback.
QCoro::Task<bool> TavrelOta::checkFileAndRollbackOta(OtaItemPtr item) {
    const auto alive = _alive;
    item->updateStatus(static_cast<int>(OtaStatus::installing));
    bool ok = false;
    if (item->otaInfo) {
        auto check = downloads()._checkFile(*item->otaInfo);
        ok = co_await check;
        if (!*alive) co_return ok;
    } else {
        TdLog::w(kTag, QStringLiteral("checkFileAndRollbackOta ") + moduleTypeName(item->type) +
                           QStringLiteral(" otaInfo is null"));
    }
    if (!ok) {
        updateOtaInfo(item, std::nullopt);
        co_await _checkOta(item);
    }
    co_return ok;
}

// Repairs states stored by an earlier run, working over a copy of the list. Equal record and
// installed codes, or no record, mean the file is deleted and the item reset. A stored downloading
// status becomes paused. A stored downloaded or installing status returns to downloaded, and its
// file is verified: the status is kept on success and the item reset on failure. Available,
// paused, idle and installed pass unchanged. Example: record code 101 with installed code 101
// resets the item.
QCoro::Task<> TavrelOta::_initProcessCacheData() {
    const auto alive = _alive;
    const std::vector<OtaItemPtr> items = otaItems;
    for (const OtaItemPtr& item : items) {
        TdLog::d(kTag, QStringLiteral("otaItem ") + moduleTypeName(item->type));
        item->currentVersion =
            OtaItemInfoExt::currentVersion(item->type, *_deps.environment).value_or(QString());
        const std::int64_t recordCode =
            item->otaInfo ? getVersionCodeFromFourStageName(item->otaInfo->version) : 0;
        const std::int64_t currentCode = getVersionCodeFromFourStageName(item->currentVersion);
        TdLog::d(kTag, QStringLiteral("otaVersionCode ") + QString::number(recordCode) +
                           QStringLiteral(", currentVersionCode ") + QString::number(currentCode));
        if (recordCode == currentCode || !item->otaInfo) {
            fireAndForget(downloads().deleteOldFile(item), kTag);
            item->refreshItem();
        } else if (item->status == static_cast<int>(OtaStatus::downloading)) {
            item->updateStatus(static_cast<int>(OtaStatus::paused));
        } else if (item->status == static_cast<int>(OtaStatus::downloaded) ||
                   item->status == static_cast<int>(OtaStatus::installing)) {
            item->updateStatus(static_cast<int>(OtaStatus::downloaded));
            const bool ok = co_await downloads()._checkFile(*item->otaInfo);
            if (!*alive) co_return;
            if (ok) {
                item->updateStatus(static_cast<int>(OtaStatus::downloaded));
            } else {
                fireAndForget(downloads().deleteOldFile(item), kTag);
                item->refreshItem();
            }
        }
        TdLog::d(kTag, QString::fromStdString(item->toJson().dump()));
    }
}

// A delay given in the deps replaces the real timer, so the install waits can run without
// sleeping.
QCoro::Task<> TavrelOta::wait(std::chrono::milliseconds d) {
    if (_deps.delay) {
        co_await _deps.delay(d);
    } else {
        co_await QCoro::sleepFor(d);
    }
}

void TavrelOta::downloadOta(OtaItemPtr item) {
    TdLog::d(kTag, QStringLiteral("downloadOta ") + moduleTypeName(item->type));
    const auto alive = _alive;
    // The lambda captures nothing and takes the manager, the flag and the item as parameters. A
    // coroutine frame copies its parameters but not a lambda's captures, and the lambda object is
    // gone once this method returns.
    auto run = [](TavrelOta* self, std::shared_ptr<bool> life, OtaItemPtr job) -> QCoro::Task<> {
        co_await self->_deps.business->waitForDataReady();
        if (!*life) co_return;
        co_await self->downloads()._downloadOTA(job);
    };
    fireAndForget(run(this, alive, std::move(item)), kTag);
}

QCoro::Task<> TavrelOta::pauseDownload(OtaItemPtr item) {
    TdLog::d(kTag, QStringLiteral("pauseDownload ") + moduleTypeName(item->type));
    if (!item->otaInfo) co_return;
    const QString id = otaTaskId(item->type, item->otaInfo->version);
    if (downloadTasks.count(id) == 0) co_return;  // not started in this run
    co_await downloads().pauseDownloadTask(id);
}

// Refuses an item without a record, or with a record that otaRecordRefusal rejects, and sets it to
// status 0. Otherwise the item goes installing and its file is checked; a failed check has already
// left the item idle. The record is copied before the check and must still match by version
// afterwards, since a server check during the wait may replace or clear it.
QCoro::Task<bool> TavrelOta::installOneOTA(OtaItemPtr item) {
    const auto alive = _alive;
    const QString type = moduleTypePrinted(item->type);
    TdLog::d(kTag, QStringLiteral("installOneOTA ") + moduleTypeName(item->type));
    if (!item->otaInfo) {
        TdLog::w(kTag,
                 QStringLiteral("_installOneOTA ") + type + QStringLiteral(" otaInfo is null"));
        item->updateStatus(static_cast<int>(OtaStatus::idle));
        co_return false;
    }
    {
        const QString refusal = otaRecordRefusal(*item->otaInfo);
        if (!refusal.isEmpty()) {
            TdLog::w(kTag, QStringLiteral("_installOneOTA ") + type + QStringLiteral(" refused, ") +
                               refusal);
            item->updateStatus(static_cast<int>(OtaStatus::idle));
            co_return false;
        }
    }
    item->updateStatus(static_cast<int>(OtaStatus::installing));
    // The record whose file is checked is the one installed, whatever the item holds later.
    const std::optional<OTAInfo> checked = item->otaInfo;
    const bool ok = co_await downloads().checkOtaFile(item);
    if (!*alive) co_return false;
    if (!ok) co_return false;
    if (!item->otaInfo || !checked || item->otaInfo->version != checked->version) {
        TdLog::w(kTag,
                 QStringLiteral("_installOneOTA ") + type + QStringLiteral(" otaInfo is null"));
        item->updateStatus(static_cast<int>(OtaStatus::idle));
        co_return false;
    }
    TdLog::d(kTag, QStringLiteral("_installOneOTA ") + type + u' ');
    // The poll for a companion module's installed version starts before the installer runs.
    fireAndForget(scheduleCheckInstallStatus(item), kTag);
    OTAInfo record = *checked;
    // The installer is given the local file, joined with a backslash to the same ota data folder
    // the downloads use, in place of the server URL.
    record.url = WindowsUtils::getOwnDataDir(QStringLiteral("ota")) + u'\\' + checked->fileName;
    item->otaInfo->url = record.url;  // in memory only: the item is not saved for this
    // Two seconds pass before the installer starts; its result becomes this method's result.
    co_await wait(std::chrono::seconds(2));
    if (!*alive) co_return false;
    co_return co_await WindowsAPI::installModule(record);
}

// Main-module installs are not followed. For other modules, every 10 s for up to 60 polls (600 s),
// the installed version is reread while the item is installing. Once its code equals the record's
// code, the file is deleted and polling stops. Polls at any other status are skipped without
// ending the loop. refreshItem resets the item either way, so a module not at the record's version
// after 600 s returns to status 0.
QCoro::Task<> TavrelOta::scheduleCheckInstallStatus(OtaItemPtr item) {
    if (item->type == _mainModule) co_return;
    const auto alive = _alive;
    for (int poll = 0; poll < 60; ++poll) {
        co_await wait(std::chrono::seconds(10));
        if (!*alive) co_return;
        if (item->status != static_cast<int>(OtaStatus::installing)) continue;
        item->currentVersion =
            OtaItemInfoExt::currentVersion(item->type, *_deps.environment).value_or(QString());
        const std::int64_t recordCode =
            item->otaInfo ? getVersionCodeFromFourStageName(item->otaInfo->version) : 0;
        const std::int64_t currentCode = getVersionCodeFromFourStageName(item->currentVersion);
        TdLog::d(kTag, moduleTypeName(item->type) + QStringLiteral(" otaVersionCode = ") +
                           QString::number(recordCode) + QStringLiteral(", currentVersionCode = ") +
                           QString::number(currentCode));
        if (recordCode == currentCode) {
            fireAndForget(downloads().deleteOldFile(item), kTag);
            break;
        }
    }
    item->refreshItem();
}

void TavrelOta::_onOtaItemChange() {
    bool hasUpdate = false;
    bool forced = false;
    for (const auto& item : otaItems) {
        if (!otaStatusOffersUpdate(item->status)) continue;
        hasUpdate = true;
        // Only an item that offers its update can force it: an installed forced version
        // must not make another module's optional update impossible to dismiss.
        if (item->otaInfo && item->otaInfo->isForce) forced = true;
    }
    // Any offering item gives normal, and any offering item whose record is forced raises it to
    // force.
    const OtaUpdateType value = !hasUpdate ? OtaUpdateType::none
                                : forced   ? OtaUpdateType::force
                                           : OtaUpdateType::normal;
    updateType.set(value);
    TdLog::d(kTag, QStringLiteral("hasUpdate ") + otaUpdateTypeName(value));
}

// Moves the existing subscription of each item still in the list and subscribes new items, so a
// reload never doubles a listener. Each listener checks the shared flag before recomputing
// updateType.
void TavrelOta::listenToItems() {
    std::vector<std::pair<OtaItemPtr, Subscription>> next;
    for (const auto& item : otaItems) {
        auto it = std::find_if(_itemListeners.begin(), _itemListeners.end(),
                               [&](const auto& e) { return e.first == item; });
        if (it != _itemListeners.end()) {
            next.emplace_back(item, std::move(it->second));
            continue;
        }
        const auto alive = _alive;
        next.emplace_back(item, item->changes.listen([this, alive](const std::uint64_t&) {
            if (*alive) _onOtaItemChange();
        }));
    }
    _itemListeners = std::move(next);  // items that left the list lose their listener
}

}  // namespace tavrel
