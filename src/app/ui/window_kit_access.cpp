/*
 * Sends maximize, restore, minimize and drag-move requests to the host's window kit when there is
 * one. Otherwise they go to the Qt top-level window of the given widget, and nothing happens for a
 * null widget.
 */
#include "ui/window_kit_access.h"

#include <QWidget>
#include <QWindow>

#include "engine/engine.h"

namespace tavrel {

const TavrelWindowKitApi* appWindowKit() {
    return static_cast<const TavrelWindowKitApi*>(engine::windowKit());
}

bool windowIsMaximized(const QWidget* w) {
    if (const auto* kit = appWindowKit()) return kit->isMaximized();
    return w && w->window()->isMaximized();
}

void windowToggleMaximize(QWidget* w) {
    const bool maximized = windowIsMaximized(w);
    if (const auto* kit = appWindowKit()) {
        maximized ? kit->restore() : kit->maximize();
    } else if (w) {
        maximized ? w->window()->showNormal() : w->window()->showMaximized();
    }
}

void windowMinimize(QWidget* w) {
    if (const auto* kit = appWindowKit()) {
        kit->minimize();
    } else if (w) {
        w->window()->showMinimized();
    }
}

void windowStartDragMove(QWidget* w) {
    if (const auto* kit = appWindowKit()) {
        kit->startDragMove();
    } else if (w && w->window()->windowHandle()) {
        w->window()->windowHandle()->startSystemMove();
    }
}

}  // namespace tavrel
