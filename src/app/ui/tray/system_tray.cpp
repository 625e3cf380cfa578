#include "ui/tray/system_tray.h"

#include <QCoroFuture>
#include <QCursor>
#include <QGuiApplication>
#include <QIcon>
#include <QImageReader>
#include <QPixmap>
#include <vector>

#include "manager/first_frame_gate.h"
#include "ui/theme/assets.h"
#include "utils/async/async.h"
#include "utils/async/compute.h"
#include "utils/log/xlog.h"

namespace tavrel {

namespace {
TrayFacility*& testInstance() {
    static TrayFacility* facility = nullptr;
    return facility;
}
// Every picture of an icon file (one per size), as an icon made from the file holds them;
// at most 32, each within the image reader's allocation limit. Any thread.
std::vector<QImage> readIconPictures(const QString& file) {
    constexpr int kMostPictures = 32;
    std::vector<QImage> pictures;
    QImageReader reader(file);
    for (int i = 0; i < kMostPictures; ++i) {
        QImage picture = reader.read();
        if (picture.isNull()) break;
        pictures.push_back(std::move(picture));
        if (!reader.jumpToNextImage()) break;
    }
    return pictures;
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
    // The read under way takes the last path asked for when it ends.
    if (_iconPending) return;
    _iconPending = true;
    fireAndForget(readIcon(), QStringLiteral("Tray"));
}

QCoro::Task<> SystemTray::readIcon() {
    QPointer<SystemTray> self(this);
    // The tray is no part of the first page, so its icon comes after that page's frame.
    co_await FirstFrameGate::instance().wait(FirstFrameGate::kLongestWait);
    if (!self) co_return;
    // The icon file holds every size of the program's icon, and its largest picture is read
    // through the path that asks every image plug-in of the system (each one loaded): several
    // milliseconds, off the UI thread.
    QString asked;
    std::vector<QImage> images;
    do {
        asked = _iconPath;
        images = co_await backgroundPool().run(&readIconPictures, Assets::path(asked));
        if (!self) co_return;
    } while (asked != _iconPath);
    _iconPending = false;
    QIcon icon;
    for (QImage& image : images) icon.addPixmap(QPixmap::fromImage(std::move(image)));
    _icon.setIcon(icon);
    // The program's icon is the windows' icon too (the taskbar's, _NET_WM_ICON on X11): on
    // Windows the host's window class carries it from the executable, elsewhere every
    // window without an icon of its own takes the application's.
    if (!icon.isNull()) QGuiApplication::setWindowIcon(icon);
    if (_available && !_destroyed) _icon.show();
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
