#pragma once

#include <QString>

namespace tavrel {

// The navigators' observer. A desktop has no navigation gesture, so the two gesture lines
// are written only when a caller reports one; every other notification does nothing.
class TavrelRouteObserver {
public:
    static constexpr const char* kTag = "MyRouteObserver";
    virtual ~TavrelRouteObserver() = default;
    void didStartUserGesture(const QString& route, const QString& previousRoute);
    void didStopUserGesture();
    virtual void didPush(const QString& route, const QString& previousRoute);
    virtual void didPop(const QString& route, const QString& previousRoute);
};

// The one observer of every navigator.
extern TavrelRouteObserver routeObserver;

}  // namespace tavrel
