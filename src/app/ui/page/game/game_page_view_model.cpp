/*
 * The view model behind the game library page. It subscribes to the repository's supported games,
 * its unsupported local apps and the auto-loading flag. It keeps the shown supported games in
 * GameOrder, keyword-filtered copies of both lists, and a cache of per-tab lists that
 * getGamePageData fills on demand and notify empties. When the repository publishes a list with
 * the same games in the same places, only the changed games are patched into the sorted lists and
 * cached tabs, so the cache survives. Any other change rebuilds everything. A log line holds one
 * span per repository game, so a changed game's text can be replaced in place.
 */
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
#include "utils/async/async.h"
#include "utils/async/compute.h"
#include "utils/log/xlog.h"
#include "utils/pinyin_matcher.h"
#include "utils/sort_utils.h"

namespace tavrel {

namespace {
// The name the log has always used for this view model.
const QString kTag = QStringLiteral("GamePadViewModel");

// Compares the sort keys of the two names; this is the comparator sorter hands out for the
// alphabetical order.
bool alphabeticalLess(const GameVO& a, const GameVO& b) {
    return sortInfoLess(getSortInfo(a.gameName), getSortInfo(b.gameName));
}

bool dateLess(const GameVO& a, const GameVO& b) {
    // Newest first. Compared, never subtracted: add times are 64-bit milliseconds.
    return a.addTime > b.addTime;
}

// state is the position of tavrelState in its enum; native games belong only to all, allSupport
// and origin3D. For a non-native game, state 0 falls in notInstalledConvertible and notTavrel,
// state 1 in installedGames and notTavrel, state 2 only in installedGames, and state 3 or more in
// installedGames and installed3D.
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
    // Reached only by a value outside the enum's cases.
    return false;
}
}  // namespace

// The name is picked by the tab's integer value, so the array's order follows the enum's values.
QString gamePageTabName(GamePageTab tab) {
    static const char* const names[] = {"all",      "allSupport",  "installedGames",
                                        "origin3D", "installed3D", "notInstalledConvertible",
                                        "notTavrel"};
    return QString::fromLatin1(names[static_cast<int>(tab)]);
}

// For example, installed3D prints as "GamePageTab.installed3D".
QString gamePageTabPrinted(GamePageTab tab) {
    return QStringLiteral("GamePageTab.") + gamePageTabName(tab);
}

// Each title is read from the current localized strings when called, so a change of language shows
// on the next call.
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

// Both branches sort stably, so games with equal keys keep the order they came in.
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

// The subscriptions are taken first and the current values read after, so nothing published
// between the two steps is lost; the load is started last.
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
    // The load runs without being awaited here; its result is not used by init.
    fireAndForget(load(GameListLoad::opening), kTag);
}

// The page shows loading and the search keyword is cleared before the load starts; the load's
// result is passed on as is.
QCoro::Task<ModResultEnum> GamePageViewModel::load(GameListLoad kind) {
    changeState(PageState::loading);
    _keyword.clear();
    auto run = loadGameLists(QPointer<BaseViewModel>(this), _managers, kTag, kind);
    const ModResultEnum result = co_await run;
    co_return result;
}

// The three subscriptions are dropped before the base class disposes.
void GamePageViewModel::dispose() {
    _gamesSubscription.reset();
    _localAppsSubscription.reset();
    _autoLoadingSubscription.reset();
    BaseViewModel::dispose();
}

// The query is normalized on every call, and each name is checked by the shared pinyin matcher.
bool GamePageViewModel::_match(const QString& name, const QString& query) {
    return PinyinMatcher::shared().matches(name, PinyinMatcher::normalizeQuery(query));
}

// Always gives a new list, in the source's order; a null source gives an empty list.
GamePageViewModel::OwnList GamePageViewModel::matching(const GameList& source,
                                                       const QString& text) const {
    auto out = std::make_shared<std::vector<GameVO>>();
    if (source) {
        for (const GameVO& g : *source) {
            if (_match(g.gameName, text)) out->push_back(g);
        }
    }
    return out;
}

// Emptying the tab cache makes getGamePageData work each tab out again the next time it is asked.
void GamePageViewModel::notify() {
    _tabs.fill(nullptr);
    notifyListeners();
}

