#include "manager/mod/windows_3d_mod_repo.h"

#include <QStringList>
#include <utility>

#include "edition/dimension.h"
#include "edition/flavors.h"
#include "manager/local_apps/local_apps_repo.h"
#include "manager/mod/mod_catalogue_loader.h"
#include "manager/report/report_manager.h"
#include "utils/async.h"
#include "utils/compute.h"
#include "utils/log/xlog.h"
#include "utils/windows_utils.h"

namespace tavrel {

namespace {
const QString kTag = QStringLiteral("Windows3DModRepo");
const QString kDbTag = QStringLiteral("Windows3DModRepo.Database");

QString boolText(bool b) { return b ? QStringLiteral("true") : QStringLiteral("false"); }
template <class T>
QString optText(const std::optional<T>& v) {
    if (!v) return QStringLiteral("null");
    if constexpr (std::is_same_v<T, bool>)
        return boolText(*v);
    else if constexpr (std::is_same_v<T, QString>)
        return *v;
    else
        return QString::number(*v);
}

}  // namespace

bool canSelectPreferMode() {
    static const bool value = F::canSelectPreferMode();
    return value;
}

bool supportLaunch2DGame() {
    static const bool value = F::canSelectPreferMode();
    return value;
}

Windows3DModRepo& Windows3DModRepo::getInstance() {
    static auto* instance = new Windows3DModRepo(productionDeps());  // never destroyed
    return *instance;
}

Windows3DModRepo::Windows3DModRepo(Deps deps)
    : _autoUpdateIntervalMs(deps.productEnv ? 86'400'000 : 900'000), _deps(std::move(deps)) {
    if (!_deps.steps) _deps.steps = std::make_unique<CatalogueSteps>();
    if (!_deps.clearUse3D)
        _deps.clearUse3D = [](LocalApp app) {
            return LocalAppsRepo::getInstance().setWindowsLocalGameUse3D(std::move(app));
        };
    if (!_deps.reportEvent)
        _deps.reportEvent = [](QString name, nlohmann::ordered_json params) {
            fireAndForget(
                ReportManager::getInstance().reportEvent(std::move(name), std::move(params)), kTag);
        };
    _downloadHttp = _deps.downloads;
    if (!_deps.ownDataDir)
        _deps.ownDataDir = [](const QString& sub) { return WindowsUtils::getOwnDataDir(sub); };
}

QCoro::Task<> PlaceholderModCatalogueSteps::deleteMods(Windows3DModRepo& repo,
                                                       std::vector<TavrelGameDaoPtr> records) {
    co_await repo.deleteMods(std::move(records));
}

const std::vector<LocalAppPtr>& Windows3DModRepo::selected() const {
    static const std::vector<LocalAppPtr> none;
    if (!_deps.selectedApps || !_deps.selectedApps->value()) return none;
    return *_deps.selectedApps->value();
}

QCoro::Task<> Windows3DModRepo::initInternal() {
    TdLog::d(kTag, QStringLiteral("Windows3DModRepo initInternal"));
    std::weak_ptr<int> alive = _alive;
    // Not waited for: each game's recovery holds that game's lock, so whatever comes for the
    // game waits for it, and nothing else does.
    fireAndForget(recoverPlacements(), kTag);
    _deps.steps->initHttpClients(*this);
    co_await _loadSupportGamesFromDb();
    if (alive.expired()) co_return;
    co_await _deps.steps->reloadModList(*this);
    if (alive.expired()) co_return;
    co_await _processAllOfflineGames();
    if (alive.expired()) co_return;
    fireAndForget(_deps.steps->autoCheckAndUpdateMods(*this), kTag);
    if (_deps.selectedApps)
        _subscriptions.push_back(_deps.selectedApps->listen([this](const SharedList<LocalAppPtr>&) {
            _updateInstalled3DGameWhenLocalAppChanged();
        }));
    _computeAllSupportGames();
    _updateNotSupportLocalApp();
    initObserver();
}

void Windows3DModRepo::initObserver() {
    _listsFollowModList = true;
    auto compute = [this](const auto&) { _computeAllSupportGames(); };
    _subscriptions.push_back(modList.listen(compute));
    _subscriptions.push_back(installed3DGames.listen(compute));
    _subscriptions.push_back(supportGamesFromDb.listen(compute));
    for (auto* list : {&installingGames, &updatingGames, &reinstallingGames, &configInstallingGames,
                       &configReinstallingGames, &configUpdatingGames})
        _subscriptions.push_back(list->listen(compute));
    _subscriptions.push_back(modList.listen([this](const auto&) { _updateNotSupportLocalApp(); }));
}

QCoro::Task<> Windows3DModRepo::_loadSupportGamesFromDb() {
    std::weak_ptr<int> alive = _alive;
    auto records = co_await db().tavrelGameDaos().findAll();
    if (alive.expired()) co_return;
    auto list = std::make_shared<const std::vector<TavrelGameDaoPtr>>(std::move(records));
    supportGamesFromDb = list;
    QStringList parts;
    for (const auto& r : *list)
        parts << QStringLiteral("{") + optText(r->platformGameId) + QStringLiteral(", ") +
                     r->gameName + QStringLiteral(", ") + optText(r->useConfigFile) +
                     QStringLiteral(", ") + optText(r->configStateCode) + QStringLiteral(", ") +
                     optText(r->prefer3D) + QStringLiteral("}");
    TdLog::d(kDbTag,
             QStringLiteral("_loadSupportGamesFromDb [") + parts.join(QStringLiteral(", ")) + u']');
    _updateInstalled3DGames();
}

void Windows3DModRepo::_updateInstalled3DGames() {
    auto pairs = std::make_shared<const std::vector<InstalledPair>>(
        _getInstalled3DGamesInfo(*supportGamesFromDb.value()));
    QStringList parts;
    for (const auto& p : *pairs)
        parts << QStringLiteral("{") + optText(p.first->platformGameId) + QStringLiteral(", ") +
                     p.first->gameName + QStringLiteral(", ") + optText(p.second->installPath) +
                     QStringLiteral(", ") + optText(p.first->prefer3D) + QStringLiteral("}");
    TdLog::d(kTag, QStringLiteral("_updateInstalled3DGames ") + parts.join(QStringLiteral(", ")));
    installed3DGames = pairs;
}

std::vector<InstalledPair> Windows3DModRepo::_getInstalled3DGamesInfo(
    const std::vector<TavrelGameDaoPtr>& records) const {
    const auto& apps = selected();
    QStringList parts;
    for (const auto& a : apps) parts << a->appId + u' ' + a->appName;
    TdLog::d(kTag, QStringLiteral("appList ") + parts.join(QStringLiteral(", ")));
    return pairRecordsWithInstalledGames(records, apps);
}

TavrelGameDaoPtr Windows3DModRepo::_storedRecordOf(std::int64_t gameId) const {
    for (const auto& r : *supportGamesFromDb.value())
        if (r->gameId == gameId) return r;
    return nullptr;
}

QCoro::Task<> Windows3DModRepo::_addModToDb(TavrelGameDao record) {
    TdLog::d(kDbTag, QStringLiteral("_addModToDb [") + record.gameName + u']');
    // By catalogue id: one title on two platforms is two games with records of their own.
    const TavrelGameDaoPtr stored = _storedRecordOf(record.gameId);
    if (!record.configStateCode)
        record.configStateCode = stored ? stored->configStateCode : std::nullopt;
    else if (stored)
        stored->configStateCode = record.configStateCode;
    record.prefer3D = stored && stored->prefer3D ? *stored->prefer3D : true;
    auto& database = db();
    co_await database.writeTxn([&] { database.tavrelGameDaos().put(record); });
}

QCoro::Task<> Windows3DModRepo::setGamePrefer3D(GameVO game, bool prefer3D) {
    TdLog::d(kTag, QStringLiteral("setGamePrefer3D ") + game.gameName + QStringLiteral(", ") +
                       boolText(prefer3D));
    const TavrelGameDaoPtr stored = _storedRecordOf(game.gameId);
    if (!stored) co_return;
    std::weak_ptr<int> alive = _alive;
    stored->prefer3D = prefer3D;
    co_await _addModToDb(*stored);
    if (alive.expired()) co_return;
    co_await _loadSupportGamesFromDb();
}

const CatalogueViews* Windows3DModRepo::_viewsOfCatalogue() {
    const TavrelList* catalogue = modList.value().get();
    if (!catalogue) return nullptr;
    if (!_catalogueViews || !_catalogueViews->isFor(catalogue))
        _catalogueViews = std::make_shared<const CatalogueViews>(catalogueViews(*catalogue));
    return _catalogueViews.get();
}

void Windows3DModRepo::_computeAllSupportGames() {
    TdLog::d(kTag, QStringLiteral("_computeAllSupportGames"));
    InProgressGames inProgress{
        installingGames.value().get(),         reinstallingGames.value().get(),
        updatingGames.value().get(),           configInstallingGames.value().get(),
        configReinstallingGames.value().get(), configUpdatingGames.value().get()};
    // The lists the catalogue's reader worked out, while their inputs are still these.
    std::shared_ptr<const std::vector<GameVO>> games;
    StateDump dump;
    if (_preparedSupport && _catalogueViews && _catalogueViews->isFor(modList.value().get()) &&
        _preparedSupport->inputs.sameAs(_selectedList(), installed3DGames.value(),
                                        _inProgressLists())) {
        games = std::move(_preparedSupport->games);
        dump = std::move(_preparedSupport->dump);
        _preparedNotSupport = {modList.value().get(), _selectedList(),
                               std::move(_preparedSupport->notSupport)};
    }
    _preparedSupport.reset();
    if (!games) {
        const CatalogueViews* views = _viewsOfCatalogue();
        games = std::make_shared<const std::vector<GameVO>>(computeSupportGames(
            modList.value().get(), selected(), *installed3DGames.value(), inProgress, views));
        dump = stateDump(*games);
    }
    SharedList<GameVO> previous = allSupportGames.value();
    allSupportGames = games;
    if (previous && previous->size() >= kReleaseOnWorkerFrom) releaseOnWorker(std::move(previous));

    TdLog::w(kTag, QStringLiteral("======allSupportGameInfo========"));
    TdLog::w(kTag, dump.all);
    TdLog::w(kTag, QStringLiteral("======tavrel========"));
    TdLog::w(kTag, dump.busy);
    TdLog::w(kTag, QStringLiteral("======install=========="));
    TdLog::w(kTag, dump.notInstalled);
    TdLog::w(kTag, QStringLiteral("===================================="));
    // A large catalogue's texts (made on the reader's worker) are freed off the UI thread.
    if (games->size() >= kReleaseOnWorkerFrom)
        releaseOnWorker(std::make_shared<StateDump>(std::move(dump)));
}

std::array<SharedList<TavrelGameBeanPtr>, 6> Windows3DModRepo::_inProgressLists() const {
    return {installingGames.value(),         reinstallingGames.value(),
            updatingGames.value(),           configInstallingGames.value(),
            configReinstallingGames.value(), configUpdatingGames.value()};
}

SharedList<LocalAppPtr> Windows3DModRepo::_selectedList() const {
    if (!_deps.selectedApps) return nullptr;
    return _deps.selectedApps->value();
}

SupportInputs Windows3DModRepo::_supportInputs() const {
    return SupportInputs::of(_selectedList(), installed3DGames.value(), _inProgressLists());
}

void Windows3DModRepo::_updateNotSupportLocalApp() {
    TdLog::d(kTag, QStringLiteral("_updateNotSupportLocalApp"));
    // The reader's list, while it is for this catalogue and these listed games.
    PreparedNotSupport prepared = std::exchange(_preparedNotSupport, {});
    if (prepared.games && prepared.catalogue == modList.value().get() &&
        prepared.selected == _selectedList()) {
        notSupportLocalApps = std::move(prepared.games);
        return;
    }
    const CatalogueViews* views = _viewsOfCatalogue();
    notSupportLocalApps = std::make_shared<const std::vector<GameVO>>(
        computeNotSupportApps(modList.value().get(), selected(), views));
}

bool Windows3DModRepo::_matchGameBean(const LocalApp& app, const TavrelGameBean& game) {
    return matchesCatalogueGame(app, game);
}

QCoro::Task<> Windows3DModRepo::_processAllOfflineGames() {
    TdLog::d(kTag, QStringLiteral("_processAllOfflineGames"));
    const auto catalogue = modList.value();
    std::vector<TavrelGameDaoPtr> offline;
    if (catalogue) {
        QSet<std::int64_t> ids;
        for (const auto& g : catalogue->games) ids.insert(g->id);
        for (const auto& r : *supportGamesFromDb.value())
            if (!ids.contains(r->gameId)) offline.push_back(r);
    }
    QStringList names;
    for (const auto& r : offline) names << r->gameName;
    TdLog::d(kTag, QStringLiteral("offline games ") + names.join(QStringLiteral(", ")));
    if (!offline.empty()) co_await _deps.steps->deleteMods(*this, std::move(offline));
}

void Windows3DModRepo::_updateInstalled3DGameWhenLocalAppChanged() {
    TdLog::d(kTag, QStringLiteral("_updateInstalled3DGameWhenLocalAppChanged"));
    _updateInstalled3DGames();
    _updateNotSupportLocalApp();
}

SharedList<TavrelGameBeanPtr> Windows3DModRepo::withGame(const SharedList<TavrelGameBeanPtr>& list,
                                                         TavrelGameBeanPtr game) {
    auto out = std::make_shared<std::vector<TavrelGameBeanPtr>>(
        list ? *list : std::vector<TavrelGameBeanPtr>{});
    out->push_back(std::move(game));
    return out;
}

SharedList<TavrelGameBeanPtr> Windows3DModRepo::withoutGame(
    const SharedList<TavrelGameBeanPtr>& list, std::int64_t gameId) {
    auto out = std::make_shared<std::vector<TavrelGameBeanPtr>>();
    if (list)
        for (const auto& g : *list)
            if (g->id != gameId) out->push_back(g);
    return out;
}

}  // namespace tavrel
