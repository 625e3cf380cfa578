#pragma once

#include "ui/widget/units.h"

namespace tavrel {

// The Lite edition's root: its units follow its own size over 1430 × 1300 (the smaller
// factor, for text too), so the whole page scales with the window. It holds the main page.
class LiteApp : public UnitsScope {
    Q_OBJECT
public:
    explicit LiteApp(QWidget* parent = nullptr);
};

}  // namespace tavrel
