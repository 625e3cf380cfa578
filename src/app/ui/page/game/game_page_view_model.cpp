#include "ui/page/game/game_page_view_model.h"

#include <QPointer>
#include <QStringList>
#include <algorithm>
#include <utility>

#include "edition/flavors.h"
#include "generated/l10n.h"
#include "manager/auto_task/windows_auto_task.h"
#include "manager/mod/windows_3d_mod_repo.h"
#include "ui/page/game/game_list_load.h"
#include "ui/page/lite/lite_main_page_view_model.h"
#include "utils/async.h"
#include "utils/log/xlog.h"
#include "utils/pinyin_matcher.h"
#include "utils/sort_utils.h"

namespace tavrel {

namespace {
// The name the log has always used for this view model.
const QString kTag = QStringLiteral("GamePadViewModel");

QString bare(std::string_view printed) {
    const auto dot = printed.find('.');
    return QString::fromLatin1(printed.substr(dot + 1).data(), qsizetype(printed.size() - dot - 1));
}

bool alphabeticalLess(const GameVO& a, const GameVO& b) {
    return sortInfoLess(getSortInfo(a.gameName), getSortInfo(b.gameName));
}

bool dateLess(const GameVO& a, const GameVO& b) {
    // Newest first. Compared, never subtracted: add times are 64-bit milliseconds.
    return a.addTime > b.addTime;
}

bool inTab(GamePageTab tab, const GameVO& g) {
    const auto state = indexOf(g.tavrelState);
    const bool native = g.gameType == GameType::origin3D;
    switch (tab) {
    case GamePageTab::all:
    case GamePageTab::allSupport:
        return true;
    case GamePageTab::installedGames:
        return state > 0;
    case GamePageTab::origin3D:
        return native;
    case GamePageTab::installed3D:
        return state >= 3 && !native;
    case GamePageTab::notInstalledConvertible:
        return state == 0 && !native;
    case GamePageTab::notTavrel:
        return (state == 0 || state == 1) && !native;
    }
    return false;
}
}  // namespace

QString gamePageTabName(GamePageTab tab) {
    static const char* const names[] = {"all",      "allSupport",  "installedGames",
                                        "origin3D", "installed3D", "notInstalledConvertible",
                                        "notTavrel"};
    return QString::fromLatin1(names[static_cast<int>(tab)]);
}

QString gamePageTabPrinted(GamePageTab tab) {
    return QStringLiteral("GamePageTab.") + gamePageTabName(tab);
}

QString GamePageTabExt::title(GamePageTab tab) {
    switch (tab) {
    case GamePageTab::all:
        return S::current.str_overview();
    case GamePageTab::allSupport:
        return S::current.str_overview_3d();
    case GamePageTab::installedGames:
        return S::current.str_installed_games();
    case GamePageTab::origin3D:
        return S::current.str_native_3d_game();
    case GamePageTab::installed3D:
        return S::current.str_converted_3d_games();
    case GamePageTab::notInstalledConvertible:
        return S::current.str_uninstalled_convertible_games();
    case GamePageTab::notTavrel:
        return S::current.str_not_tavrel_3d();
    }
    return {};
}

QString gameSortPrinted(GameSort sort) {
    return sort == GameSort::date ? QStringLiteral("GameSort.date")
                                  : QStringLiteral("GameSort.alphabetical");
}

GameVOSort::Less GameVOSort::sorter(GameSort sort) {
    return sort == GameSort::date ? &dateLess : &alphabeticalLess;
}

void GameVOSort::sort(std::vector<GameVO>& games, GameSort sort) {
    if (sort == GameSort::date) {
        std::stable_sort(games.begin(), games.end(), &dateLess);
        return;
    }
    // The same order as sorter(alphabetical), with each name's key worked out once (a
    // Chinese name's key goes through the pinyin converter).
    stableSortByName(games, [](const GameVO& g) { return g.gameName; });
}

GamePageViewModel::GamePageViewModel(GameManagers managers, QObject* parent)
    : BaseViewModel(parent), _managers(managers) {}

GamePageViewModel::~GamePageViewModel() = default;

void GamePageViewModel::init() {
    _gamesSubscription =
        _managers.modRepo.allSupportGames.listen([this](const auto&) { _onGameListChanged(); });
    _localAppsSubscription =
        _managers.modRepo.notSupportLocalApps.listen([this](const auto&) { _onLocalAppChanged(); });
    _autoLoadingSubscription = _managers.autoTask.autoLoading.listen(
        [this](const bool&) { _onAutoLoadingStatusChange(); });
    // Lists published before the page was made count as well: a load whose catalogue did not
    // change publishes nothing new.
    _onGameListChanged();
    _onLocalAppChanged();
    fireAndForget(load(GameListLoad::opening), kTag);
}

QCoro::Task<ModResultEnum> GamePageViewModel::load(GameListLoad kind) {
    changeState(PageState::loading);
    _keyword.clear();
    auto run = loadGameLists(QPointer<BaseViewModel>(this), _managers, kTag, kind);
    const ModResultEnum result = co_await run;
    co_return result;
}

void GamePageViewModel::dispose() {
    _gamesSubscription.reset();
    _localAppsSubscription.reset();
    _autoLoadingSubscription.reset();
    BaseViewModel::dispose();
}

bool GamePageViewModel::_match(const QString& name, const QString& query) {
    return PinyinMatcher::shared().matches(name, PinyinMatcher::normalizeQuery(query));
}

GamePageViewModel::GameList GamePageViewModel::matching(const GameList& source,
                                                        const QString& text) const {
    auto out = std::make_shared<std::vector<GameVO>>();
    if (source) {
        for (const GameVO& g : *source) {
            if (_match(g.gameName, text)) out->push_back(g);
        }
    }
    return out;
}

void GamePageViewModel::notify() {
    _tabs.fill(std::nullopt);
    notifyListeners();
}

void GamePageViewModel::_onGameListChanged() {
    const auto& all = _managers.modRepo.allSupportGames.value();
    auto shown = std::make_shared<std::vector<GameVO>>();
    if (all) {
        for (const GameVO& g : *all) {
            if (F::supportGameShow(g)) shown->push_back(g);
        }
    }
    QStringList items;
    items.reserve(qsizetype(shown->size()));
    for (const GameVO& g : *shown) {
        items << QStringLiteral("[") + g.gameName + QStringLiteral(", ") +
                     bare(enumName(g.tavrelState)) + QStringLiteral(", ") +
                     bare(enumName(g.gameType)) + QStringLiteral(", ") +
                     bare(enumName(g.platform)) + QStringLiteral("]");
    }
    TdLog::d(kTag, QStringLiteral("_onGameListChanged size ") + QString::number(shown->size()) +
                       QStringLiteral(", ") + items.join(QLatin1Char(',')));
    std::stable_sort(shown->begin(), shown->end(), GameOrder::before);
    _supportGames = shown;
    _filteredSupportGames = _keyword.isEmpty() ? _supportGames : matching(_supportGames, _keyword);
    notify();
}

void GamePageViewModel::_onLocalAppChanged() {
    _notSupportGames = _managers.modRepo.notSupportLocalApps.value();
    _filteredNotSupportGames =
        _keyword.isEmpty() ? _notSupportGames : matching(_notSupportGames, _keyword);
    notify();
}

void GamePageViewModel::_onAutoLoadingStatusChange() { notify(); }

void GamePageViewModel::filter(const QString& text) {
    _keyword = text;
    if (!text.isEmpty()) {
        _filteredSupportGames = matching(_supportGames, text);
        _filteredNotSupportGames = matching(_notSupportGames, text);
    } else {
        _filteredSupportGames = _supportGames;
        _filteredNotSupportGames = _notSupportGames;
    }
    notify();
}

void GamePageViewModel::setSelectTab(GamePageTab tab) {
    _selectTab = tab;
    _collapsedTabs = {};
    notify();
}

void GamePageViewModel::setGameSort(GameSort sort) {
    _gameSort = sort;
    notify();
}

void GamePageViewModel::expandOrCollapseTab(GamePageTab tab) {
    std::set<GamePageTab> next = _collapsedTabs;
    if (!next.erase(tab)) next.insert(tab);
    _collapsedTabs = std::move(next);
    notify();
}

std::vector<GameVO> GamePageViewModel::getInstalledApp() const {
    const GameList& s = _keyword.isEmpty() ? _supportGames : _filteredSupportGames;
    const GameList& n = _keyword.isEmpty() ? _notSupportGames : _filteredNotSupportGames;
    std::vector<GameVO> out;
    if (s) {
        for (const GameVO& g : *s) {
            if (inTab(GamePageTab::installedGames, g)) out.push_back(g);
        }
    }
    if (n) out.insert(out.end(), n->begin(), n->end());
    return out;
}

GamePageViewModel::GameList GamePageViewModel::getGamePageData(GamePageTab tab) const {
    auto& slot = _tabs[static_cast<std::size_t>(tab)];
    if (slot) return *slot;
    ++_tabComputations;
    const GameList& s = _keyword.isEmpty() ? _supportGames : _filteredSupportGames;
    const GameList& n = _keyword.isEmpty() ? _notSupportGames : _filteredNotSupportGames;
    std::vector<GameVO> out;
    if (tab == GamePageTab::installedGames) {
        out = getInstalledApp();
    } else {
        if (s) {
            for (const GameVO& g : *s) {
                if (inTab(tab, g)) out.push_back(g);
            }
        }
        if (tab == GamePageTab::all && n) out.insert(out.end(), n->begin(), n->end());
    }
    GameVOSort::sort(out, _gameSort);
    slot = std::make_shared<const std::vector<GameVO>>(std::move(out));
    return *slot;
}

}  // namespace tavrel
