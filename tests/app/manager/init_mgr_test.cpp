/*
 * Tests InitMgr's start-up sequence with FakeMgr objects that FakeStartUp wires into
 * InitMgr::Steps. Each fake writes "start" and "finish" entries into one shared events vector, and
 * it can be held at a Gate or made to fail in initInternal or initError. The tests compare the
 * recorded starts with kFullOrder and open gates one by one, to check which managers are awaited
 * and which are started without waiting. They also cover how failures, a missing player core and
 * the first-frame wait affect the sequence, where the database open and TLS set-up fall, and how
 * FirstFrameGate and PlayerCoreLoader behave.
 */
#include "manager/init_mgr.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <coroutine>
#include <memory>
#include <stdexcept>
#include <vector>

#include "manager/first_frame_gate.h"
#include "manager/media/player_core.h"
#include "support/qt_test_util.h"
#include "task_fixture.h"

using namespace tavrel;
using tavrel::test::failureOf;
using tavrel::test::runTask;

namespace {

using Events = std::vector<std::string>;

// Holds the coroutines that wait on it until opened; opening resumes them at once.
class Gate {
public:
    // The awaiter refers to the gate (the coroutine machinery may copy what is awaited).
    struct Waiter {
        Gate* gate;
        // On an open gate the coroutine never suspends, so it goes on without being queued.
        bool await_ready() const noexcept { return gate->_open; }
        void await_suspend(std::coroutine_handle<> h) { gate->_waiters.push_back(h); }
        void await_resume() const noexcept {}
    };
    Waiter wait() { return Waiter{this}; }
    // Waiters are taken out of the list before any is resumed, so the loop runs over a list that
    // resumed coroutines cannot change.
    void open() {
        _open = true;
        auto waiters = std::exchange(_waiters, {});
        for (auto h : waiters) h.resume();
    }

private:
    bool _open = false;
    std::vector<std::coroutine_handle<>> _waiters;
};

// A manager that records when its initialisation starts and finishes, and can be held at
// a gate, fail, or fail in its failure step.
class FakeMgr : public BaseAsyncMgr {
public:
    FakeMgr(std::string name, Events& events) : _name(std::move(name)), _events(events) {}
    QString className() const override { return QString::fromStdString(_name); }

    Gate gate;
    bool gated = false;
    bool failInternal = false;
    bool failInitError = false;
    int initErrors = 0;

protected:
    // The finish entry comes before the throw, so a failing manager still shows both start and
    // finish in the events.
    QCoro::Task<> initInternal() override {
        _events.push_back("start " + _name);
        if (gated) co_await gate.wait();
        _events.push_back("finish " + _name);
        if (failInternal) throw std::runtime_error(_name + " failed");
    }
    // Counts each call; with failInitError it throws before the base handling, so the failure
    // escapes the manager instead of being handled.
    QCoro::Task<> initError(std::exception_ptr error, QString stack) override {
        ++initErrors;
        if (failInitError) throw std::runtime_error(_name + " initError failed");
        co_await BaseAsyncMgr::initError(error, stack);
    }

private:
    std::string _name;
    Events& _events;
};

// The managers InitMgr waits for, in the order it starts them; SpUtil is not among them, and
// TavrelOta is checked separately by the first test.
const std::vector<std::string> kAwaited = {
    "LanguageRegionRepo", "Environment",      "Business",      "DatabaseManager",
    "LocalAppsRepo",      "Windows3DModRepo", "GamingManager", "WindowsAutoTask"};

// The full set of fake managers wired into the start-up steps.
struct FakeStartUp {
    Events events;
    std::vector<std::unique_ptr<FakeMgr>> all;
    // Replaceable, so a test can make the player-core step throw while still recording it.
    std::function<void()> playerCore = [this] { events.push_back("player core"); };

    // Looks a fake up by name or creates it, so steps() makes one fake per step and later calls by
    // tests return the same object.
    FakeMgr& mgr(const std::string& name) {
        for (auto& m : all)
            if (m->className().toStdString() == name) return *m;
        all.push_back(std::make_unique<FakeMgr>(name, events));
        return *all.back();
    }

