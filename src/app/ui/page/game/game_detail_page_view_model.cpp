/*
 * Finds the detail page's game in the mod repository's two lists and keeps it current. init runs a
 * first search synchronously and sets the page state from its outcome, then subscribes to the
 * supported-games list so every later change of it runs the search again. When a game that was
 * found is no longer found, gameVanished is emitted. Listeners are notified after every search,
 * whether or not the game changed. dispose drops the subscription before the base class tears
 * down.
 */
#include "ui/page/game/game_detail_page_view_model.h"

#include "manager/mod/windows_3d_mod_repo.h"
#include "utils/log/xlog.h"

namespace tavrel {

namespace {
const QString kTag = QStringLiteral("GameDetailPageViewModel");
}  // namespace

std::optional<GameVO> findDetailGame(const std::vector<GameVO>* supported,
                                     const std::vector<GameVO>* notSupported,
                                     const std::optional<QString>& gameId,
                                     const std::optional<QString>& appId,
                                     GamePlatformType platform) {
    // When the app id is absent or empty, sameLocal is false for every record, so a location with
    // only a game id can never match the list of unsupported local apps.
    const bool byApp = appId && !appId->isEmpty();
    const auto sameLocal = [&](const GameVO& g) {
        return byApp && g.localAppId && *g.localAppId == *appId && g.platform == platform;
    };
    // One pass over the catalogue: the first record that matches by either rule.
    if (supported) {
        for (const GameVO& g : *supported) {
            // The game id is compared as the decimal text of the record's number, so "42" matches
            // game 42 but "042" does not. Each record is tested by both rules before the next one,
            // so the earliest record matching either rule wins.
            if ((gameId && QString::number(g.gameId) == *gameId) || sameLocal(g)) return g;
        }
    }
    if (notSupported) {
        // Records here are matched only by local app id and platform, never by game id.
        for (const GameVO& g : *notSupported) {
            if (sameLocal(g)) return g;
        }
    }
    return std::nullopt;
}

GameDetailPageViewModel::GameDetailPageViewModel(std::optional<QString> gameId,
                                                 std::optional<QString> appId,
                                                 GamePlatformType platform, GameManagers managers,
                                                 QObject* parent)
    : BaseViewModel(parent),
      _gameId(std::move(gameId)),
      _appId(std::move(appId)),
      _platform(platform),
      _managers(managers),
      _actions(std::make_shared<GameActions>(managers)) {}

GameDetailPageViewModel::~GameDetailPageViewModel() = default;

void GameDetailPageViewModel::init() {
    // A location with an empty or missing game id skips the search entirely, so _game stays empty
    // and init ends in error even when an app id was given.
    changeState(PageState::loading);
    _onGameListChanged();
    changeState(_game ? PageState::normal : PageState::error);
    // Only the supported list is listened to; a change of the unsupported list alone is picked up
    // at the next change of the supported one.
    _gamesSubscription =
        _managers.modRepo.allSupportGames.listen([this](const auto&) { _onGameListChanged(); });
}

void GameDetailPageViewModel::_onGameListChanged() {
    if (_gameId && !_gameId->isEmpty()) {
        const auto& supported = _managers.modRepo.allSupportGames.value();
        const auto& notSupported = _managers.modRepo.notSupportLocalApps.value();
        std::optional<GameVO> found =
            findDetailGame(supported.get(), notSupported.get(), _gameId, _appId, _platform);
        // Only a loss emits: a first search that finds nothing does not, and after a loss _game is
        // empty, so repeated misses emit once.
        const bool vanished = _game && !found;
        _game = std::move(found);
        if (vanished) {
            TdLog::w(kTag, QStringLiteral("the game of game_id ") + *_gameId +
                               QStringLiteral(" is in neither list any more"));
            emit gameVanished();
        }
    }
    // Runs even when no search was made, so listeners always see the latest state after a list
    // change.
    notifyListeners();
}

void GameDetailPageViewModel::dispose() {
    // The subscription goes first, so no list change can call back into a view model that is being
    // disposed.
    _gamesSubscription.reset();
    BaseViewModel::dispose();
}

}  // namespace tavrel