namespace {
// Keeps what follows the first dot: "GameType.origin3D" appends "origin3D". Without a dot, find
// gives npos, npos + 1 wraps to 0, and the whole text is kept.
void appendBare(QString& out, std::string_view printed) {
    const auto dot = printed.find('.');
    const std::string_view name = printed.substr(dot + 1);
    out += QLatin1String(name.data(), qsizetype(name.size()));
}

// A shown game's part of the list line: "[name, state, type, platform]"; empty for a game
// that is not shown.
QString linePart(const GameVO& g) {
    if (!F::supportGameShow(g)) return {};
    QString out;
    // The extra 48 characters leave room for the three enum names and the separators.
    out.reserve(g.gameName.size() + 48);
    out += QLatin1Char('[');
    out += g.gameName;
    out += QLatin1String(", ");
    appendBare(out, enumName(g.tavrelState));
    out += QLatin1String(", ");
    appendBare(out, enumName(g.gameType));
    out += QLatin1String(", ");
    appendBare(out, enumName(g.platform));
    out += QLatin1Char(']');
    return out;
}
}  // namespace

// Patching is tried only when the new list can line up place by place with the old one; if any
// check or step fails, the whole state is rebuilt.
void GamePageViewModel::_onGameListChanged() {
    const GameList& all = _managers.modRepo.allSupportGames.value();
    bool patched = false;
    if (canApply(all)) {
        // The repository names the games that changed when it knows them; otherwise the two
        // lists are compared.
        const auto& told = _managers.modRepo.allSupportGamesChange;
        // The repository's named changes are used only when they describe the step from the list
        // held now to the one just read.
        if (told && told->isFor(_source, all)) {
            patched = applyChanges(all, told->places);
        } else if (const auto places = comparePlaces(all)) {
            patched = applyChanges(all, *places);
        }
    }
    if (!patched) rebuild(all);
    // The list line names every shown game in the repository's order. It is as long as the
    // library: it is made whole on a rebuild and only a changed game's part is made anew.
    TdLog::d(kTag, _line);
    // moveGame has already updated the cached tabs, so listeners are told without notify, which
    // would throw the cache away.
    if (patched) {
        ++_patchedChanges;
        notifyListeners();  // the worked-out tabs are up to date
        return;
    }
    notify();
}

// std::exchange stores the new list and hands back the old one; only a list of at least
// kReleaseOnWorkerFrom games is sent off to be freed.
void GamePageViewModel::followSource(const GameList& next) {
    // A large list's games (each with its texts) are freed off the UI thread.
    GameList before = std::exchange(_source, next);
    if (before && before->size() >= kReleaseOnWorkerFrom) releaseOnWorker(std::move(before));
}

// Gathers one line part per repository game in the repository's order, with an empty part for a
// hidden one, and indexes every game's place by its id.
void GamePageViewModel::rebuild(const GameList& all) {
    auto shown = std::make_shared<std::vector<GameVO>>();
    followSource(all);
    _sourceIndex.clear();
    _lineSpans.clear();
    std::vector<QString> parts;
    if (all) {
        shown->reserve(all->size());
        parts.reserve(all->size());
        for (const GameVO& g : *all) {
            parts.push_back(linePart(g));
            if (F::supportGameShow(g)) shown->push_back(g);
        }
        _sourceIndex.reserve(all->size());
        for (std::size_t i = 0; i < all->size(); ++i) {
            const std::int64_t id = (*all)[i].gameId;
            // A negative or repeated id empties the index. With ids 5, 7, 5, the second emplace of
            // 5 fails. canApply then refuses the next list, so that list is rebuilt rather than
            // patched.
            if (id < 0 || !_sourceIndex.emplace(id, i).second) {
                _sourceIndex.clear();
                break;
            }
        }
    }
    qsizetype length = 0;
    // Each part may be followed by a comma, hence the + 1.
    for (const QString& part : parts) length += part.size() + 1;
    _line = QStringLiteral("_onGameListChanged size ") + QString::number(shown->size()) +
            QStringLiteral(", ");
    _line.reserve(_line.size() + length);
    _lineSpans.reserve(parts.size());
    bool first = true;
    for (const QString& part : parts) {
        // A comma goes only before a non-empty part that is not the first. Each part, even an
        // empty one, gets a span, so span i always belongs to repository place i. For parts
        // "[A…]", "", "[B…]" from start s, the spans are (s, lenA), (s + lenA, 0) and (s + lenA +
        // 1, lenB).
        if (!part.isEmpty() && !std::exchange(first, false)) _line += QLatin1Char(',');
        _lineSpans.push_back({_line.size(), part.size()});
        _line += part;
    }
    if (parts.size() >= kReleaseOnWorkerFrom)
        releaseOnWorker(std::make_shared<std::vector<QString>>(std::move(parts)));
    // The stable sort leaves games that GameOrder counts equal in repository order; supportLess
    // depends on that.
    std::stable_sort(shown->begin(), shown->end(), GameOrder::before);
    _supportGames = shown;
    // With no keyword, the filtered list is the same shared list, not a copy.
    _filteredSupportGames = _keyword.isEmpty() ? _supportGames : matching(_supportGames, _keyword);
}

