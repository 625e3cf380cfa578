#include "ui/tray/system_tray.h"

#include <QCursor>
#include <QIcon>

#include "manager/first_frame_gate.h"
#include "ui/theme/assets.h"
#include "utils/async.h"
#include "utils/log/xlog.h"

namespace tavrel {

namespace {
TrayFacility*& testInstance() {
    static TrayFacility* facility = nullptr;
    return facility;
}
}  // namespace

TrayFacility& TrayFacility::instance() {
    if (testInstance()) return *testInstance();
    static auto* tray = new SystemTray;  // lives as long as the process
    return *tray;
}

void TrayFacility::setInstanceForTesting(TrayFacility* facility) { testInstance() = facility; }

SystemTray::SystemTray() : _available(QSystemTrayIcon::isSystemTrayAvailable()) {
    if (!_available) {
        TdLog::w(QStringLiteral("Tray"),
                 QStringLiteral("no system tray here: no icon is shown; start the app again to "
                                "bring a hidden window back"));
    }
    connect(&_icon, &QSystemTrayIcon::activated, this, &SystemTray::onActivated);
}

SystemTray::~SystemTray() { delete _menu; }

template <typename F>
void SystemTray::each(F f) {
    const auto listeners = _listeners;  // a listener may remove itself
    for (auto* l : listeners) {
        if (std::find(_listeners.begin(), _listeners.end(), l) != _listeners.end()) f(l);
    }
}

void SystemTray::setIcon(const QString& assetPath) {
    _iconPath = assetPath;
    // The icon file holds every size of the program's icon, and reading its largest picture
    // loads every image plug-in of the system. The tray is no part of the first page, so its
    // icon comes after that page's frame.
    if (FirstFrameGate::instance().isOpen()) {
        applyIcon();
        return;
    }
    if (_iconPending) return;
    _iconPending = true;
    fireAndForget(applyIconAfterFirstFrame(), QStringLiteral("Tray"));
}

void SystemTray::applyIcon() {
    _icon.setIcon(QIcon(Assets::path(_iconPath)));
    if (_available && !_destroyed) _icon.show();
}

QCoro::Task<> SystemTray::applyIconAfterFirstFrame() {
    QPointer<SystemTray> self(this);
    co_await FirstFrameGate::instance().wait(FirstFrameGate::kLongestWait);
    if (!self) co_return;
    _iconPending = false;
    applyIcon();
}

void SystemTray::setToolTip(const QString& text) { _icon.setToolTip(text); }

void SystemTray::setContextMenu(std::vector<TrayMenuItem> items) {
    for (auto& item : items) item.id = _nextId++;
    _items = std::move(items);
    if (!_menu) _menu = new QMenu;
    _menu->clear();
    for (const auto& item : _items) {
        QAction* action = _menu->addAction(item.label);
        action->setEnabled(!item.disabled);
        const TrayMenuItem copy = item;
        connect(action, &QAction::triggered, this,
                [this, copy] { each([&](TrayListener* l) { l->onTrayMenuItemClick(copy); }); });
    }
}

void SystemTray::popUpContextMenu() {
    if (_menu && !_destroyed) _menu->popup(QCursor::pos());
}

void SystemTray::destroy() {
    _destroyed = true;
    _icon.hide();
}

void SystemTray::addListener(TrayListener* listener) {
    if (std::find(_listeners.begin(), _listeners.end(), listener) == _listeners.end()) {
        _listeners.push_back(listener);
    }
}

void SystemTray::removeListener(TrayListener* listener) { std::erase(_listeners, listener); }

void SystemTray::onActivated(QSystemTrayIcon::ActivationReason reason) {
    switch (reason) {
    case QSystemTrayIcon::Trigger:
        each([](TrayListener* l) { l->onTrayIconMouseDown(); });
        break;
    case QSystemTrayIcon::Context:
        each([](TrayListener* l) { l->onTrayIconRightMouseDown(); });
        // The right button's release is not reported separately by the system icon.
        each([](TrayListener* l) { l->onTrayIconRightMouseUp(); });
        break;
    default:
        break;
    }
}

}  // namespace tavrel
