#include "ui/page/lite/lite_app.h"

#include <QVBoxLayout>

#include "edition/flavors.h"
#include "generated/l10n.h"
#include "ui/page/common/action_bar.h"
#include "ui/page/placeholder_view.h"
#include "ui/tray/tray_controller.h"
#include "ui/widget/ota/ota_bar.h"

namespace tavrel {

LiteApp::LiteApp(QWidget* parent) : UnitsScope(kLiteDesignSize, parent) {
    setObjectName(QStringLiteral("LiteApp"));
    _tray = std::make_unique<TrayController>(QStringLiteral("LiteMainPage"), F::selfWindowTitle());
    _tray->_addTrayIcon();
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(new ActionBar({F::productName(), false, false, false}, this));
    layout->addWidget(
        makePlaceholderView(
            this, [] { return F::productName(); }, [] { return S::current.str_local_game(); },
            QStringLiteral("LiteMainPage")),
        1);
    layout->addWidget(new OtaBar(this));
}

LiteApp::~LiteApp() = default;

}  // namespace tavrel
