/*
 * Root widget that fixes the unit factor for everything under it and holds one router shell at a
 * time.
 */
#include "ui/page/full/full_app.h"

#include <QVBoxLayout>

namespace tavrel {

FullApp::FullApp(QWidget* parent) : UnitsScope(kFactor, parent) {
    setObjectName(QStringLiteral("FullApp"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
}

void FullApp::setShell(QWidget* shell) {
    // Setting the same shell does nothing; an old shell is removed at once and deleted later, and
    // null only clears.
    if (_shell == shell) return;
    if (_shell) {
        layout()->removeWidget(_shell);
        _shell->deleteLater();
    }
    _shell = shell;
    if (shell) {
        shell->setParent(this);
        layout()->addWidget(shell);
    }
}

}  // namespace tavrel
