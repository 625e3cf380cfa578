#pragma once

#include <QCoroTask>
#include <QString>
#include <functional>
#include <memory>
#include <vector>

#include "utils/observable.h"

namespace tavrel {

// How the machine is connected; `none` stands for no connection at all.
enum class ConnectivityKind { bluetooth, wifi, ethernet, mobile, none, vpn, other };

// The value's name ("ethernet").
QString connectivityKindName(ConnectivityKind kind);

// The machine's connectivity: the current kinds once, then every change. UI thread only.
class ConnectivitySource {
public:
    using Listener = std::function<void(const std::vector<ConnectivityKind>&)>;
    virtual ~ConnectivitySource() = default;
    virtual QCoro::Task<std::vector<ConnectivityKind>> checkConnectivity() = 0;
    // The listener stays until the handle goes.
    [[nodiscard]] virtual Subscription onConnectivityChanged(Listener listener) = 0;
};

// The system's network information. When no backend of it loads, it reports one connected
// kind (`other`) and no changes.
std::shared_ptr<ConnectivitySource> systemConnectivity();

}  // namespace tavrel
