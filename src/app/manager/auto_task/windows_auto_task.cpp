/*
 * Runs the periodic update task. A one-shot timer rearms itself each period, and each firing
 * starts an update run. The run waits on the local apps, mod and OTA managers in turn, then starts
 * an OTA check without awaiting it. Initialisation also subscribes to lifecycle changes and, after
 * the first-content wait, to connectivity, recording whether the network has ever been connected.
 * Every dependency comes through Deps and an empty one is skipped. Callbacks and coroutines hold
 * weak pointers to _alive, whose only owner is the task, and stop once it expires.
 */
#include "manager/auto_task/windows_auto_task.h"

#include <QCoreApplication>
#include <QStringList>
#include <QTimer>
#include <algorithm>

#include "edition/dimension.h"
#include "manager/business/environment.h"
#include "manager/first_frame_gate.h"
#include "manager/local_apps/local_apps_repo.h"
#include "manager/mod/windows_3d_mod_repo.h"
#include "manager/ota/tavrel_ota.h"
#include "utils/async/async.h"
#include "utils/log/xlog.h"

namespace tavrel {

namespace {

const QString kTag = QStringLiteral("WindowsAutoTask");

void armQtTimer(std::chrono::milliseconds delay, std::function<void()> fire) {
    // The application object is the timer's context, and PreciseTimer asks Qt to keep the long
    // period to the millisecond.
    QTimer::singleShot(delay, Qt::PreciseTimer, QCoreApplication::instance(), std::move(fire));
}

}  // namespace

WindowsAutoTask& WindowsAutoTask::getInstance() {
    static auto* instance = new WindowsAutoTask(productionDeps());  // never destroyed
    return *instance;
}

WindowsAutoTask::Deps WindowsAutoTask::productionDeps() {
    Deps d;
    d.armTimer = armQtTimer;
    d.productEnv = [] { return Environment::isProductEnv(); };
    d.localAppsRepo = &LocalAppsRepo::getInstance();
    d.loadingAll = [] { return LocalAppsRepo::getInstance().loadingAll(); };
    d.modRepo = &Windows3DModRepo::getInstance();
    d.autoCheckAndUpdateMods = [] {
        return Windows3DModRepo::getInstance().autoCheckAndUpdateMods();
    };
    d.ota = &TavrelOta::getInstance();
    d.checkOta = [](ModuleType type) { return TavrelOta::getInstance().checkOta(type); };
    // Called at each run, so the edition is read when the check starts.
    d.mainModule = [] { return mainModuleFor(Dimension::getInstance().isFullEdition()); };
    d.connectivity = systemConnectivity();
    d.lifecycle = &AppLifecycleFeed::instance();
    // The system's network watch loads a back-end (about 10 ms on the UI thread) that the
    // first page and its content do not need; it came between the catalogue and the page's
    // list.
    d.untilFirstContent = [] {
        return FirstFrameGate::firstContent().wait(FirstFrameGate::kLongestContentWait);
    };
    return d;
}

WindowsAutoTask::WindowsAutoTask(Deps deps) : _deps(std::move(deps)) {
    // Calling an empty std::function would throw std::bad_function_call at the first schedule, so
    // the Qt timer fills in.
    if (!_deps.armTimer) _deps.armTimer = armQtTimer;
}

std::chrono::seconds WindowsAutoTask::_updateDuration() {
    if (!_duration) {
        // Cached in _duration, so productEnv is asked once. With no productEnv the production
        // period is used. Example: true gives 86400 s (one day); false gives 300 s (five minutes).
        const bool product = _deps.productEnv ? _deps.productEnv() : true;
        _duration = std::chrono::seconds(product ? 86'400 : 300);
    }
    return *_duration;
}

QCoro::Task<> WindowsAutoTask::initInternal() {
    // The timer is armed rather than a run started, so the first run comes one period after
    // initialisation.
    _scheduleTimer();
    _initAppLifeCycle();
    _initNetworkChangeListener();
    co_return;
}

void WindowsAutoTask::_scheduleTimer() {
    TdLog::d(kTag, QStringLiteral("_scheduleTimer"));
    std::weak_ptr<int> alive = _alive;
    // Only a weak pointer guards this, so a timer that fires after the task is gone does nothing.
    _deps.armTimer(_updateDuration(), [this, alive] {
        if (!alive.expired()) _onDurationTime();
    });
}

void WindowsAutoTask::_onDurationTime() {
    TdLog::d(kTag, QStringLiteral("_onDurationTime"));
    // The run is not awaited and the next timer is armed at once, so a run longer than the period
    // overlaps the next one.
    fireAndForget(_update(), kTag);
    _scheduleTimer();
}

QCoro::Task<> WindowsAutoTask::_update() {
    TdLog::d(kTag, QStringLiteral("_update"));
    // Cleared when the last overlapping run ends, however it ends.
    ++_runningUpdates;
    autoLoading = true;
    // A guard destroyed however the coroutine ends (finishing, returning early or throwing). It
    // lowers the count and clears autoLoading only when the last overlapping run ends. Example:
    // runs A and B overlap; A ending takes the count from 2 to 1 and the flag stays true; B ending
    // takes it to 0 and clears it.
    struct Running {
        WindowsAutoTask* task;
        std::weak_ptr<int> alive;
        ~Running() {
            // Once the task is gone its members are not touched at all.
            if (alive.expired()) return;
            if (--task->_runningUpdates > 0) return;
            // A destructor is implicitly noexcept, so a listener's exception escaping it would
            // terminate the program.
            try {
                task->autoLoading = false;
            } catch (...) {
                TdLog::w(kTag, QStringLiteral("autoLoading listener failed"));
            }
        }
    } running{this, _alive};

    std::weak_ptr<int> alive = _alive;
    if (_deps.localAppsRepo) co_await _deps.localAppsRepo->waitForDataReady();
    // Checked after every await, since the task may have been destroyed while suspended and each
    // later step uses members.
    if (alive.expired()) co_return;
    // Only the completion matters; the result is dropped.
    if (_deps.loadingAll) (void)co_await _deps.loadingAll();
    if (alive.expired()) co_return;
    if (_deps.modRepo) co_await _deps.modRepo->waitForDataReady();
    if (alive.expired()) co_return;
    if (_deps.autoCheckAndUpdateMods) co_await _deps.autoCheckAndUpdateMods();
    if (alive.expired()) co_return;
    if (_deps.ota && _deps.checkOta) {
        const ModuleType module = _deps.mainModule ? _deps.mainModule() : ModuleType::tavrel;
        // Started without awaiting, so the run and autoLoading end before the check does. The
        // check gets copies of the dependencies rather than this.
        fireAndForget(_checkOtaWhenReady(_deps.ota, _deps.checkOta, module), kTag);
    }
}

QCoro::Task<> WindowsAutoTask::_checkOtaWhenReady(BaseAsyncMgr* ota,
                                                  std::function<QCoro::Task<>(ModuleType)> checkOta,
                                                  ModuleType module) {
    // dataReady is set even when the OTA manager's initialisation failed, so the check still runs
    // then.
    co_await ota->waitForDataReady();
    co_await checkOta(module);
}

void WindowsAutoTask::_initNetworkChangeListener() {
    TdLog::d(kTag, QStringLiteral("_initNetworkChangeListener"));
    if (!_deps.connectivity) return;
    // _watchNetwork is static and takes copies, so while it waits it touches task only after
    // checking alive.
    fireAndForget(_watchNetwork(this, _alive, _deps.untilFirstContent, _deps.connectivity), kTag);
}

QCoro::Task<> WindowsAutoTask::_watchNetwork(WindowsAutoTask* task, std::weak_ptr<int> alive,
                                             std::function<QCoro::Task<>()> untilFirstContent,
                                             std::shared_ptr<ConnectivitySource> source) {
    if (untilFirstContent) {
        co_await untilFirstContent();
        if (alive.expired()) co_return;
    }
    // Listened to before the first answer, so no change between the two is missed.
    task->_connectivitySubscription =
        source->onConnectivityChanged([task, alive](const std::vector<ConnectivityKind>& kinds) {
            if (alive.expired()) return;
            for (ConnectivityKind k : kinds)
                TdLog::d(kTag, QStringLiteral("onConnectivityChanged ") + connectivityKindName(k));
            task->_handleConnectivity(kinds);
        });
    // Both this answer and the listener go through _handleConnectivity, which acts only once, so a
    // change and the check reporting the same state do not fire twice.
    const std::vector<ConnectivityKind> kinds = co_await source->checkConnectivity();
    if (alive.expired()) co_return;
    for (ConnectivityKind k : kinds)
        TdLog::d(kTag, QStringLiteral("checkConnectivity ") + connectivityKindName(k));
    task->_handleConnectivity(kinds);
}

void WindowsAutoTask::_handleConnectivity(const std::vector<ConnectivityKind>& kinds) {
    // Connected means no none in the list, so an empty list counts as connected. Example: {wifi}
    // and {other} are connected, {none} is not.
    const bool connected =
        std::find(kinds.begin(), kinds.end(), ConnectivityKind::none) == kinds.end();
    // _networkConnected is never set back to false, so after a later disconnection, reconnecting
    // does nothing.
    if (connected && !_networkConnected) {
        _networkConnected = true;
        _onNetworkFirstConnect();
    }
}

void WindowsAutoTask::_onNetworkFirstConnect() {
    TdLog::d(kTag, QStringLiteral("_onNetworkFirstConnect"));
}

void WindowsAutoTask::_initAppLifeCycle() {
    AppLifecycleSource* source = _deps.lifecycle;
    if (!source) return;
    std::weak_ptr<int> alive = _alive;
    // The subscription lasts as long as the task holds this listener.
    _lifecycleListener =
        std::make_unique<AppLifecycleListener>(*source, [this, alive](AppLifecycleState s) {
            if (!alive.expired()) _onStateChanged(s);
        });
    TdLog::d(kTag, QStringLiteral("initAppLifeCycle ") + _lifecycleListener->toString());
}

void WindowsAutoTask::_onStateChanged(AppLifecycleState state) {
    TdLog::d(kTag, QStringLiteral("_onStateChanged ") + appLifecycleStateName(state));
}

}  // namespace tavrel
