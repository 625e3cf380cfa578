/*
 * Fills the widget edge to edge with one placeholder view whose product name and game-section
 * title are read through callbacks, so both come from the current language strings.
 */
#include "ui/page/full/full_placeholder_page.h"

#include <QVBoxLayout>

#include "edition/flavors.h"
#include "generated/l10n.h"
#include "ui/page/placeholder_view.h"

namespace tavrel {

FullPlaceholderPage::FullPlaceholderPage(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("GamePage"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(makePlaceholderView(
        this, [] { return F::productName(); }, [] { return S::current.str_local_game(); },
        QStringLiteral("GameLibraryPage")));
}

}  // namespace tavrel
