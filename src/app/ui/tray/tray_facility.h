#pragma once

#include <QString>
#include <vector>

namespace tavrel {

struct TrayMenuItem {
    QString key;    // "open", "exit"
    QString label;  // in the current language
    QString type = QStringLiteral("normal");
    bool disabled = false;
    int id = 0;  // given by the facility
};

// What a main page hears from the tray icon.
class TrayListener {
public:
    virtual ~TrayListener() = default;
    virtual void onTrayIconMouseDown() = 0;
    virtual void onTrayIconRightMouseDown() = 0;
    virtual void onTrayIconRightMouseUp() = 0;
    virtual void onTrayMenuItemClick(const TrayMenuItem& item) = 0;
};

// The notification-area icon of the process: one icon with a tooltip and a context menu.
class TrayFacility {
public:
    virtual ~TrayFacility() = default;
    virtual void setIcon(const QString& assetPath) = 0;
    virtual void setToolTip(const QString& text) = 0;
    virtual void setContextMenu(std::vector<TrayMenuItem> items) = 0;
    virtual void popUpContextMenu() = 0;
    // Takes the icon off the notification area at once.
    virtual void destroy() = 0;
    virtual void addListener(TrayListener* listener) = 0;
    virtual void removeListener(TrayListener* listener) = 0;

    // The process's facility (the system tray one unless a test put its own in).
    static TrayFacility& instance();
    static void setInstanceForTesting(TrayFacility* facility);
};

}  // namespace tavrel
