/*
 * On each scan of launcher games, builds one request key per game whose platform type has a word,
 * asks the backend once, and writes the answered tile and background addresses onto the scanned
 * records before handing the scan to the repository's merge. A weak pointer to a member token is
 * checked after every suspension, so a helper destroyed meanwhile has no fields written. The last
 * outcome and the time the load began are kept in public fields.
 */
#include "manager/local_apps/backend_game_config_image_helper.h"

#include <QDateTime>

#include "manager/local_apps/local_apps_repo.h"
#include "utils/log/xlog.h"

namespace tavrel {

namespace {
const QString kTag = QStringLiteral("LocalAppsRepo");
QString flag(bool b) { return b ? QStringLiteral("true") : QStringLiteral("false"); }
}  // namespace

BackendGameConfigImageHelper::BackendGameConfigImageHelper(LocalAppsRepo& repo,
                                                           CustomAppInfoApi& api,
                                                           std::function<std::int64_t()> nowMs)
    : _repo(repo),
      _api(api),
      _nowMs(nowMs ? std::move(nowMs) : [] { return QDateTime::currentMSecsSinceEpoch(); }) {}

// Only types 3, 4 and 5 have a word; games of any other type are left out of the request.
QString BackendGameConfigImageHelper::platformWord(std::int64_t t) {
    switch (t) {
    case 3:
        return QStringLiteral("steam");
    case 4:
        return QStringLiteral("epic");
    case 5:
        return QStringLiteral("plorix");
    default:
        return QString();
    }
}

QCoro::Task<> BackendGameConfigImageHelper::onLocalGameLoad(ScannedGames scan) {
    // Expires when the helper is destroyed; checked after the await before any member is written.
    std::weak_ptr<int> alive = _alive;
    try {
        TdLog::d(kTag, QStringLiteral("onLocalGameLoad"));
        // Taken before the call, so the stored timestamp is when this load began, not when it
        // ended.
        const std::int64_t now = _nowMs();
        TdLog::d(kTag, QStringLiteral("_lastLoadConfigGameImageSuccess = ") +
                           flag(_lastLoadConfigGameImageSuccess) +
                           QStringLiteral(", _lastLoadConfigGameImageTimestamp = ") +
                           QString::number(_lastLoadConfigGameImageTimestamp) +
                           QStringLiteral(", currentTime = ") + QString::number(now) +
                           QStringLiteral(", to load"));
        const bool ok = co_await _loadConfigGameImage(std::move(scan));
        if (alive.expired()) co_return;
        // A load that returned early with true (no known games, or a scan made stale meanwhile)
        // still counts as a success here.
        _lastLoadConfigGameImageSuccess = ok;
        _lastLoadConfigGameImageTimestamp = now;
    } catch (const std::exception& e) {
        TdLog::e(kTag, QStringLiteral("onLocalGameLoad failed: ") + QString::fromUtf8(e.what()));
    } catch (...) {
        TdLog::e(kTag, QStringLiteral("onLocalGameLoad failed"));
    }
}

QCoro::Task<bool> BackendGameConfigImageHelper::_loadConfigGameImage(ScannedGames scan) {
    std::weak_ptr<int> alive = _alive;
    // The records are reached through pointers, so the writes below change the scan's own records,
    // which the merge then takes.
    const auto& list = *scan.apps;
    QStringList ids;
    for (const auto& a : list)
        if (const QString word = platformWord(a->platformType); !word.isEmpty())
            ids << word + QLatin1Char('|') + a->appId;
    // No game with a known platform: no request and no merge, and the load counts as a success.
    if (ids.isEmpty()) co_return true;
    TdLog::d(kTag, QStringLiteral("GetCustomAppInfoById ") + ids.join(QStringLiteral(", ")));
    GetCustomAppInfoByIdReq request;
    request.ids.assign(ids.begin(), ids.end());
    request.platform = QStringLiteral("3d");
    const CustomAppInfoAnswer answer = co_await _api.getCustomAppInfoById(std::move(request));
    // Destroyed while waiting: no record or field is touched.
    if (alive.expired()) co_return false;
    if (!answer.success) {
        TdLog::w(kTag, QStringLiteral("GetCustomAppInfoById error, ") + answer.resultText);
        // On a failed call the records keep their earlier addresses and nothing is merged.
        co_return false;
    }
    // A newer scan replaced this one meanwhile: its records are not the table's any more.
    if (!_repo.isCurrentScan(scan.apps)) {
        TdLog::d(kTag, QStringLiteral("GetCustomAppInfoById result of an older scan, skip merge"));
        // A stale scan counts as a success although nothing was written or merged.
        co_return true;
    }
    // An absent or empty answer clears both addresses on every record, then the merge still runs.
    if (!answer.data || answer.data->empty()) {
        TdLog::d(kTag, QStringLiteral("GetCustomAppInfoById result empty"));
        for (const auto& a : list) {
            a->configurationImageUri.reset();
            a->configurationBackgroundUri.reset();
        }
    } else {
        QStringList shown;
        for (const auto& [id, info] : *answer.data)
            shown << id + QStringLiteral(": [") + info.tileUrl.value_or(QStringLiteral("null")) +
                         QStringLiteral(", ") +
                         info.backgroundUrl.value_or(QStringLiteral("null")) + QLatin1Char(']');
        TdLog::d(kTag,
                 QStringLiteral("GetCustomAppInfoById result ") + shown.join(QStringLiteral(", ")));
        for (const auto& a : list) {
            // The key is rebuilt the way the request built it, for example word "epic" and app id
            // 42 give "epic|42"; a game with no entry gets nullopt for both, and an entry may
            // itself carry nullopt for either picture.
            const auto it =
                answer.data->find(platformWord(a->platformType) + QLatin1Char('|') + a->appId);
            const bool found = it != answer.data->end();
            a->configurationImageUri = found ? it->second.tileUrl : std::nullopt;
            a->configurationBackgroundUri = found ? it->second.backgroundUrl : std::nullopt;
        }
    }
    // Awaited, so a true result means the merge has finished.
    co_await _repo.mergeFetchedArt(std::move(scan));
    co_return true;
}

}  // namespace tavrel
