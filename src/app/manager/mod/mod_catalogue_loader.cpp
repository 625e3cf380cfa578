#include "manager/mod/mod_catalogue_loader.h"

#include <QDateTime>
#include <QSet>
#include <QStringList>
#include <chrono>
#include <exception>
#include <stdexcept>
#include <utility>

#include "manager/business/business.h"
#include "manager/business/environment.h"
#include "manager/database/sp.h"
#include "manager/mod/catalogue_read.h"
#include "manager/mod/windows_3d_mod_list.h"
#include "manager/mod/windows_3d_mod_repo.h"
#include "manager/ota/shared_completion.h"
#include "utils/async/async.h"
#include "utils/async/compute.h"
#include "utils/log/xlog.h"
#include "utils/outside_json.h"

namespace tavrel {

namespace {

const QString kTag = QStringLiteral("Windows3DModRepo");
const QString kLastModUrlKey = QStringLiteral("_last_mod_url");
const QString kLastUpdateKey = QStringLiteral("mod_last_update_key");

// An error of the catalogue load that the load's guard turns into a warning.
class CatalogueLoadError : public std::runtime_error {
public:
    explicit CatalogueLoadError(const QString& text) : std::runtime_error(text.toStdString()) {}
};

}  // namespace

// Every JSON answer shares the catalogue's cap.
static_assert(ModCatalogueLoader::kMaxCatalogueBytes == kMaxJsonBodyBytes);

net::HttpClientOptions catalogueHttpOptions() {
    net::HttpClientOptions o;
    o.connectTimeout = std::chrono::seconds(5);
    o.receiveTimeout = std::chrono::seconds(10);
    o.contentType = "application/json";
    o.maxBodyBytes = ModCatalogueLoader::kMaxCatalogueBytes;
    o.decodeJson = false;  // decoded on a worker
    o.keepBytes = true;    // and from the bytes as they came
    return o;
}

QString catalogueTimeText(std::int64_t ms, const QTimeZone& zone) {
    return QDateTime::fromMSecsSinceEpoch(ms, zone).toString(
        QStringLiteral("yyyy-MM-dd HH:mm:ss.zzz"));
}

void CatalogueSteps::initHttpClients(Windows3DModRepo& repo) { repo._initHttpClients(); }

QCoro::Task<> CatalogueSteps::reloadModList(Windows3DModRepo& repo) {
    (void)co_await repo.reloadModList();
}

QCoro::Task<> CatalogueSteps::autoCheckAndUpdateMods(Windows3DModRepo& repo) {
    co_await repo.autoCheckAndUpdateMods();
}

ModCatalogueLoader::ModCatalogueLoader(ModRepoState& state, ModGameLists& lists, Deps deps,
                                       std::weak_ptr<int> alive)
    : _state(state),
      _lists(lists),
      _deps(std::move(deps)),
      _alive(std::move(alive)),
      _autoUpdateIntervalMs(_deps.autoUpdateIntervalMs) {}

Environment& ModCatalogueLoader::environment() const {
    return _deps.environment ? *_deps.environment : Environment::getInstance();
}
Business& ModCatalogueLoader::business() const {
    return _deps.business ? *_deps.business : Business::getInstance();
}
SpUtil& ModCatalogueLoader::spUtil() const {
    return _deps.spUtil ? *_deps.spUtil : SpUtil::getInstance();
}

std::optional<QString> ModCatalogueLoader::_currentModJsonUrl() const {
    try {
        return environment().modJsonUrl();
    } catch (const std::exception&) {
        return std::nullopt;  // never set
    }
}

// ---- loading ----

QCoro::Task<ModResultEnum> ModCatalogueLoader::reloadModList() { return _reloadFlight.run(); }

QCoro::Task<ModResultEnum> ModCatalogueLoader::_reloadModListOnce() {
    std::weak_ptr<int> alive = _alive;
    co_await _getModJsonByDeviceInfos();
    if (alive.expired()) co_return ModResultEnum::jsonLoadFailed;
    // Read once: the URL the change rule compares is the URL this run loads.
    const std::optional<QString> url = _currentModJsonUrl();
    co_await _checkServerValid(url);
    if (alive.expired()) co_return ModResultEnum::jsonLoadFailed;
    ModResultEnum result = ModResultEnum::success;
    const bool loaded = co_await loadModListFromNetwork(url);
    if (alive.expired()) co_return ModResultEnum::jsonLoadFailed;
    if (!loaded) result = ModResultEnum::jsonLoadFailed;
    if (result == ModResultEnum::success) {
        // The refresh time is in memory at once; its file is written on the store's worker,
        // and the reload does not wait for the disk.
        auto store = [](QCoro::Task<bool> stored) -> QCoro::Task<> {
            if (!co_await std::move(stored))
                TdLog::w(kTag, QStringLiteral("reloadModList, refresh time not stored"));
        };
        fireAndForget(store(spUtil().setInt(kLastUpdateKey, _nowMs())), kTag);
    }
    co_return result;
}

void ModCatalogueLoader::_initHttpClients() {
    if (_httpInited && _jsonHttp) return;
    TdLog::d(kTag, QStringLiteral("_initHttpClients"));
    _jsonHttp = std::make_shared<net::HttpClient>(_deps.catalogueHttp);
    _httpInited = true;
}

QCoro::Task<> ModCatalogueLoader::_getModJsonByDeviceInfos() {
    TdLog::d(kTag, QStringLiteral("_getModJsonByDeviceInfos"));
    std::weak_ptr<int> alive = _alive;
    std::optional<ApiResult<GetGameFileUrlData>> answer;
    QString failure;
    try {
        Environment& env = environment();
        const QList<MonitorInfo> monitors = env.loadMonitors();
        GetGameFileUrlReq request;
        request.deviceBindInfo = DeviceBindInfo{env.deviceProductName(), env.deviceManufacture()};
        for (const MonitorInfo& m : monitors)
            request.monitorBindInfo.push_back(MonitorBindInfo{m.model, m.manufacturer});
        request.isTest = GetGameFileUrlReq::isTestFor(_deps.serverEnv);
        answer = co_await business().api().getGameFileUrl(std::move(request));
    } catch (...) {
        failure = net::errorText(std::current_exception());
    }
    if (alive.expired()) co_return;

    Environment& env = environment();
    // A Success without a payload has no URL either: it takes the failure path.
    if (answer && answer->isSuccess() && answer->payload()) {
        const GetGameFileUrlData data = *answer->payload();
        TdLog::d(kTag, QStringLiteral("getGameFileUrl success, monitorInfo ") +
                           (data.monitorBindInfo
                                ? QString::fromStdString(data.monitorBindInfo->toJson().dump())
                                : QStringLiteral("null")) +
                           QStringLiteral(", modJsonUrl ") + data.url);
        env.setSupportDeviceModJsonUrl(data.url);
        env.setSupportMonitor(data.modelName, data.monitorBindInfo, data.matchType);
        co_return;
    }
    TdLog::w(kTag,
             QStringLiteral("getGameFileUrl fail, ") + (answer ? answer->toString() : failure));
    env.setSupportDeviceModJsonUrl(std::nullopt);
    env.setSupportMonitor(std::nullopt, std::nullopt, std::nullopt);
}

QCoro::Task<> ModCatalogueLoader::_checkServerValid(std::optional<QString> modJsonUrl) {
    TdLog::d(kTag, QStringLiteral("_checkServerValid"));
    std::weak_ptr<int> alive = _alive;
    if (!modJsonUrl) modJsonUrl = _currentModJsonUrl();

    // One rule at a time: a second caller compares after the first has stored its URL, so
    // one change of URL uninstalls once.
    while (_serverCheck) {
        const std::shared_ptr<SharedCompletion> running = _serverCheck;
        co_await SharedCompletion::wait(running);
        if (alive.expired()) co_return;
    }
    const auto mine = std::make_shared<SharedCompletion>();
    _serverCheck = mine;
    struct Release {
        ModCatalogueLoader* loader;
        std::weak_ptr<int> alive;
        std::shared_ptr<SharedCompletion> mine;
        ~Release() {
            if (!alive.expired() && loader->_serverCheck == mine) loader->_serverCheck.reset();
            mine->complete();
        }
    } release{this, alive, mine};

    if (!modJsonUrl) {
        TdLog::w(kTag, QStringLiteral("_checkServerValid, no modJsonUrl"));
        co_return;
    }
    QString stored;
    try {
        stored = spUtil().getString(kLastModUrlKey, QString());
    } catch (const std::exception& e) {
        TdLog::w(kTag, QStringLiteral("_checkServerValid, _last_mod_url unreadable"), LogError(e));
        co_return;
    }
    if (*modJsonUrl != stored && !stored.isEmpty()) {
        TdLog::w(kTag, QStringLiteral("_checkServerValid, to delete mods"));
        const std::vector<TavrelGameDaoPtr> records = *_state.supportGamesFromDb.value();
        bool failed = false;
        try {
            co_await _deps.deleteMods(records);
        } catch (...) {
            TdLog::w(kTag, QStringLiteral("_checkServerValid, deleteMods failed"),
                     LogError(std::current_exception()));
            failed = true;
        }
        if (alive.expired()) co_return;
        // A record that is still stored kept its mod files (a file in use): the rule has to
        // run again at the next reload, so the old URL stays.
        QSet<std::int64_t> asked;
        for (const auto& r : records) asked.insert(r->id);
        QStringList left;
        for (const auto& r : *_state.supportGamesFromDb.value())
            if (asked.contains(r->id)) left << r->gameName;
        if (failed || !left.isEmpty()) {
            TdLog::w(kTag, QStringLiteral("_checkServerValid, mods left [") +
                               left.join(QStringLiteral(", ")) +
                               QStringLiteral("], _last_mod_url kept ") + stored);
            co_return;
        }
    }
    // The same URL as stored: nothing to write (each write syncs the whole store to disk on
    // the UI thread).
    if (*modJsonUrl == stored) co_return;
    if (!co_await spUtil().setString(kLastModUrlKey, *modJsonUrl))
        TdLog::w(kTag, QStringLiteral("_checkServerValid, _last_mod_url not stored"));
}

QCoro::Task<bool> ModCatalogueLoader::loadModListFromNetwork(std::optional<QString> modJsonUrl) {
    std::weak_ptr<int> alive = _alive;
    _initHttpClients();
    TdLog::d(kTag, QStringLiteral("loadModJsonFromNetwork"));
    std::optional<TavrelList> catalogue = co_await _loadConfigJson(std::move(modJsonUrl));
    if (alive.expired()) co_return false;
    if (catalogue) {
        auto list = std::make_shared<const TavrelList>(std::move(*catalogue));
        const bool prepared =
            _lists.publishCatalogue(list, _readCatalogue.views, _readCatalogue.support);
        TdLog::d(kTag, QStringLiteral("searchedModBean ") +
                           (prepared ? _readCatalogue.gameNames : catalogueGameNames(*list)));
    }
    // The names' text of a large catalogue was made on the reader's worker: freed there too.
    if (_readCatalogue.gameNames.size() >= qsizetype{ModGameLists::kReleaseOnWorkerFrom})
        releaseOnWorker(std::make_shared<QString>(std::move(_readCatalogue.gameNames)));
    _readCatalogue = {};
    TdLog::d(kTag, QStringLiteral("loadModJsonFromNetwork end"));
    co_return catalogue.has_value();
}

QCoro::Task<std::optional<TavrelList>> ModCatalogueLoader::_loadConfigJson(
    std::optional<QString> modJsonUrl) {
    TdLog::d(kTag, QStringLiteral("_loadConfigJson start"));
    try {
        if (!modJsonUrl) modJsonUrl = _currentModJsonUrl();
        if (!modJsonUrl) throw CatalogueLoadError(QStringLiteral("modJsonUrl was never set"));
        const QString url = *modJsonUrl;
        TdLog::d(kTag, QStringLiteral("_loadConfigJson from [") + url + u']');
        // The catalogue leads to files that go into game folders: only https is fetched.
        if (!isAcceptableModJsonUrl(url))
            throw CatalogueLoadError(QStringLiteral("not an https URL: ") + url);
        if (!_jsonHttp) _initHttpClients();
        const std::shared_ptr<net::HttpClient> client = _jsonHttp;

        net::HttpRequest request;
        request.method = "GET";
        request.path = url;
        request.headers.append(
            qMakePair(QByteArray("Content-Type"), QByteArray("application/json")));
        // JSON whatever content type the server declared, read off the UI thread as the body
        // arrives: the parse runs alongside the transfer instead of after it. The game lists
        // are worked out beside the catalogue from the inputs as they are now; the
        // recomputation takes them only if none has changed meanwhile.
        // Handed over as a named value: a capturing lambda made inside the co_await
        // expression had its captured lists released twice (GCC's coroutine code).
        const auto pieces = std::make_shared<ArrivingBytes>();
        request.bodyPieces = pieces;
        CatalogueReadInput input{QByteArray(), _lists._supportInputs(), _lists._listsFollowModList,
                                 pieces};
        QCoro::Task<CatalogueRead> reading =
            _compute(readCatalogueAndLists, std::move(input), QStringLiteral("modJson"));
        net::HttpOutcome outcome = co_await client->send(std::move(request));
        pieces->end(false);  // the client ended it already; this only makes sure
        // Waited for on every path: the reader ends as soon as the body did.
        CatalogueRead read = co_await std::move(reading);
        releaseOnWorker(std::move(read.document));

        if (const auto* error = std::get_if<net::TransportError>(&outcome)) {
            if (error->httpStatus() != 0) {
                TdLog::w(kTag, QStringLiteral("_loadConfigJson error, statusCode ") +
                                   QString::number(error->httpStatus()));
                co_return std::nullopt;
            }
            throw *error;
        }
        const net::HttpResponse& response = std::get<net::HttpResponse>(outcome);
        if (response.url.scheme() != QLatin1String("https"))
            throw CatalogueLoadError(QStringLiteral("answered from a URL that is not https: ") +
                                     response.url.toString());
        if (response.status != 200) {
            TdLog::w(kTag, QStringLiteral("_loadConfigJson error, statusCode ") +
                               QString::number(response.status));
            co_return std::nullopt;
        }

        if (read.error) throw CatalogueLoadError(*read.error);
        TdLog::v(kTag, QStringLiteral("_loadConfigJson ") + read.decoded);
        _readCatalogue.views = std::move(read.views);
        _readCatalogue.gameNames = std::move(read.gameNames);
        _readCatalogue.support = std::move(read.support);
        co_return std::move(read.list);
    } catch (...) {
        TdLog::w(kTag, QStringLiteral("_loadConfigJson error"), LogError(std::current_exception()));
    }
    co_return std::nullopt;
}

// ---- the age test ----

QCoro::Task<> ModCatalogueLoader::autoCheckAndUpdateMods() {
    auto afterBusiness = [](ModCatalogueLoader* loader, std::weak_ptr<int> alive) -> QCoro::Task<> {
        co_await loader->business().waitForDataReady();
        if (alive.expired()) co_return;
        co_await loader->_autoCheckAndUpdateModsInternal();
    };
    fireAndForget(afterBusiness(this, _alive), kTag);
    co_return;
}

QCoro::Task<> ModCatalogueLoader::_autoCheckAndUpdateModsInternal() {
    _initHttpClients();
    std::int64_t last = 0;
    try {
        last = spUtil().getInt(kLastUpdateKey);
    } catch (const std::exception& e) {
        TdLog::w(kTag, QStringLiteral("mod_last_update_key unreadable"), LogError(e));
    }
    const std::int64_t now = _nowMs();
    TdLog::d(kTag, QStringLiteral("_autoCheckAndUpdateMods lastUpdateTime ") +
                       catalogueTimeText(last) + QStringLiteral(", currentTime ") +
                       catalogueTimeText(now));
    // A refresh time in the future (the clock was set back) is not trusted either.
    if (now - last > _autoUpdateIntervalMs || last > now) {
        TdLog::d(kTag, QStringLiteral("now is ") + catalogueTimeText(now) +
                           QStringLiteral(", need update"));
        (void)co_await reloadModList();
    } else {
        TdLog::d(kTag, QStringLiteral("now is ") + catalogueTimeText(now) +
                           QStringLiteral(", need not update"));
    }
}

}  // namespace tavrel