// Places can be compared only when both lists exist, their lengths agree and every old game is
// indexed.
bool GamePageViewModel::canApply(const GameList& next) const {
    return _source && next && _supportGames && next->size() == _source->size() &&
           _sourceIndex.size() == _source->size();
}

// Any id that differs at a place, or more than kMostPatched changed games, ends the comparison
// with nullopt, which leads to a rebuild.
std::optional<std::vector<std::size_t>> GamePageViewModel::comparePlaces(const GameList& next) {
    ++_comparedLists;
    std::vector<std::size_t> places;
    for (std::size_t i = 0; i < next->size(); ++i) {
        const GameVO& a = (*_source)[i];
        const GameVO& b = (*next)[i];
        if (a.gameId != b.gameId) return std::nullopt;
        if (a == b) continue;
        places.push_back(i);
        if (places.size() > kMostPatched) return std::nullopt;
    }
    return places;
}

// Every place is checked before any state changes, so a false return from this first loop leaves
// everything as it was for the rebuild.
bool GamePageViewModel::applyChanges(const GameList& next, const std::vector<std::size_t>& places) {
    std::vector<std::size_t> changed;
    for (const std::size_t i : places) {
        if (i >= next->size()) return false;
        const GameVO& a = (*_source)[i];
        const GameVO& b = (*next)[i];
        if (a.gameId != b.gameId) return false;
        if (a == b) continue;
        // A name or an add time is a sort key and a name is what the search matches; a game
        // that appears or goes changes the list line's games. Those rebuild.
        if (a.gameName != b.gameName || a.addTime != b.addTime ||
            F::supportGameShow(a) != F::supportGameShow(b))
            return false;
        changed.push_back(i);
        if (changed.size() > kMostPatched) return false;
    }
    // The old list is kept because moveGame finds each game by its old version.
    GameList before = _source;
    followSource(next);
    for (const std::size_t i : changed) replaceLinePart(i, linePart((*next)[i]));
    bool ok = true;
    for (std::size_t k = 0; ok && k < changed.size(); ++k) {
        const GameVO& a = (*before)[changed[k]];
        // A list not in the order it should be in is worked out anew.
        if (F::supportGameShow(a)) ok = moveGame(a, (*next)[changed[k]]);
    }
    if (before->size() >= kReleaseOnWorkerFrom) releaseOnWorker(std::move(before));
    return ok;
}

// Replaces one game's text and moves every later span by the change in length. If span (10, 20)
// gets a 23-character part, each later start grows by 3.
void GamePageViewModel::replaceLinePart(std::size_t place, const QString& part) {
    LineSpan& span = _lineSpans[place];
    _line.replace(span.start, span.length, part);
    const qsizetype grown = part.size() - span.length;
    span.length = part.size();
    if (grown == 0) return;
    for (std::size_t i = place + 1; i < _lineSpans.size(); ++i) _lineSpans[i].start += grown;
}

bool GamePageViewModel::isListed(const GameVO& g) const {
    // An unsupported game's id is -1, never an id of the catalogue's list.
    return g.gameId >= 0 && _sourceIndex.count(g.gameId) > 0;
}

// Ties in GameOrder are broken by repository place. This gives the same order rebuild's stable
// sort produces and makes every listed game distinct, so lower_bound finds the exact game. at()
// requires both games to be listed.
bool GamePageViewModel::supportLess(const GameVO& a, const GameVO& b) const {
    if (GameOrder::before(a, b)) return true;
    if (GameOrder::before(b, a)) return false;
    return _sourceIndex.at(a.gameId) < _sourceIndex.at(b.gameId);
}

// Follows GameVOSort::sort's date or name keys. Ties put listed games first, and listed games in
// supportLess order. That matches getGamePageData, which stably sorts supported games (already in
// supportLess order) followed by the unsupported ones.
bool GamePageViewModel::tabLess(const GameVO& a, const GameVO& b) const {
    if (_gameSort == GameSort::date) {
        if (a.addTime != b.addTime) return a.addTime > b.addTime;
    } else {
        const SortInfo ka = getSortInfo(a.gameName), kb = getSortInfo(b.gameName);
        if (sortInfoLess(ka, kb)) return true;
        if (sortInfoLess(kb, ka)) return false;
    }
    const bool la = isListed(a), lb = isListed(b);
    if (la != lb) return la;
    // Two unsupported games keep their order; only supported games are ever placed.
    return la && supportLess(a, b);
}

