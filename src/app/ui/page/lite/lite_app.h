#pragma once

#include <memory>

#include "ui/widget/units.h"

namespace tavrel {

class TrayController;

// The Lite edition's root: its units follow its own size over 1430 × 1300 (the smaller
// factor, for text too), so the whole page scales with the window. Until the Lite main page
// exists it holds the title bar, a placeholder list and the update bar, and owns the tray.
class LiteApp : public UnitsScope {
    Q_OBJECT
public:
    explicit LiteApp(QWidget* parent = nullptr);
    ~LiteApp() override;
    TrayController* tray() const { return _tray.get(); }

private:
    std::unique_ptr<TrayController> _tray;
};

}  // namespace tavrel
