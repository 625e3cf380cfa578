#include "ui/app_lifecycle_bridge.h"

#include <QGuiApplication>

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
}  // namespace

void feedAppLifecycle() {
    auto* app = qobject_cast<QGuiApplication*>(QCoreApplication::instance());
    if (!app) return;
    AppLifecycleFeed::instance().report(stateOf(QGuiApplication::applicationState()));
    QObject::connect(
        app, &QGuiApplication::applicationStateChanged, app,
        [](Qt::ApplicationState s) { AppLifecycleFeed::instance().report(stateOf(s)); });
}

}  // namespace tavrel
