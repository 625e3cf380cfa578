#include "ui/app_lifecycle_bridge.h"

#include <QApplication>
#include <QEvent>
#include <QWidget>

#include "manager/auto_task/app_lifecycle.h"

namespace tavrel {

namespace {
AppLifecycleState stateOf(Qt::ApplicationState state) {
    switch (state) {
    case Qt::ApplicationActive:
        return AppLifecycleState::resumed;
    case Qt::ApplicationInactive:
        return AppLifecycleState::inactive;
    case Qt::ApplicationHidden:
        return AppLifecycleState::hidden;
    case Qt::ApplicationSuspended:
        return AppLifecycleState::paused;
    }
    return AppLifecycleState::inactive;
}

// Every shown window minimised: the desktop's way of going to the background, which Qt
// reports only as an inactive application.
bool allMinimised() {
    bool anyShown = false;
    for (const QWidget* w : QApplication::topLevelWidgets()) {
        if (!w->isVisible()) continue;
        anyShown = true;
        if (!(w->windowState() & Qt::WindowMinimized)) return false;
    }
    return anyShown;
}

// Reports the application's state, with minimised windows as hidden and then paused.
class LifecycleWatch final : public QObject {
public:
    using QObject::QObject;

    void report() {
        auto& feed = AppLifecycleFeed::instance();
        if (allMinimised()) {
            feed.report(AppLifecycleState::hidden);
            feed.report(AppLifecycleState::paused);
            return;
        }
        feed.report(stateOf(QGuiApplication::applicationState()));
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::WindowStateChange && watched->isWidgetType() &&
            static_cast<QWidget*>(watched)->isWindow())
            report();
        return false;
    }
};
}  // namespace

void feedAppLifecycle() {
    auto* app = qobject_cast<QApplication*>(QCoreApplication::instance());
    if (!app) return;
    auto* watch = new LifecycleWatch(app);  // lives as long as the application
    watch->report();
    app->installEventFilter(watch);
    QObject::connect(app, &QGuiApplication::applicationStateChanged, watch,
                     [watch](Qt::ApplicationState) { watch->report(); });
}

}  // namespace tavrel
