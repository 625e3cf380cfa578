#include "ui/page/lite/lite_app.h"

#include <QVBoxLayout>

#include "edition/flavors.h"
#include "generated/l10n.h"
#include "ui/page/placeholder_view.h"

namespace tavrel {

LiteApp::LiteApp(QWidget* parent) : UnitsScope(kLiteDesignSize, parent) {
    setObjectName(QStringLiteral("LiteApp"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(makePlaceholderView(
        this, [] { return F::productName(); }, [] { return S::current.str_local_game(); },
        QStringLiteral("LiteMainPage")));
}

}  // namespace tavrel
