#pragma once

#include "ui/page/game/game_managers.h"
#include "ui/widget/units.h"

namespace tavrel {

class LiteMainPage;
class TrayController;

// The Lite edition's root: its units follow its own size over 1430 × 1300 (the smaller
// factor, for text too), so the whole page scales with the window. It holds the Lite main
// page over the process's managers, or over the given ones.
class LiteApp : public UnitsScope {
    Q_OBJECT
public:
    explicit LiteApp(QWidget* parent = nullptr);
    LiteApp(GameManagers managers, QWidget* parent);
    ~LiteApp() override;
    LiteMainPage* page() const { return _page; }
    TrayController* tray() const;

private:
    LiteMainPage* _page;
};

}  // namespace tavrel