namespace {
// Takes `game` (found by its place in the order `less`) out of `list`, or puts it in; whether
// the list holds it as it should.
template <typename Less>
bool takeOut(std::vector<GameVO>& list, const GameVO& game, Less less) {
    // With a strict total order, lower_bound lands on the game itself when the list holds it.
    auto at = std::lower_bound(list.begin(), list.end(), game, less);
    if (at == list.end() || at->gameId != game.gameId) return false;
    list.erase(at);
    return true;
}
template <typename Less>
void putIn(std::vector<GameVO>& list, const GameVO& game, Less less) {
    list.insert(std::lower_bound(list.begin(), list.end(), game, less), game);
}
// `before` replaced by `after` in `list`: in its place when the order keeps it there.
template <typename Less>
bool replace(std::vector<GameVO>& list, bool had, bool has, const GameVO& before,
             const GameVO& after, Less less) {
    // When the game is in the list before and after, it is overwritten in place. It moves only if
    // it no longer sits between its neighbours.
    if (had && has) {
        auto at = std::lower_bound(list.begin(), list.end(), before, less);
        if (at == list.end() || at->gameId != before.gameId) return false;
        const bool stays = (at == list.begin() || less(*(at - 1), after)) &&
                           (at + 1 == list.end() || less(after, *(at + 1)));
        *at = after;
        if (stays) return true;
        // Only the games between its old and its new place shift, by one.
        if (at != list.begin() && less(after, *(at - 1))) {
            const auto to = std::lower_bound(list.begin(), at, after, less);
            std::rotate(to, at, at + 1);
        } else {
            // Moving right: to is the first later game not below it, and the rotate puts the game
            // just before to.
            const auto to = std::lower_bound(at + 1, list.end(), after, less);
            std::rotate(at, at + 1, to);
        }
        return true;
    }
    // When the game enters or leaves a tab, it is taken out of the list or put in at its sorted
    // place.
    if (had && !takeOut(list, before, less)) return false;
    if (has) putIn(list, after, less);
    return true;
}
}  // namespace

bool GamePageViewModel::moveGame(const GameVO& before, const GameVO& after) {
    const auto bySupport = [this](const GameVO& a, const GameVO& b) { return supportLess(a, b); };
    const auto byTab = [this](const GameVO& a, const GameVO& b) { return tabLess(a, b); };
    // The name is the same before and after: the search keeps or drops both alike.
    const bool found = _keyword.isEmpty() || _match(after.gameName, _keyword);
    bool ok = replace(*_supportGames, true, true, before, after, bySupport);
    // The filtered list is touched only when it is a separate list and the game passes the search.
    if (ok && found && _filteredSupportGames != _supportGames)
        ok = replace(*_filteredSupportGames, true, true, before, after, bySupport);
    // Only cached tabs are patched; a tab not yet worked out is built later from the updated
    // lists. The tabs are built from the filtered lists, so a game that fails the search is in
    // none of them.
    for (std::size_t t = 0; ok && t < _tabs.size(); ++t) {
        if (!_tabs[t] || !found) continue;
        const GamePageTab tab = kGamePageTabs[t];
        ok = replace(*_tabs[t], inTab(tab, before), inTab(tab, after), before, after, byTab);
    }
    return ok;
}

// Local apps are never patched: each change takes the new list, refilters it and empties the tab
// cache.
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

// Choosing a tab clears every collapsed section.
void GamePageViewModel::setSelectTab(GamePageTab tab) {
    _selectTab = tab;
    _collapsedTabs = {};
    notify();
}

void GamePageViewModel::setGameSort(GameSort sort) {
    _gameSort = sort;
    notify();
}

// erase returns 0 when the tab was not collapsed, and then it is inserted, so each call flips that
// one tab.
void GamePageViewModel::expandOrCollapseTab(GamePageTab tab) {
    std::set<GamePageTab> next = _collapsedTabs;
    if (!next.erase(tab)) next.insert(tab);
    _collapsedTabs = std::move(next);
    notify();
}

// Supported games with a tavrelState past the first, followed by every unsupported local app in
// its own order; both lists are filtered when a keyword is set.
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

// A cached list is returned as is; otherwise the tab is worked out once, counted in
// _tabComputations, and stored until the next notify.
GamePageViewModel::GameList GamePageViewModel::getGamePageData(GamePageTab tab) const {
    auto& slot = _tabs[static_cast<std::size_t>(tab)];
    if (slot) return slot;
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
        // Only the all tab adds the unsupported local apps, after the supported games; allSupport
        // stays supported-only.
        if (tab == GamePageTab::all && n) out.insert(out.end(), n->begin(), n->end());
    }
    // The stable sort keeps the input order for equal keys, which is the tie order tabLess
    // reproduces when patching.
    GameVOSort::sort(out, _gameSort);
    slot = std::make_shared<std::vector<GameVO>>(std::move(out));
    return slot;
}

}  // namespace tavrel
