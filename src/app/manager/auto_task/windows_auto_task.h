#pragma once

#include <QCoroTask>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>

#include "manager/auto_task/app_lifecycle.h"
#include "manager/auto_task/connectivity.h"
#include "manager/base_async_mgr.h"
#include "utils/observable.h"
#include "utils/struct/ota_info.h"

namespace tavrel {

// The module the periodic update check asks about: the full or the Lite application.
inline ModuleType mainModuleFor(bool fullEdition) {
    return fullEdition ? ModuleType::tavrel : ModuleType::tavrelLite;
}

// The periodic task: one period after its initialisation, and every period from then on, it
// rescans the installed games, lets the mod repository refresh an old catalogue and checks
// the main module for an update. UI thread only.
class WindowsAutoTask : public BaseAsyncMgr {
public:
    // Arms one one-shot timer that calls `fire` after `delay`.
    using ArmTimer =
        std::function<void(std::chrono::milliseconds delay, std::function<void()> fire)>;

    struct Deps {
        ArmTimer armTimer;                 // a QTimer when empty
        std::function<bool()> productEnv;  // asked once, at the first use of the period
        BaseAsyncMgr* localAppsRepo = nullptr;
        std::function<QCoro::Task<bool>()> loadingAll;
        BaseAsyncMgr* modRepo = nullptr;
        std::function<QCoro::Task<>()> autoCheckAndUpdateMods;
        BaseAsyncMgr* ota = nullptr;
        std::function<QCoro::Task<>(ModuleType)> checkOta;
        std::function<ModuleType()> mainModule;  // of the running edition
        std::shared_ptr<ConnectivitySource> connectivity;
        AppLifecycleSource* lifecycle = nullptr;
        // Awaited before the connectivity is first asked and listened to; none: at once.
        std::function<QCoro::Task<>()> untilFirstContent;
    };

    static WindowsAutoTask& getInstance();
    static Deps productionDeps();
    explicit WindowsAutoTask(Deps deps);

    QString className() const override { return QStringLiteral("WindowsAutoTask"); }

    std::unique_ptr<AppLifecycleListener> _lifecycleListener;
    bool _networkConnected = false;
    // True while a run is under way (the game screens show a rescan).
    Observable<bool> autoLoading{false};

protected:
    QCoro::Task<> initInternal() override;

private:
    // The timer period: a day in production and beta, 5 minutes in the test environment.
    std::chrono::seconds _updateDuration();

    void _scheduleTimer();
    void _onDurationTime();
    QCoro::Task<> _update();
    void _initNetworkChangeListener();
    void _onNetworkFirstConnect();
    void _initAppLifeCycle();
    void _onStateChanged(AppLifecycleState state);

    void _handleConnectivity(const std::vector<ConnectivityKind>& kinds);
    static QCoro::Task<> _watchNetwork(WindowsAutoTask* task, std::weak_ptr<int> alive,
                                       std::function<QCoro::Task<>()> untilFirstContent,
                                       std::shared_ptr<ConnectivitySource> source);
    static QCoro::Task<> _checkOtaWhenReady(BaseAsyncMgr* ota,
                                            std::function<QCoro::Task<>(ModuleType)> checkOta,
                                            ModuleType module);

    Deps _deps;
    std::optional<std::chrono::seconds> _duration;
    int _runningUpdates = 0;
    Subscription _connectivitySubscription;
    std::shared_ptr<int> _alive = std::make_shared<int>(0);
};

}  // namespace tavrel
