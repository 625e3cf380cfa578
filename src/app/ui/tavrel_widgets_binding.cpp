#include "ui/tavrel_widgets_binding.h"

#include <QApplication>
#include <QPalette>
#include <QStyleFactory>

#include "ui/theme/app_fonts.h"

namespace tavrel {

namespace {
// Fusion with a dark palette stands for the toolkit theme of the seed colour 0xFF673AB7:
// it only supplies defaults; the screens paint with the brand theme's colours and styles.
void applyDefaultLook(QApplication* app) {
    if (!app) return;
    if (auto* fusion = QStyleFactory::create(QStringLiteral("Fusion"))) app->setStyle(fusion);
    QPalette pal;
    const QColor window(0x1C, 0x1B, 0x1F), text(0xE6, 0xE1, 0xE5), seed(0x67, 0x3A, 0xB7);
    pal.setColor(QPalette::Window, window);
    pal.setColor(QPalette::WindowText, text);
    pal.setColor(QPalette::Base, QColor(0x14, 0x13, 0x18));
    pal.setColor(QPalette::AlternateBase, window);
    pal.setColor(QPalette::Text, text);
    pal.setColor(QPalette::Button, window);
    pal.setColor(QPalette::ButtonText, text);
    pal.setColor(QPalette::Highlight, seed);
    pal.setColor(QPalette::HighlightedText, Qt::white);
    pal.setColor(QPalette::ToolTipBase, window);
    pal.setColor(QPalette::ToolTipText, text);
    pal.setColor(QPalette::PlaceholderText, QColor(0x93, 0x8F, 0x99));
    app->setPalette(pal);
}
}  // namespace

TavrelWidgetsBinding::TavrelWidgetsBinding()
    : _app(qobject_cast<QApplication*>(QCoreApplication::instance())) {
    applyDefaultLook(_app);
    registerAppFonts();
}

TavrelWidgetsBinding& TavrelWidgetsBinding::ensureInitialized() {
    static auto* binding = new TavrelWidgetsBinding();  // never destroyed
    return *binding;
}

}  // namespace tavrel
