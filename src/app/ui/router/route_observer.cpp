/*
 * Defines the observer instance the navigators share. The gesture notifications write a debug
 * line, while the virtual push and pop hooks do nothing unless a subclass overrides them.
 */
#include "ui/router/route_observer.h"

#include "utils/log/xlog.h"

namespace tavrel {

TavrelRouteObserver routeObserver;

void TavrelRouteObserver::didStartUserGesture(const QString& route, const QString& previousRoute) {
    TdLog::d(QString::fromLatin1(kTag), QStringLiteral("didStartUserGesture route: ") + route +
                                            QStringLiteral(",previousRoute:") + previousRoute);
}

void TavrelRouteObserver::didStopUserGesture() {
    TdLog::d(QString::fromLatin1(kTag), QStringLiteral("didStopUserGesture"));
}

void TavrelRouteObserver::didPush(const QString&, const QString&) {}
void TavrelRouteObserver::didPop(const QString&, const QString&) {}

}  // namespace tavrel
