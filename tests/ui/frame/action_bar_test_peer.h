#pragma once

// The tests' and gallery's way to the title bar's dialogs.

#include "ui/page/common/action_bar.h"

namespace tavrel {

class ActionBarTestPeer {
public:
    explicit ActionBarTestPeer(ActionBar& bar) : _bar(bar) {}

    BaseDialog* _launchPrivacyDialog() { return _bar._launchPrivacyDialog(); }

private:
    ActionBar& _bar;
};

}  // namespace tavrel
