#include "ui/page/lite/lite_app.h"

#include <QVBoxLayout>

#include "ui/page/lite/lite_main_page.h"

namespace tavrel {

LiteApp::LiteApp(QWidget* parent) : LiteApp(GameManagers::production(), parent) {}

LiteApp::LiteApp(GameManagers managers, QWidget* parent) : UnitsScope(kLiteDesignSize, parent) {
    setObjectName(QStringLiteral("LiteApp"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    _page = new LiteMainPage(managers, this);
    // The page scales with the root, so it must not hold the root at the size of the factor
    // it had: the window decides the size, the factor follows.
    _page->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Ignored);
    layout->addWidget(_page);
}

LiteApp::~LiteApp() = default;

TrayController* LiteApp::tray() const { return _page ? _page->tray() : nullptr; }

}  // namespace tavrel
