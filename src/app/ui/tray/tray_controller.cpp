#include "ui/tray/tray_controller.h"

#include "edition/flavors.h"
#include "generated/l10n.h"
#include "manager/locale/intl.h"
#include "utils/async/async.h"
#include "utils/log/xlog.h"
#include "utils/windows_api.h"

namespace tavrel {

TrayController::TrayController(QString tag, QString windowTitle, TrayFacility& tray)
    : _tag(std::move(tag)), _windowTitle(std::move(windowTitle)), _tray(tray) {
    _tray.addListener(this);
    // Labels set once would stay in the language they were set in.
    _languageConnection =
        QObject::connect(&intl::LocalizationNotifier::instance(),
                         &intl::LocalizationNotifier::localeLoaded, [this](const QString&) {
                             if (_menuSet) _tray.setContextMenu(menuItems());
                         });
}

TrayController::~TrayController() {
    QObject::disconnect(_languageConnection);
    _tray.removeListener(this);
}

QString TrayController::tooltip() { return F::productName(); }

std::vector<TrayMenuItem> TrayController::menuItems() {
    return {{QStringLiteral("open"), S::current.str_open()},
            {QStringLiteral("exit"), S::current.str_exit()}};
}

void TrayController::_addTrayIcon() {
    _tray.setIcon(F::trayIconPath());
    _tray.setToolTip(tooltip());
    _tray.setContextMenu(menuItems());
    _menuSet = true;
}

void TrayController::_removeTrayIcon() { _tray.destroy(); }

void TrayController::onTrayIconMouseDown() {
    TdLog::d(_tag, QStringLiteral("onTrayIconMouseDown"));
    WindowsAPI::restoreWindowByTitle(_windowTitle);
}

void TrayController::onTrayIconRightMouseDown() {
    TdLog::d(_tag, QStringLiteral("onTrayIconRightMouseDown"));
    _tray.popUpContextMenu();
}

void TrayController::onTrayIconRightMouseUp() {
    TdLog::d(_tag, QStringLiteral("onTrayIconRightMouseUp"));
}

void TrayController::onTrayMenuItemClick(const TrayMenuItem& item) {
    TdLog::d(_tag,
             QStringLiteral("onTrayMenuItemClick ") + item.key + QLatin1Char(' ') + item.label);
    if (item.key == QLatin1String("exit")) {
        // The icon goes before the process ends, so no ghost icon stays behind. Preference
        // writes are done when their setter returns (the store writes at once), so none is
        // in flight here.
        _removeTrayIcon();
        fireAndForget(WindowsAPI::exitApplication(), _tag);
    } else if (item.key == QLatin1String("open")) {
        WindowsAPI::restoreWindowByTitle(_windowTitle);
    }
}

}  // namespace tavrel
