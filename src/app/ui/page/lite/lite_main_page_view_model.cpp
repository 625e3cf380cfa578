/*
 * Keeps the Lite page's data. On each change of the repository's list it keeps the games
 * F::supportGameShow accepts, sorts them by weight, reapplies the search text, repairs the
 * selection and notifies. filter and selectItem change the text or the selection and notify. The
 * page reads displayedGames and getSelectItem. init subscribes first and then starts the opening
 * load; dispose drops both subscriptions.
 */
#include "ui/page/lite/lite_main_page_view_model.h"

#include <QPointer>
#include <algorithm>

#include "edition/flavors.h"
#include "manager/auto_task/windows_auto_task.h"
#include "manager/local_apps/local_apps_repo.h"
#include "manager/mod/windows_3d_mod_repo.h"
#include "manager/ota/tavrel_ota.h"
#include "ui/page/game/game_list_load.h"
#include "utils/async/async.h"
#include "utils/log/xlog.h"
#include "utils/pinyin_matcher.h"

namespace tavrel {

namespace {
const QString kTag = QStringLiteral("LiteMainPageViewModel");

}  // namespace

namespace GameOrder {

int weight(TavrelState state) {
    switch (state) {
    case TavrelState::appNotInstall:
        return -1;
    case TavrelState::tavrelNotInstall:
        return 0;
    case TavrelState::tavrelInstalling:
        return 1;
    case TavrelState::tavrelInstalled:
    case TavrelState::tavrelReinstalling:
    case TavrelState::tavrelNeedUpdate:
    case TavrelState::tavrelUpdating:
        return 2;
    }
    // Reached only for a value outside the listed cases.
    return -1;
}

bool before(const GameVO& a, const GameVO& b) {
    // std::sort is not stable, so games of equal weight do not keep the repository's order.
    return weight(a.tavrelState) > weight(b.tavrelState);
}

bool matches(const GameVO& game, const QString& keyword) {
    return PinyinMatcher::shared().matches(game.gameName, PinyinMatcher::normalizeQuery(keyword));
}

}  // namespace GameOrder

LiteMainPageViewModel::LiteMainPageViewModel(GameManagers managers, QObject* parent)
    : BaseViewModel(parent), _managers(managers) {}

LiteMainPageViewModel::~LiteMainPageViewModel() = default;

void LiteMainPageViewModel::init() {
    _gamesSubscription =
        _managers.modRepo.allSupportGames.listen([this](const auto&) { _onGameListChanged(); });
    _autoLoadingSubscription = _managers.autoTask.autoLoading.listen(
        [this](const bool&) { _onAutoLoadingStatusChange(); });
    // The page starts its view model without waiting; the load guards itself.
    fireAndForget(load(GameListLoad::opening), kTag);
}

QCoro::Task<ModResultEnum> LiteMainPageViewModel::load(GameListLoad kind) {
    changeState(PageState::loading);
    // The text is cleared without notifying; displayedGames turns to the whole list at once, since
    // it checks only the text.
    _keyword.clear();
    // The same load as the full library's; it guards this view model after every step.
    auto run = loadGameLists(QPointer<BaseViewModel>(this), _managers, kTag, kind);
    co_return co_await run;
}

LiteMainPageViewModel::GameList LiteMainPageViewModel::matching(const QString& text) const {
    // A new list object on every call, so the page rebuilds its list even when the same games
    // match.
    auto out = std::make_shared<std::vector<GameVO>>();
    if (_supportGames) {
        for (const GameVO& g : *_supportGames) {
            if (_match(g, text)) out->push_back(g);
        }
    }
    return out;
}

bool LiteMainPageViewModel::contains(const GameList& list, std::int64_t gameId) const {
    if (!list) return false;
    return std::any_of(list->begin(), list->end(),
                       [&](const GameVO& g) { return g.gameId == gameId; });
}

void LiteMainPageViewModel::_onGameListChanged() {
    const auto& all = _managers.modRepo.allSupportGames.value();
    auto shown = std::make_shared<std::vector<GameVO>>();
    if (all) {
        for (const GameVO& g : *all) {
            if (F::supportGameShow(g)) shown->push_back(g);
        }
    }
    TdLog::d(kTag, QStringLiteral("_onGameListChanged size ") + QString::number(shown->size()));
    std::sort(shown->begin(), shown->end(), GameOrder::before);
    _supportGames = shown;
    if (!_keyword.isEmpty()) {
        _filteredSupportGames = matching(_keyword);
        // A selection that the search hides is dropped.
        if (!contains(_filteredSupportGames, _selectedGameId)) _selectedGameId = -1;
    } else {
        _filteredSupportGames = _supportGames;
    }
    // With no selection, the first game of the whole sorted list is picked, whether or not it
    // matches the search text.
    if (_selectedGameId == -1 && !_supportGames->empty()) {
        _selectedGameId = _supportGames->front().gameId;
    }
    notifyListeners();
}

void LiteMainPageViewModel::filter(const QString& text) {
    _keyword = text;
    if (!text.isEmpty()) {
        // With no catalogue yet, the filtered list is null; contains then returns false and the
        // selection is cleared.
        _filteredSupportGames = _supportGames ? matching(text) : GameList{};
        if (!contains(_filteredSupportGames, _selectedGameId)) _selectedGameId = -1;
    } else {
        _filteredSupportGames = _supportGames;
        // An empty text picks the first game again when the selection was cleared during a search.
        if (_selectedGameId == -1 && _supportGames && !_supportGames->empty()) {
            _selectedGameId = _supportGames->front().gameId;
        }
    }
    notifyListeners();
}

void LiteMainPageViewModel::selectItem(std::int64_t gameId) {
    // The id is not checked; getSelectItem returns none for an unknown id.
    _selectedGameId = gameId;
    notifyListeners();
}

std::optional<GameVO> LiteMainPageViewModel::getSelectItem() const {
    if (!_supportGames) return std::nullopt;
    for (const GameVO& g : *_supportGames) {
        if (g.gameId == _selectedGameId) return g;
    }
    return std::nullopt;
}

void LiteMainPageViewModel::_onAutoLoadingStatusChange() {
    _isAutoLoading = _managers.autoTask.autoLoading.value();
    notifyListeners();
}

void LiteMainPageViewModel::dispose() {
    // Dropped before the base dispose, so no repository callback reaches this object afterwards.
    _gamesSubscription.reset();
    _autoLoadingSubscription.reset();
    BaseViewModel::dispose();
}

}  // namespace tavrel
