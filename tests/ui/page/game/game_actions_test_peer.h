#pragma once

// The tests' way to the game actions' launch step.

#include "ui/page/game/game_actions.h"

namespace tavrel {

class GameActionsTestPeer {
public:
    explicit GameActionsTestPeer(GameActions& actions) : _actions(actions) {}

    QCoro::Task<bool> _startGame(GameVO game) { return _actions._startGame(std::move(game)); }

private:
    GameActions& _actions;
};

}  // namespace tavrel
