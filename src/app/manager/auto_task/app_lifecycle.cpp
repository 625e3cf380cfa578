/*
 * Names lifecycle states, keeps the process-wide feed that the UI layer reports into, and numbers
 * each listener that subscribes to a source. The feed stores the latest state in an observable
 * optional. Its listen drops the empty value the feed holds before its first report. An
 * AppLifecycleListener keeps its subscription for exactly as long as it lives.
 */
#include "manager/auto_task/app_lifecycle.h"

namespace tavrel {

QString appLifecycleStateName(AppLifecycleState state) {
    switch (state) {
    case AppLifecycleState::resumed:
        return QStringLiteral("resumed");
    case AppLifecycleState::inactive:
        return QStringLiteral("inactive");
    case AppLifecycleState::hidden:
        return QStringLiteral("hidden");
    case AppLifecycleState::paused:
        return QStringLiteral("paused");
    }
    // Reached only for a value outside the four enumerators, and gives a null QString.
    return QString();
}

AppLifecycleFeed& AppLifecycleFeed::instance() {
    static auto* feed = new AppLifecycleFeed();  // never destroyed
    return *feed;
}

Subscription AppLifecycleFeed::listen(Listener listener) {
    return _state.listen([listener = std::move(listener)](const auto& state) {
        // Skips the empty optional the feed holds before the first report, so listeners see only
        // real states.
        if (state) listener(*state);
    });
}

namespace {
int nextListenerNumber() {
    static int number = 0;
    // Shared by all listeners and counted up from 1 in creation order: the first listener gets 1,
    // the third gets 3.
    return ++number;
}
}  // namespace

AppLifecycleListener::AppLifecycleListener(AppLifecycleSource& source,
                                           AppLifecycleSource::Listener onStateChanged)
    : _number(nextListenerNumber()), _subscription(source.listen(std::move(onStateChanged))) {}

QString AppLifecycleListener::toString() const {
    return QStringLiteral("AppLifecycleListener(") + QString::number(_number) + u')';
}

}  // namespace tavrel
