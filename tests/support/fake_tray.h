/*
 * Records each tray call as a line of text and keeps the last context menu and the registered
 * listeners, so a test can replay menu clicks and icon presses to them.
 */
#pragma once

// The tray for tests: records every call and lets a test raise the icon's events.

#include <QStringList>
#include <algorithm>
#include <vector>

#include "ui/tray/tray_facility.h"

namespace tavrel::test {

class FakeTray : public TrayFacility {
public:
    QStringList calls;
    std::vector<TrayMenuItem> menu;
    std::vector<TrayListener*> listeners;
    bool destroyed = false;

    void setIcon(const QString& path) override { calls << QStringLiteral("setIcon ") + path; }
    void setToolTip(const QString& text) override { calls << QStringLiteral("setToolTip ") + text; }
    void setContextMenu(std::vector<TrayMenuItem> items) override {
        calls << QStringLiteral("setContextMenu");
        menu = std::move(items);
    }
    void popUpContextMenu() override { calls << QStringLiteral("popUpContextMenu"); }
    void destroy() override {
        calls << QStringLiteral("destroy");
        destroyed = true;
    }
    void addListener(TrayListener* l) override { listeners.push_back(l); }
    // Erases every registration of this listener, not only the first.
    void removeListener(TrayListener* l) override { std::erase(listeners, l); }

    void clickMenu(const QString& key) {
        for (const auto& item : menu) {
            if (item.key != key) continue;
            // Iterates a copy so a listener may add or remove listeners inside its callback; every
            // menu item whose key matches fires, so a duplicate key clicks twice.
            const auto copy = listeners;
            for (auto* l : copy) l->onTrayMenuItemClick(item);
        }
    }
    void mouseDown() {
        const auto copy = listeners;
        for (auto* l : copy) l->onTrayIconMouseDown();
    }
};

}  // namespace tavrel::test
