#pragma once

// The tests' way to show the agreement dialog at once, whatever the store holds.

#include "ui/widget/dialog/agreement_dialog.h"

namespace tavrel {

class AgreementDialogTestPeer {
public:
    static BaseDialog* _show(QWidget* context) { return AgreementDialog::_show(context); }
};

}  // namespace tavrel
