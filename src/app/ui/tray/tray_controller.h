#pragma once

#include <QMetaObject>
#include <QString>

#include "ui/tray/tray_facility.h"

namespace tavrel {

// A main page's tray icon and its handlers: registered as listener while it lives (removed
// with the page), the icon with its tooltip and menu, the window found by its title. The
// menu labels follow the language.
class TrayController : public TrayListener {
public:
    TrayController(QString tag, QString windowTitle, TrayFacility& tray = TrayFacility::instance());
    ~TrayController() override;
    TrayController(const TrayController&) = delete;
    TrayController& operator=(const TrayController&) = delete;

    // Icon, tooltip, then the menu.
    void _addTrayIcon();

    void onTrayIconMouseDown() override;
    void onTrayIconRightMouseDown() override;
    void onTrayIconRightMouseUp() override;
    void onTrayMenuItemClick(const TrayMenuItem& item) override;

    static std::vector<TrayMenuItem> menuItems();
    static QString tooltip();  // the display title of both main pages

private:
    void _removeTrayIcon();

    QString _tag;
    QString _windowTitle;
    TrayFacility& _tray;
    QMetaObject::Connection _languageConnection;
    bool _menuSet = false;
};

}  // namespace tavrel
