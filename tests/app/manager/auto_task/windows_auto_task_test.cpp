// The periodic task with a fake timer: its schedule, its runs and their steps, the age test of
// the catalogue through the whole chain, and the connectivity and lifecycle listeners.

#include "manager/auto_task/windows_auto_task.h"

#include <gtest/gtest.h>

#include <stdexcept>

#include "../mod/catalogue_chain_fixture.h"
#include "manager/first_frame_gate.h"
#include "manager/ota/shared_completion.h"

using namespace tavrel;
using namespace tavrel::test;

namespace {

// One-shot timers armed by the task; a test fires them by hand.
struct FakeTimers {
    struct Armed {
        std::chrono::milliseconds delay;
        std::function<void()> fire;
    };
    std::vector<Armed> armed;
    std::size_t fired = 0;

    WindowsAutoTask::ArmTimer arm() {
        return [this](std::chrono::milliseconds delay, std::function<void()> fire) {
            armed.push_back({delay, std::move(fire)});
        };
    }
    // Fires the oldest timer that has not fired yet.
    void fireNext() {
        ASSERT_LT(fired, armed.size());
        auto fire = armed[fired++].fire;
        fire();
    }
    std::size_t pending() const { return armed.size() - fired; }
};

class ReadyMgr : public BaseAsyncMgr {
public:
    explicit ReadyMgr(bool ready = true) { dataReady = ready; }
    QString className() const override { return QStringLiteral("ReadyMgr"); }

protected:
    QCoro::Task<> initInternal() override { co_return; }
};

class FakeConnectivity : public ConnectivitySource {
public:
    std::vector<ConnectivityKind> current{ConnectivityKind::none};
    Observable<std::vector<ConnectivityKind>> changes;

    int checks = 0, listens = 0;

    QCoro::Task<std::vector<ConnectivityKind>> checkConnectivity() override {
        ++checks;
        co_return current;
    }
    Subscription onConnectivityChanged(Listener listener) override {
        ++listens;
        return changes.listen(std::move(listener));
    }
};

class FakeLifecycle : public AppLifecycleSource {
public:
    Observable<std::optional<AppLifecycleState>> state;
    Subscription listen(Listener listener) override {
        return state.listen([listener](const auto& s) {
            if (s) listener(*s);
        });
    }
};

// A task with fakes for every step: counts of rescans, age tests and update checks.
struct TaskRig {
    explicit TaskRig(bool productEnv = true, FirstFrameGate* firstContent = nullptr) {
        WindowsAutoTask::Deps d;
        if (firstContent)
            d.untilFirstContent = [firstContent] {
                return firstContent->wait(std::chrono::milliseconds(60000));
            };
        d.armTimer = timers.arm();
        d.productEnv = [this, productEnv] {
            ++productEnvAsked;
            return productEnv;
        };
        d.localAppsRepo = &localApps;
        d.loadingAll = [this]() -> QCoro::Task<bool> { return rescan(); };
        d.modRepo = &modRepo;
        d.autoCheckAndUpdateMods = [this]() -> QCoro::Task<> { return ageTest(); };
        d.ota = &ota;
        d.checkOta = [this](ModuleType type) -> QCoro::Task<> { return check(type); };
        d.mainModule = [this] { return mainModule; };
        d.connectivity = connectivity;
        d.lifecycle = &lifecycle;
        task = std::make_unique<WindowsAutoTask>(std::move(d));
    }
    // Checks still waiting for the update manager are let through, so none outlives the test.
    ~TaskRig() {
        ota.dataReady = true;
        if (rescanGate) rescanGate->complete();
        drainEvents();
    }
    TaskRig(const TaskRig&) = delete;
    TaskRig& operator=(const TaskRig&) = delete;

