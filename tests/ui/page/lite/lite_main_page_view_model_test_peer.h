#pragma once

// The tests' way to the Lite page view model's listeners.

#include "ui/page/lite/lite_main_page_view_model.h"

namespace tavrel {

class LiteMainPageViewModelTestPeer {
public:
    explicit LiteMainPageViewModelTestPeer(LiteMainPageViewModel& vm) : _vm(vm) {}

    void _onGameListChanged() { _vm._onGameListChanged(); }
    void _onAutoLoadingStatusChange() { _vm._onAutoLoadingStatusChange(); }

private:
    LiteMainPageViewModel& _vm;
};

}  // namespace tavrel
