#pragma once

#include <QCoroTask>
#include <QMenu>
#include <QPointer>
#include <QSystemTrayIcon>

#include "ui/tray/tray_facility.h"

namespace tavrel {

// The tray over QSystemTrayIcon. The menu is not attached to the icon: a left press is the
// icon's mouse down, a right press its right mouse down, and the menu pops up (never a
// nested loop) when a listener asks. Without a system tray one line is logged and nothing
// shows; a hidden window then comes back by starting the app again.
class SystemTray : public QObject, public TrayFacility {
    Q_OBJECT
public:
    SystemTray();
    ~SystemTray() override;

    void setIcon(const QString& assetPath) override;
    void setToolTip(const QString& text) override;
    void setContextMenu(std::vector<TrayMenuItem> items) override;
    void popUpContextMenu() override;
    void destroy() override;
    void addListener(TrayListener* listener) override;
    void removeListener(TrayListener* listener) override;

    QSystemTrayIcon* icon() { return &_icon; }
    QMenu* menu() { return _menu; }

private:
    void onActivated(QSystemTrayIcon::ActivationReason reason);
    QCoro::Task<> readIcon();
    template <typename F>
    void each(F f);

    QSystemTrayIcon _icon;
    QPointer<QMenu> _menu;
    std::vector<TrayMenuItem> _items;
    std::vector<TrayListener*> _listeners;
    int _nextId = 1;
    bool _available;
    bool _destroyed = false;
    QString _iconPath;
    bool _iconPending = false;
};

}  // namespace tavrel
