#pragma once

// The tests' way to the library view model's listeners.

#include "ui/page/game/game_page_view_model.h"

namespace tavrel {

class GamePageViewModelTestPeer {
public:
    explicit GamePageViewModelTestPeer(GamePageViewModel& vm) : _vm(vm) {}

    void _onGameListChanged() { _vm._onGameListChanged(); }
    void _onLocalAppChanged() { _vm._onLocalAppChanged(); }

private:
    GamePageViewModel& _vm;
};

}  // namespace tavrel
