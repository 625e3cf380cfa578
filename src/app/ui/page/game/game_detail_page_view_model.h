#pragma once

#include <QString>
#include <memory>
#include <optional>
#include <vector>

#include "manager/mod/game_vo.h"
#include "ui/mvvm/base_view_model.h"
#include "ui/page/game/game_actions.h"
#include "ui/page/game/game_managers.h"
#include "utils/observable.h"

namespace tavrel {

// The game a detail location names: the first record of the catalogue list whose game id
// (in decimal) equals `gameId` or whose local app id and platform equal `appId` and
// `platform`; failing that, the first installed game the catalogue lacks with that local app
// id and platform. A location without an app id matches nothing by app id. None when
// nothing matches.
std::optional<GameVO> findDetailGame(const std::vector<GameVO>* supported,
                                     const std::vector<GameVO>* notSupported,
                                     const std::optional<QString>& gameId,
                                     const std::optional<QString>& appId,
                                     GamePlatformType platform);

// The detail page's view model: the game of the location, found again at every change of the
// catalogue list, and the six game actions.
class GameDetailPageViewModel : public BaseViewModel {
    Q_OBJECT
public:
    GameDetailPageViewModel(std::optional<QString> gameId, std::optional<QString> appId,
                            GamePlatformType platform, GameManagers managers,
                            QObject* parent = nullptr);
    ~GameDetailPageViewModel() override;

    // Synchronous: loading, the first search, error without a game else normal, then
    // follows the catalogue list.
    void init() override;
    void dispose() override;

    const std::optional<GameVO>& game() const { return _game; }
    const std::optional<QString>& gameId() const { return _gameId; }
    const std::optional<QString>& appId() const { return _appId; }
    GamePlatformType platform() const { return _platform; }
    // Shared with the page's blocks, so an action in flight outlives a rebuild.
    const std::shared_ptr<GameActions>& actions() const { return _actions; }
    GameManagers managers() const { return _managers; }

signals:
    // The game was shown and is in neither list any more.
    void gameVanished();

private:
    void _onGameListChanged();

    std::optional<QString> _gameId;
    std::optional<QString> _appId;
    GamePlatformType _platform;
    GameManagers _managers;
    std::shared_ptr<GameActions> _actions;
    std::optional<GameVO> _game;
    Subscription _gamesSubscription;
};

}  // namespace tavrel