    QCoro::Task<bool> rescan() {
        ++rescans;
        if (rescanThrows) throw std::runtime_error("scan failed");
        if (rescanGate) co_await SharedCompletion::wait(rescanGate);
        co_return true;
    }
    QCoro::Task<> ageTest() {
        ++ageTests;
        co_return;
    }
    QCoro::Task<> check(ModuleType type) {
        checked.push_back(type);
        co_return;
    }

    FakeTimers timers;
    int productEnvAsked = 0;
    ReadyMgr localApps, modRepo, ota{false};
    int rescans = 0, ageTests = 0;
    bool rescanThrows = false;
    std::shared_ptr<SharedCompletion> rescanGate;
    std::vector<ModuleType> checked;
    ModuleType mainModule = ModuleType::tavrel;
    std::shared_ptr<FakeConnectivity> connectivity = std::make_shared<FakeConnectivity>();
    FakeLifecycle lifecycle;
    std::unique_ptr<WindowsAutoTask> task;
};

TEST(WindowsAutoTask, FirstRunComesOnePeriodAfterInitialisation) {
    for (bool productEnv : {true, false}) {
        SCOPED_TRACE(productEnv ? "production" : "test");
        TaskRig rig(productEnv);
        runTask(rig.task->init());
        drainEvents();
        ASSERT_EQ(rig.timers.armed.size(), 1u);
        EXPECT_EQ(rig.timers.armed[0].delay, productEnv ? std::chrono::milliseconds(86'400'000)
                                                        : std::chrono::milliseconds(300'000));
        EXPECT_EQ(rig.rescans, 0);  // nothing at start-up
        EXPECT_EQ(rig.ageTests, 0);

        for (int run = 1; run <= 3; ++run) {
            rig.timers.fireNext();
            drainEvents();
            EXPECT_EQ(rig.rescans, run);
            EXPECT_EQ(rig.ageTests, run);
            EXPECT_EQ(rig.timers.pending(), 1u);  // re-armed, one period again
            EXPECT_EQ(rig.timers.armed.back().delay, rig.timers.armed[0].delay);
        }
        EXPECT_EQ(rig.productEnvAsked, 1);  // computed once
    }
}

// The timer is armed again as the run starts, so a run that does not end overlaps the next;
// the rescan flag stays until the last run ends.
TEST(WindowsAutoTask, OverlappingRunsKeepAutoLoadingUntilTheLastEnds) {
    TaskRig rig;
    runTask(rig.task->init());
    auto gate1 = std::make_shared<SharedCompletion>();
    auto gate2 = std::make_shared<SharedCompletion>();
    rig.rescanGate = gate1;
    rig.timers.fireNext();
    drainEvents();
    EXPECT_TRUE(rig.task->autoLoading.value());
    EXPECT_EQ(rig.timers.pending(), 1u);
    rig.rescanGate = gate2;
    rig.timers.fireNext();
    drainEvents();
    EXPECT_EQ(rig.rescans, 2);
    EXPECT_EQ(rig.ageTests, 0);

    gate1->complete();
    drainEvents();
    EXPECT_EQ(rig.ageTests, 1);
    EXPECT_TRUE(rig.task->autoLoading.value());
    gate2->complete();
    drainEvents();
    EXPECT_EQ(rig.ageTests, 2);
    EXPECT_FALSE(rig.task->autoLoading.value());
}

TEST(WindowsAutoTask, AFailedRescanEndsTheRunAndClearsAutoLoading) {
    TaskRig rig;
    runTask(rig.task->init());
    LogCapture log;
    rig.rescanThrows = true;
    rig.timers.fireNext();
    drainEvents();
    EXPECT_FALSE(rig.task->autoLoading.value());
    EXPECT_EQ(rig.ageTests, 0);
    EXPECT_FALSE(log.lines().filter(QStringLiteral("scan failed")).isEmpty());

    rig.rescanThrows = false;
    rig.timers.fireNext();
    drainEvents();
    EXPECT_EQ(rig.ageTests, 1);
    EXPECT_FALSE(rig.task->autoLoading.value());
}

TEST(WindowsAutoTask, RunWaitsForReadinessAndChecksTheMainModuleWithoutWaiting) {
    TaskRig rig;
    rig.localApps.dataReady = false;
    rig.modRepo.dataReady = false;
    rig.mainModule = ModuleType::tavrelLite;
    runTask(rig.task->init());
    rig.timers.fireNext();
    drainEvents();
    EXPECT_TRUE(rig.task->autoLoading.value());
    EXPECT_EQ(rig.rescans, 0);
    rig.localApps.dataReady = true;
    drainEvents();
    EXPECT_EQ(rig.rescans, 1);
    EXPECT_EQ(rig.ageTests, 0);
    rig.modRepo.dataReady = true;
    drainEvents();
    EXPECT_EQ(rig.ageTests, 1);
    // The update manager is not ready: the run ends all the same, the check comes later.
    EXPECT_FALSE(rig.task->autoLoading.value());
    EXPECT_TRUE(rig.checked.empty());
    rig.ota.dataReady = true;
    drainEvents();
    EXPECT_EQ(rig.checked, std::vector<ModuleType>{ModuleType::tavrelLite});

    EXPECT_EQ(mainModuleFor(true), ModuleType::tavrel);
    EXPECT_EQ(mainModuleFor(false), ModuleType::tavrelLite);
}

TEST(WindowsAutoTask, FirstConnectionIsTakenNoteOfOnce) {
    TaskRig rig;
    LogCapture log;
    runTask(rig.task->init());
    drainEvents();
    EXPECT_FALSE(rig.task->_networkConnected);  // reported none at first
    using K = ConnectivityKind;
    for (const auto& kinds : std::vector<std::vector<K>>{
             {K::wifi}, {K::none}, {K::ethernet, K::vpn}, {K::none}, {K::mobile}})
        rig.connectivity->changes = kinds;
    EXPECT_TRUE(rig.task->_networkConnected);
    const QStringList lines =
        log.messages(QStringLiteral("DEBUG"), QStringLiteral("WindowsAutoTask"));
    EXPECT_EQ(lines.filter(QStringLiteral("_onNetworkFirstConnect")).size(), 1);
    EXPECT_EQ(lines.filter(QStringLiteral("checkConnectivity none")).size(), 1);
    EXPECT_EQ(lines.filter(QStringLiteral("onConnectivityChanged vpn")).size(), 1);
    EXPECT_EQ(rig.rescans, 0);  // connectivity starts nothing

    rig.lifecycle.state = AppLifecycleState::hidden;
    rig.lifecycle.state = AppLifecycleState::resumed;
    const QStringList after =
        log.messages(QStringLiteral("DEBUG"), QStringLiteral("WindowsAutoTask"));
    EXPECT_EQ(after.filter(QStringLiteral("initAppLifeCycle AppLifecycleListener(")).size(), 1);
    EXPECT_EQ(after.filter(QStringLiteral("_onStateChanged hidden")).size(), 1);
    EXPECT_EQ(after.filter(QStringLiteral("_onStateChanged resumed")).size(), 1);
}

TEST(WindowsAutoTask, AConnectionAtStartIsTheFirstConnection) {
    TaskRig rig;
    rig.connectivity->current = {ConnectivityKind::ethernet};
    runTask(rig.task->init());
    drainEvents();
    EXPECT_TRUE(rig.task->_networkConnected);
}

// The network watch (the system's back-end loads at its first use) waits for the first
// content: nothing asks or listens before, and a change while it waited is not lost, since
// the first answer then reads the state as it is. A task gone meanwhile asks nothing.
TEST(WindowsAutoTask, TheNetworkIsWatchedOnceTheFirstContentWasShown) {
    {
        FirstFrameGate content;
        TaskRig rig(true, &content);
        rig.connectivity->current = {ConnectivityKind::ethernet};
        runTask(rig.task->init());
        drainEvents();
        EXPECT_EQ(rig.connectivity->checks, 0);
        EXPECT_EQ(rig.connectivity->listens, 0);
        EXPECT_FALSE(rig.task->_networkConnected);
        rig.connectivity->changes = {ConnectivityKind::wifi};  // nobody listens yet
        content.open();
        ASSERT_TRUE(spinUntil([&] { return rig.task->_networkConnected; }, 5000));
        EXPECT_EQ(rig.connectivity->checks, 1);
        EXPECT_EQ(rig.connectivity->listens, 1);
        EXPECT_EQ(rig.connectivity->changes.listenerCount(), 1u);  // listened to from now on
    }
    {
        FirstFrameGate content;
        auto rig = std::make_unique<TaskRig>(true, &content);
        std::shared_ptr<FakeConnectivity> connectivity = rig->connectivity;
        runTask(rig->task->init());
        drainEvents();
        rig.reset();
        content.open();
        drainEvents();
        EXPECT_EQ(connectivity->checks, 0);
        EXPECT_EQ(connectivity->listens, 0);
    }
}

// ---- the schedule against the real catalogue chain ----

// In the test environment runs come every 300 s and the catalogue is reloaded once it is
// older than 900 s; a manual reload postpones the next automatic one by a whole period.
TEST(WindowsAutoTask, CatalogueRefreshFollowsTheScheduleInTheTestEnvironment) {
    ChainOptions o;
    o.productEnv = false;
    o.stored = [](const std::string&) {
        return R"({"tavrel::mod_last_update_key":)" + std::to_string(kStartMs) + "}";
    };
    Chain chain(o);
    chain.backend.answer("POST", kGameFileUrlPath, Answer{.status = 500});
    chain.backend.answer("GET", "/default.json", Answer{.body = catalogueDoc({1})});
    chain.repo->dataReady = true;

    TaskRig rig(false);
    WindowsAutoTask::Deps d;
    d.armTimer = rig.timers.arm();
    d.productEnv = [] { return false; };
    d.autoCheckAndUpdateMods = [&chain] { return chain.repo->autoCheckAndUpdateMods(); };
    d.modRepo = chain.repo.get();
    WindowsAutoTask task(std::move(d));
    runTask(task.init());

    const auto runAt = [&](std::int64_t secondsAfterStart) {
        chain.nowMs = kStartMs + secondsAfterStart * 1000;
        LogCapture log;
        rig.timers.fireNext();
        // The age test ends with "need not update", or with a reload after "need update".
        EXPECT_TRUE(spinUntil([&] {
            const QStringList l =
                log.messages(QStringLiteral("DEBUG"), QStringLiteral("Windows3DModRepo"));
            return !l.filter(QStringLiteral(", need not update")).isEmpty() ||
                   !l.filter(QStringLiteral("loadModJsonFromNetwork end")).isEmpty();
        }));
        drainEvents();
        return chain.catalogueRequests();
    };
    EXPECT_EQ(runAt(300), 0u);
    EXPECT_EQ(runAt(600), 0u);
    EXPECT_EQ(runAt(900), 0u);  // exactly the limit
    ASSERT_EQ(runAt(1200), 1u);
    ASSERT_TRUE(spinUntil([&] { return chain.refreshTime() == kStartMs + 1'200'000; }));

    EXPECT_EQ(runAt(1500), 1u);
    // A manual reload at 1700 s: without it the run at 2400 s would reload.
    chain.nowMs = kStartMs + 1'700'000;
    EXPECT_EQ(runTask(chain.repo->reloadModList()), ModResultEnum::success);
    EXPECT_EQ(chain.catalogueRequests(), 2u);
    EXPECT_EQ(runAt(1800), 2u);
    EXPECT_EQ(runAt(2100), 2u);
    EXPECT_EQ(runAt(2400), 2u);
    EXPECT_EQ(runAt(2700), 3u);
}

}  // namespace