    InitMgr::Steps steps() {
        InitMgr::Steps s;
        s.printDimension = [this] { events.push_back("Dimension"); };
        s.spUtil = &mgr("SpUtil");
        s.languageRegionRepo = &mgr("LanguageRegionRepo");
        s.environment = &mgr("Environment");
        s.business = &mgr("Business");
        s.databaseManager = &mgr("DatabaseManager");
        s.localAppsRepo = &mgr("LocalAppsRepo");
        s.windows3DModRepo = &mgr("Windows3DModRepo");
        s.gamingManager = &mgr("GamingManager");
        s.windowsAutoTask = &mgr("WindowsAutoTask");
        s.windows3DMediaRepo = &mgr("Windows3DMediaRepo");
        s.windowsVideoShaderRepo = &mgr("WindowsVideoShaderRepo");
        s.tavrelOta = &mgr("TavrelOta");
        s.setUpPlayerCore = [this] { playerCore(); };
        s.reportManager = &mgr("ReportManager");
        return s;
    }

    // Keeps only the entries that mark the order of the steps: every start, the player core step
    // and Dimension.
    Events starts() const {
        Events out;
        for (const auto& e : events)
            if (e.rfind("start ", 0) == 0 || e == "player core" || e == "Dimension")
                out.push_back(e);
        return out;
    }
    bool has(const std::string& e) const {
        return std::find(events.begin(), events.end(), e) != events.end();
    }
};

const Events kFullOrder = {"Dimension",
                           "start SpUtil",
                           "start LanguageRegionRepo",
                           "start Environment",
                           "start Business",
                           "start DatabaseManager",
                           "start LocalAppsRepo",
                           "start Windows3DModRepo",
                           "start GamingManager",
                           "start WindowsAutoTask",
                           "start Windows3DMediaRepo",
                           "start WindowsVideoShaderRepo",
                           "start TavrelOta",
                           "player core",
                           "start ReportManager"};

TEST(InitMgr, AwaitsExactlyTheChainAndStartsTheRestWithoutWaiting) {
    FakeStartUp f;
    InitMgr im(f.steps());
    // Gating every fake makes each manager stop at its gate, so the test controls when each one
    // finishes.
    for (auto& m : f.all) m->gated = true;

    bool done = false;
    // Arguments, not captures: a coroutine lambda's captures die with the lambda object.
    auto body = [](InitMgr& mgr, bool& finished) -> QCoro::Task<> {
        co_await mgr.init();
        finished = true;
    };
    auto run = body(im, done);

    // Each awaited manager holds back everything after it until it finishes.
    // Each step may continue through the event loop: wait (bounded) until it got as far as
    // it can, then check that nothing after the gated manager has started.
    auto settleAt = [&](const std::string& name) {
        // The bool from spinUntil is ignored; the last start returned below is what gets asserted.
        tavrel::test::spinUntil([&] { return f.starts().back() == "start " + name; }, 5000);
        tavrel::test::drainEvents();
        return f.starts().back();
    };
    for (const auto& name : kAwaited) {
        ASSERT_EQ(settleAt(name), "start " + name);
        EXPECT_FALSE(done);
        // Opening the gate finishes this manager, which lets the next one in the sequence start.
        f.mgr(name).gate.open();
    }
    ASSERT_EQ(settleAt("TavrelOta"), "start TavrelOta");
    // The two media managers were started and are still running: not waited for.
    EXPECT_FALSE(f.has("finish Windows3DMediaRepo"));
    EXPECT_FALSE(f.has("finish WindowsVideoShaderRepo"));
    EXPECT_FALSE(f.has("player core"));
    f.mgr("TavrelOta").gate.open();
    ASSERT_TRUE(tavrel::test::spinUntil([&] { return done; }, 5000));

    // The sequence ended while SpUtil, the media managers and ReportManager still run.
    EXPECT_TRUE(done);
    EXPECT_EQ(f.starts(), kFullOrder);
    // These four were never awaited: each has not finished and its dataReady stays false until its
    // gate opens, then turns true.
    for (const char* open :
         {"SpUtil", "Windows3DMediaRepo", "WindowsVideoShaderRepo", "ReportManager"}) {
        EXPECT_FALSE(f.has(std::string("finish ") + open)) << open;
        EXPECT_FALSE(f.mgr(open).dataReady.value()) << open;
        f.mgr(open).gate.open();
        EXPECT_TRUE(tavrel::test::spinUntil([&] { return f.mgr(open).dataReady.value(); }, 5000))
            << open;
    }
}

// A throw from initInternal is handled by that manager's initError (called once), so init ends
// without failure, every step still starts in order and every manager reports dataReady.
TEST(InitMgr, FailingInitInternalDoesNotStopTheSequence) {
    for (const char* failing :
         {"SpUtil", "Business", "WindowsAutoTask", "Windows3DMediaRepo", "TavrelOta"}) {
        SCOPED_TRACE(failing);
        FakeStartUp f;
        f.mgr(failing).failInternal = true;
        InitMgr im(f.steps());
        EXPECT_EQ(failureOf(im.init()), nullptr);
        EXPECT_EQ(f.starts(), kFullOrder);
        EXPECT_EQ(f.mgr(failing).initErrors, 1);
        for (auto& m : f.all) EXPECT_TRUE(m->dataReady.value()) << m->className().toStdString();
    }
}

// Only when initError itself throws in an awaited step does the failure end init. The starts stop
// after DatabaseManager, the sixth entry, and that manager is still dataReady while the later ones
// are not.
TEST(InitMgr, FailureEscapingAnAwaitedStepEndsTheSequence) {
    FakeStartUp f;
    f.mgr("DatabaseManager").failInternal = true;
    f.mgr("DatabaseManager").failInitError = true;
    InitMgr im(f.steps());
    const auto failure = failureOf(im.init());
    EXPECT_EQ(tavrel::test::whatOf(failure), "DatabaseManager initError failed");
    EXPECT_EQ(f.starts(), Events(kFullOrder.begin(), kFullOrder.begin() + 6));
    EXPECT_TRUE(f.mgr("DatabaseManager").dataReady.value());
    EXPECT_FALSE(f.mgr("LocalAppsRepo").dataReady.value());
    EXPECT_FALSE(f.mgr("ReportManager").dataReady.value());
}

// The player core step throws PlayerCoreError, so every step but the last runs and ReportManager
// never starts.
TEST(InitMgr, MissingPlayerCoreStopsBeforeReportManager) {
    FakeStartUp f;
    PlayerCoreLoader missing(QStringLiteral("libtavrel-no-such-player-core.so.9"));
    f.playerCore = [&] {
        f.events.push_back("player core");
        missing.ensureInitialized();
    };
    InitMgr im(f.steps());
    const auto failure = failureOf(im.init());
    ASSERT_TRUE(failure);
    EXPECT_THROW(std::rethrow_exception(failure), PlayerCoreError);
    EXPECT_EQ(f.starts(), Events(kFullOrder.begin(), kFullOrder.end() - 1));
    EXPECT_TRUE(f.has("finish TavrelOta"));
    EXPECT_FALSE(f.mgr("ReportManager").dataReady.value());
}

TEST(InitMgr, ProductionStepsAreTheRealManagersInOrder) {
    const auto s = InitMgr::productionSteps();
    const std::vector<std::pair<BaseAsyncMgr*, const char*>> expected = {
        {s.spUtil, "SpUtil"},
        {s.languageRegionRepo, "LanguageRegionRepo"},
        {s.environment, "Environment"},
        {s.business, "Business"},
        {s.databaseManager, "DatabaseManager"},
        {s.localAppsRepo, "LocalAppsRepo"},
        {s.windows3DModRepo, "Windows3DModRepo"},
        {s.gamingManager, "GamingManager"},
        {s.windowsAutoTask, "WindowsAutoTask"},
        {s.windows3DMediaRepo, "Windows3DMediaRepo"},
        {s.windowsVideoShaderRepo, "WindowsVideoShaderRepo"},
        {s.tavrelOta, "TavrelOta"},
        {s.reportManager, "ReportManager"},
    };
    for (const auto& [mgr, name] : expected) {
        ASSERT_NE(mgr, nullptr) << name;
        EXPECT_EQ(mgr->className(), QString::fromLatin1(name));
    }
    EXPECT_TRUE(s.printDimension);
    EXPECT_TRUE(s.untilFirstFrame);
    EXPECT_TRUE(s.startDatabaseOpen);
    EXPECT_TRUE(s.prepareTls);
    EXPECT_TRUE(s.setUpPlayerCore);
    // getInstance returns the same object on every call.
    EXPECT_EQ(&InitMgr::getInstance(), &InitMgr::getInstance());
}

// With untilFirstFrame held, the first five entries (Dimension through Business) run and init
// waits; opening the gate lets the rest follow.
TEST(InitMgr, ManagersAfterTheBackendClientWaitForTheFirstFrame) {
    FakeStartUp f;
    Gate firstFrame;
    InitMgr::Steps steps = f.steps();
    steps.untilFirstFrame = [&firstFrame]() -> QCoro::Task<> { co_await firstFrame.wait(); };
    InitMgr im(steps);
    bool done = false;
    auto body = [](InitMgr& mgr, bool& finished) -> QCoro::Task<> {
        co_await mgr.init();
        finished = true;
    };
    auto run = body(im, done);
    tavrel::test::drainEvents();
    // Everything up to the backend client ran; nothing after it has started.
    EXPECT_EQ(f.starts(), Events(kFullOrder.begin(), kFullOrder.begin() + 5));
    EXPECT_TRUE(f.mgr("Business").dataReady.value());
    EXPECT_FALSE(done);
    firstFrame.open();
    ASSERT_TRUE(tavrel::test::spinUntil([&] { return done; }, 5000));
    EXPECT_EQ(f.starts(), kFullOrder);
}

// The database's open starts before any manager (it runs on a worker while the first page is
// built); the TLS settings are made only once the first frame was drawn, before the managers
// that send the first requests.
TEST(InitMgr, WorkOnWorkersStartsAroundTheFirstFrame) {
    FakeStartUp f;
    Gate firstFrame;
    InitMgr::Steps steps = f.steps();
    steps.startDatabaseOpen = [&f] { f.events.push_back("open database"); };
    steps.prepareTls = [&f] { f.events.push_back("prepare TLS"); };
    steps.untilFirstFrame = [&firstFrame]() -> QCoro::Task<> { co_await firstFrame.wait(); };
    InitMgr im(steps);
    bool done = false;
    auto body = [](InitMgr& mgr, bool& finished) -> QCoro::Task<> {
        co_await mgr.init();
        finished = true;
    };
    auto run = body(im, done);
    tavrel::test::drainEvents();
    // Index of the first occurrence of an entry, or the vector's size when it is absent.
    const auto at = [&f](const std::string& e) {
        return std::find(f.events.begin(), f.events.end(), e) - f.events.begin();
    };
    ASSERT_TRUE(f.has("open database"));
    EXPECT_LT(at("open database"), at("start SpUtil"));
    EXPECT_FALSE(f.has("prepare TLS")) << "made before the first frame";
    firstFrame.open();
    ASSERT_TRUE(tavrel::test::spinUntil([&] { return done; }, 5000));
    EXPECT_EQ(std::count(f.events.begin(), f.events.end(), "open database"), 1);
    EXPECT_EQ(std::count(f.events.begin(), f.events.end(), "prepare TLS"), 1);
    EXPECT_LT(at("prepare TLS"), at("start DatabaseManager"));
    EXPECT_EQ(f.starts(), kFullOrder);
}

// FirstFrameGate resumes its waiters on a later event-loop turn, not inside open(). An already
// open gate lets the wait finish at once, and a cap of 0 ms ends a wait on a gate that never
// opens.
TEST(FirstFrameGate, WaitersGoOnOnALaterTurnAfterTheOpenOrTheCap) {
    struct Case {
        const char* name;
        bool openFirst;  // opened before the wait begins
        bool openLater;  // opened while waited for
        int capMs;
    };
    const Case cases[] = {
        {"opened while waited for", false, true, 60000},
        {"already open", true, false, 60000},
        {"never opened: the cap ends the wait", false, false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FirstFrameGate gate;
        if (c.openFirst) gate.open();
        bool done = false;
        auto body = [](FirstFrameGate& g, int cap, bool& finished) -> QCoro::Task<> {
            co_await g.wait(std::chrono::milliseconds(cap));
            finished = true;
        };
        auto run = body(gate, c.capMs, done);
        if (c.openFirst) {
            EXPECT_TRUE(done);
            continue;
        }
        EXPECT_FALSE(done);
        if (c.openLater) {
            gate.open();
            EXPECT_FALSE(done) << "resumed inside open()";
            gate.open();  // a second open changes nothing
        }
        EXPECT_TRUE(tavrel::test::spinUntil([&] { return done; }, 5000));
        // The cap ends the wait without opening the gate, so isOpen stays false in that case.
        EXPECT_EQ(gate.isOpen(), c.openLater);
    }
}

TEST(PlayerCoreLoader, LoadsOnceAndFailsClearlyWhenMissing) {
    PlayerCoreLoader core;  // the installed core
    core.ensureInitialized();
    EXPECT_TRUE(core.isLoaded());
    // resolve returns the address of the named symbol once the core is loaded.
    EXPECT_NE(core.resolve("mpv_create"), nullptr);
    core.ensureInitialized();  // nothing happens on later calls
    EXPECT_TRUE(core.isLoaded());

    PlayerCoreLoader missing(QStringLiteral("libtavrel-no-such-player-core.so.9"));
    // Failing on both attempts shows that a failed load is not taken as loaded: it throws again
    // and resolves nothing.
    for (int attempt = 0; attempt < 2; ++attempt) {
        EXPECT_THROW(missing.ensureInitialized(), PlayerCoreError);
        EXPECT_FALSE(missing.isLoaded());
        EXPECT_EQ(missing.resolve("mpv_create"), nullptr);
    }
}

}  // namespace
