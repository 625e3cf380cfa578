/*
 * Maps Qt's network information backend onto the program's connectivity kinds. SystemConnectivity
 * loads the default backend once, on first use. The one-off check and each change notification
 * both read reachability first and the transport medium second. A change listener is a pair of Qt
 * connections whose receiver is a private context object, and dropping the subscription deletes
 * that object, which cuts both connections.
 */
#include "manager/auto_task/connectivity.h"

#include <QNetworkInformation>
#include <QObject>

namespace tavrel {

QString connectivityKindName(ConnectivityKind kind) {
    switch (kind) {
    case ConnectivityKind::bluetooth:
        return QStringLiteral("bluetooth");
    case ConnectivityKind::wifi:
        return QStringLiteral("wifi");
    case ConnectivityKind::ethernet:
        return QStringLiteral("ethernet");
    case ConnectivityKind::mobile:
        return QStringLiteral("mobile");
    case ConnectivityKind::none:
        return QStringLiteral("none");
    case ConnectivityKind::vpn:
        return QStringLiteral("vpn");
    case ConnectivityKind::other:
        return QStringLiteral("other");
    }
    // Reached only for a value outside the enumerators, and falls back to the same name as other.
    return QStringLiteral("other");
}

namespace {

class SystemConnectivity : public ConnectivitySource {
public:
    // Answers from the backend's current state without ever suspending.
    QCoro::Task<std::vector<ConnectivityKind>> checkConnectivity() override { co_return kinds(); }

    Subscription onConnectivityChanged(Listener listener) override {
        QNetworkInformation* info = information();
        // With no backend the subscription is empty, so no change is ever reported.
        if (!info) return {};
        // The connections end when this context is deleted, and only the returned subscription
        // deletes it.
        auto* context = new QObject();
        const auto tell = [listener = std::move(listener)] { listener(kinds()); };
        QObject::connect(info, &QNetworkInformation::reachabilityChanged, context, tell);
        QObject::connect(info, &QNetworkInformation::transportMediumChanged, context, tell);
        // deleteLater defers the deletion to the event loop, so releasing the subscription from
        // inside a notification does not delete the receiver in mid-call.
        return Subscription([context] { context->deleteLater(); });
    }

private:
    static QNetworkInformation* information() {
        // A function-local static, so the load is tried once per process and a failed load is
        // never retried.
        static const bool loaded = QNetworkInformation::loadDefaultBackend();
        return loaded ? QNetworkInformation::instance() : nullptr;
    }

    static std::vector<ConnectivityKind> kinds() {
        QNetworkInformation* info = information();
        if (!info) return {ConnectivityKind::other};
        // Reachability is checked before the medium, so a WiFi machine that is disconnected
        // reports none, not wifi.
        if (info->reachability() == QNetworkInformation::Reachability::Disconnected)
            return {ConnectivityKind::none};
        switch (info->transportMedium()) {
        case QNetworkInformation::TransportMedium::Ethernet:
            return {ConnectivityKind::ethernet};
        case QNetworkInformation::TransportMedium::WiFi:
            return {ConnectivityKind::wifi};
        case QNetworkInformation::TransportMedium::Cellular:
            return {ConnectivityKind::mobile};
        case QNetworkInformation::TransportMedium::Bluetooth:
            return {ConnectivityKind::bluetooth};
        case QNetworkInformation::TransportMedium::Unknown:
            // An unknown medium leaves the switch and ends up as other.
            break;
        }
        return {ConnectivityKind::other};
    }
};

}  // namespace

std::shared_ptr<ConnectivitySource> systemConnectivity() {
    // Each call makes a new source, but all of them read the one backend loaded by information().
    return std::make_shared<SystemConnectivity>();
}

}  // namespace tavrel
