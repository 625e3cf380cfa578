#pragma once

#include <QString>
#include <functional>
#include <optional>

#include "utils/observable.h"

namespace tavrel {

// The application's state as the window system reports it.
enum class AppLifecycleState { resumed, inactive, hidden, paused };

// The value's name ("resumed").
QString appLifecycleStateName(AppLifecycleState state);

// Where lifecycle changes come from. UI thread only.
class AppLifecycleSource {
public:
    using Listener = std::function<void(AppLifecycleState)>;
    virtual ~AppLifecycleSource() = default;
    // The listener hears every later change until the handle goes.
    [[nodiscard]] virtual Subscription listen(Listener listener) = 0;
};

// The process-wide source. The logic layer has no window system of its own: the UI layer
// reports each change of the application state here.
class AppLifecycleFeed : public AppLifecycleSource {
public:
    static AppLifecycleFeed& instance();

    void report(AppLifecycleState state) { _state = state; }
    std::optional<AppLifecycleState> current() const { return _state.value(); }
    Subscription listen(Listener listener) override;

private:
    Observable<std::optional<AppLifecycleState>> _state;
};

// A lifecycle listener: calls `onStateChanged` for each change while it lives.
class AppLifecycleListener {
public:
    AppLifecycleListener(AppLifecycleSource& source, AppLifecycleSource::Listener onStateChanged);
    // "AppLifecycleListener(3)": the listener's number in this process.
    QString toString() const;

private:
    int _number;
    Subscription _subscription;
};

}  // namespace tavrel
