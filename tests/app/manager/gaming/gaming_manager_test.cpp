// Launching games: the mod files before the launch, the registration with the monitor, the
// launch report, the exit events, and what happens to placed files when a launch fails,
// when an old exit arrives late, and when an earlier run left files behind.
#include "manager/gaming/gaming_manager.h"

#include <gtest/gtest.h>

#include <functional>

#include "../mod/mod_files_fixture.h"
#include "fake_ravost.h"
#include "platform/seam/files.h"
#include "support/log_capture.h"
#include "support/seam_guard.h"

namespace tavrel::test {
namespace {

// Wraps the pairs in a ChannelMap inside a QVariant, the shape the fake monitor stream takes as a
// raw event.
QVariant cmap(std::initializer_list<std::pair<QVariant, QVariant>> entries) {
    return QVariant::fromValue(ChannelMap(entries));
}

// One status record for a monitor key: platform 1 (the number the Steam registrations carry in
// fake.calls), the key repeated as gameId, the given state, a null processId and a fixed
// timestamp.
QVariant statusEntry(const QString& key, int state) {
    return cmap({{QStringLiteral("platform"), 1},
                 {QStringLiteral("gameId"), key},
                 {QStringLiteral("state"), state},
                 {QStringLiteral("processId"), QVariant()},
                 {QStringLiteral("timestamp"), QStringLiteral("2026-12-16T10:00:00.000Z")}});
}

// State codes as the monitor reports them; the starting test also sends 1 (the platform starting),
// and the exit test sends 7, which the manager logs as a malformed event.
constexpr int kRunning = 4, kExited = 5, kNotStarted = 0;

class GamingManagerTest : public ModFilesFixture {
protected:
    // Writes game G's own files, adds game 1 with the default spec (folder G) and game 2 in folder
    // H with app id 102, then snapshots both folders as the pristine trees that later checks
    // compare against.
    void SetUp() override {
        ModFilesFixture::SetUp();
        // The game's own files, which the mod's replace while it runs.
        writeNative(gameNative() + "/dxgi.dll", "GAME-DXGI");
        writeNative(gameNative() + "/addon/own.addon", "own addon");
        addGame({});
        GameSpec second;
        second.gameId = 2;
        second.folder = QStringLiteral("H");
        second.appId = QStringLiteral("102");
        second.modRelativePath = QStringLiteral("H");
        addGame(second);
        repo();
        pristineG = treeOf(gameNative("G"));
        pristineH = treeOf(gameNative("H"));
    }

    // Built lazily on first use, so a test can set shellAccepts or the fake before the manager
    // exists. The launchApp seam records each command and answers shellAccepts; reportEvent
    // records each report's name and params.
    GamingManager& manager() {
        if (!_manager) {
            GamingManager::Deps deps;
            deps.modRepo = &repo();
            deps.launchApp = [this](QString cmd) -> QCoro::Task<bool> {
                launches.push_back(cmd);
                co_return shellAccepts;
            };
            deps.reportEvent = [this](QString name, nlohmann::ordered_json params) {
                launchReports.push_back({name, params});
            };
            _manager = std::make_unique<GamingManager>(std::move(deps));
        }
        return *_manager;
    }

    static GameVO vo(std::int64_t gameId, TavrelState state, std::optional<PreferMode> mode) {
        GameVO g;
        g.isSupport = true;
        g.gameId = gameId;
        g.gameName = QStringLiteral("Game ") + QString::number(gameId);
        g.platformGameId = QString::number(100 + gameId);
        g.platform = GamePlatformType::steam;
        g.tavrelState = state;
        g.preferMode = mode;
        g.launchCmd = QStringLiteral("steam://rungameid/") + *g.platformGameId;
        g.exeBaseName = QStringLiteral("game") + QString::number(gameId) + QStringLiteral(".exe");
        return g;
    }
    static GameVO installed3D(std::int64_t gameId) {
        return vo(gameId, TavrelState::tavrelInstalled, PreferMode::mode3D);
    }

    // The tree may change under a look taken while a worker still moves files.
    static bool treeIs(const std::string& root, const Tree& expected) {
        try {
            return treeOf(root) == expected;
        } catch (const std::exception&) {
            return false;
        }
    }

    // Removals started by events run on after the files are back (the stored 3D choice);
    // a test ends once every game's lock is free again.
    void settle() {
        // Wrapping spinUntil in EXPECT makes a lock that never frees a test failure rather than a
        // silent pass.
        EXPECT_TRUE(spinUntil([&] {
            return !peerOf(repo()).gameLock().isHeld(1) && !peerOf(repo()).gameLock().isHeld(2);
        }));
    }

    // G's dxgi.dll reads MOD-DXGI only while the mod's copy replaces the game's own.
    bool modInG() { return readNative(gameNative("G") + "/dxgi.dll") == "MOD-DXGI"; }

    // Records each registration in calls, answers with answer when set, holds a registration open
    // while hold is pending, counts streamRequests and delivers events added to stream.
    FakeRavost fake;
    // Tests reset this to have no monitor installed; startGame then fails with "no-platform".
    std::unique_ptr<InstalledPlatform> installed = std::make_unique<InstalledPlatform>(&fake);
    bool shellAccepts = true;
    std::vector<QString> launches;
    std::vector<std::pair<QString, nlohmann::ordered_json>> launchReports;
    Tree pristineG, pristineH;
    std::unique_ptr<GamingManager> _manager;
};

TEST_F(GamingManagerTest, LaunchesPrepareTheModFilesRegisterAndReport) {
    struct Row {
        const char* name;
        GameVO game;
        bool placedBefore;
        bool modAfter;
        const char* mode;      // nullptr: no report
        const char* category;  // the report's game_category
    };
    GameVO noCmd = installed3D(1);
    noCmd.launchCmd.reset();
    GameVO other = vo(1, TavrelState::appNotInstall, PreferMode::mode3D);
    other.isSupport = false;
    GameVO native3D = other;
    native3D.gameType = GameType::origin3D;
    GameVO native2D = native3D;
    native2D.preferMode.reset();
    // modAfter is true only for a game whose mod is installed or needs an update, launched in 3D
    // or with no mode; a 2D choice takes out files placed earlier, and every other kind of game
    // leaves G untouched.
    const Row rows[] = {
        {"no launch command", noCmd, false, false, nullptr, nullptr},
        {"not in the catalogue", other, false, false, "2D", "Unsupported"},
        {"native 3D in 3D", native3D, false, false, "3D", "Native3D"},
        {"native 3D, no mode", native2D, false, false, "2D", "Native3D"},
        {"mod not installed", vo(1, TavrelState::tavrelNotInstall, PreferMode::mode3D), false,
         false, "2D", "Supported"},
        {"modded in 3D", installed3D(1), false, true, "3D", "Modded"},
        {"modded, no mode: files as 3D", vo(1, TavrelState::tavrelNeedUpdate, std::nullopt), false,
         true, "2D", "Modded"},
        {"modded in 2D takes placed files out",
         vo(1, TavrelState::tavrelInstalled, PreferMode::mode2D), true, false, "2D", "Modded"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // Placing the mod first lets the 2D row prove that the launch strips it.
        if (row.placedBefore) {
            ASSERT_TRUE(runTask(repo().addModFileForGame(1)));
            ASSERT_TRUE(modInG());
        }
        fake.calls.clear();
        launches.clear();
        launchReports.clear();
        // Clearing every record lets each row check that its own launch alone registered, launched
        // and reported once.
        manager().runningGames.clear();

        const StartGameResult result = runTask(manager().startGame(row.game));

        EXPECT_FALSE(result.error);
        EXPECT_EQ(modInG(), row.modAfter);
        if (!row.modAfter) {
            EXPECT_EQ(treeOf(gameNative("G")), pristineG);
        }
        if (!row.mode) {
            EXPECT_FALSE(result.launched);
            EXPECT_TRUE(fake.calls.empty());
            EXPECT_TRUE(launches.empty());
            EXPECT_TRUE(launchReports.empty());
            continue;
        }
        EXPECT_TRUE(result.launched);
        ASSERT_EQ(fake.calls.size(), 1u);
        EXPECT_EQ(fake.calls[0].platform, 1);
        // The key joins the platform name and platformGameId ("steam" + "101"); the exe name comes
        // from exeBaseName.
        EXPECT_EQ(fake.calls[0].gameId, QStringLiteral("steam_101"));
        EXPECT_EQ(fake.calls[0].exeName, QStringLiteral("game1.exe"));
        EXPECT_EQ(launches, std::vector<QString>{QStringLiteral("steam://rungameid/101")});
        EXPECT_EQ(manager().runningGames.count(QStringLiteral("steam_101")), 1u);
        ASSERT_EQ(launchReports.size(), 1u);
        EXPECT_EQ(launchReports[0].first, QStringLiteral("game_launch"));
        const nlohmann::ordered_json expected = {{"game_name", "Game 1"},
                                                 {"display_mode", row.mode},
                                                 {"game_category", row.category},
                                                 {"mod_version", nullptr},
                                                 {"profile_version", nullptr}};
        // Comparing dump() strings also checks the order of the keys, which ordered_json keeps as
        // inserted.
        EXPECT_EQ(launchReports[0].second.dump(), expected.dump());
        // Files placed by a row are taken out so the next row starts from pristine G.
        if (row.modAfter) runTask(repo().deleteModFileForGame(1));
    }
}

// An Epic game is registered as platform 3 with key "epic_" + platformGameId and an empty exe name
// when exeBaseName is missing. With no platformGameId at all, the key becomes "epic_null".
TEST_F(GamingManagerTest, AnEpicGameWithoutExecutableIsRegisteredWithAnEmptyName) {
    GameVO g = vo(7, TavrelState::appNotInstall, std::nullopt);
    g.isSupport = false;
    g.platform = GamePlatformType::epic;
    g.platformGameId = QStringLiteral("abc");
    g.exeBaseName.reset();
    EXPECT_TRUE(runTask(manager().startGame(g)).launched);
    ASSERT_EQ(fake.calls.size(), 1u);
    EXPECT_EQ(fake.calls[0].platform, 3);
    EXPECT_EQ(fake.calls[0].gameId, QStringLiteral("epic_abc"));
    EXPECT_EQ(fake.calls[0].exeName, QString());
    GameVO none = g;
    none.platformGameId.reset();
    EXPECT_EQ(monitorKeyOf(none), QStringLiteral("epic_null"));
}

// Every row must leave G pristine and launched false. The first two rows fail before the shell
// with the given error code and nothing recorded. A refusing shell gives no error yet keeps the
// report and the running entry.
TEST_F(GamingManagerTest, AFailedRegistrationOrARefusedLaunchLeavesTheFolderAsItWas) {
    struct Row {
        const char* name;
        bool platformInstalled;
        std::optional<RavostError> answer;
        bool shellAccepts;
        const char* errorCode;  // nullptr: no error, the launch was tried
    };
    const Row rows[] = {
        {"monitor answers an error", true, RavostError{QStringLiteral("busy"), {}}, true, "busy"},
        {"no monitor installed", false, std::nullopt, true, "no-platform"},
        {"shell refuses", true, std::nullopt, false, nullptr},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // Reset before re-creating, so in the no-monitor row no InstalledPlatform exists while
        // startGame runs.
        installed.reset();
        if (row.platformInstalled) installed = std::make_unique<InstalledPlatform>(&fake);
        fake.answer = row.answer;
        shellAccepts = row.shellAccepts;
        launches.clear();
        launchReports.clear();
        manager().runningGames.clear();

        const StartGameResult result = runTask(manager().startGame(installed3D(1)));

        EXPECT_FALSE(result.launched);
        EXPECT_EQ(treeOf(gameNative("G")), pristineG);
        if (row.errorCode) {
            ASSERT_TRUE(result.error);
            EXPECT_EQ(result.error->code, QString::fromLatin1(row.errorCode));
            EXPECT_TRUE(launches.empty());
            EXPECT_TRUE(launchReports.empty());
            EXPECT_TRUE(manager().runningGames.empty());
        } else {
            EXPECT_FALSE(result.error);
            EXPECT_EQ(launches.size(), 1u);
            EXPECT_EQ(launchReports.size(), 1u);  // the report is still sent
            // Registration came before the shell's answer, so the entry stays after the refusal.
            EXPECT_EQ(manager().runningGames.count(QStringLiteral("steam_101")), 1u);
        }
    }
}

// A launch in 3D whose files could not all be put in place is not started at all: neither
// registered with the monitor nor handed to the shell, and the result says why, for the
// user to be told. The folder is as it was and the game needs attention.
TEST_F(GamingManagerTest, ALaunchIn3DWhoseFilesAreNotWholeIsNotStarted) {
    // Each fault is set on the files seam: opening the shader file fails, writing fails from the
    // second write on, or opening the version tag file fails.
    const struct {
        const char* name;
        std::function<void(FaultyFiles&)> fault;
    } rows[] = {
        {"a file that cannot be made", [](FaultyFiles& f) { f.failOpenContaining = u"a.fx"; }},
        {"a full disk", [](FaultyFiles& f) { f.failWriteFrom = 2; }},
        {"a tag that cannot be written",
         [](FaultyFiles& f) { f.failOpenContaining = u"modVersion.st"; }},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        fake.calls.clear();
        launches.clear();
        launchReports.clear();
        manager().runningGames.clear();
        FaultyFiles faulty;
        row.fault(faulty);
        // The faulty API is restored right after startGame, so the checks and the clean-up below
        // run on real files.
        test::SeamGuard filesSeam(&platform::setFilesApiForTest, &faulty);
        const StartGameResult result = runTask(manager().startGame(installed3D(1)));
        filesSeam.restore();

        EXPECT_FALSE(result.launched);
        // notPlaced, not error, marks this outcome, so the caller can tell the user why the game
        // did not start.
        EXPECT_TRUE(result.notPlaced);
        EXPECT_FALSE(result.error);
        EXPECT_TRUE(fake.calls.empty());
        EXPECT_TRUE(launches.empty());
        EXPECT_TRUE(launchReports.empty());
        EXPECT_TRUE(manager().runningGames.empty());
        EXPECT_EQ(treeOf(gameNative("G")), pristineG);
        // Each row marks game 1 once; clearing the mark at the end of the row lets the next row
        // count from zero again.
        EXPECT_EQ(repo().placementsNeedingAttention.value()->count(1), 1u);
        settle();
        runTask(repo().clearPlacementAttention(1));
    }
}

TEST_F(GamingManagerTest, ExitEventsTakeOutTheFilesOfTheGamesThatEnded) {
    LogCapture log;
    // init subscribes to the status stream; events added before it would reach no one.
    runTask(manager().init());
    ASSERT_TRUE(runTask(manager().startGame(installed3D(1))).launched);
    ASSERT_TRUE(runTask(manager().startGame(installed3D(2))).launched);
    ASSERT_TRUE(modInG());
    ASSERT_NE(treeOf(gameNative("H")), pristineH);

    // Two keys in one event: only the one that exited loses its files.
    fake.stream.addRawEvent(
        cmap({{QStringLiteral("steam_101"), statusEntry(QStringLiteral("steam_101"), kRunning)},
              {QStringLiteral("steam_102"), statusEntry(QStringLiteral("steam_102"), kExited)}}));
    // Removal runs on a worker after the event, so the test polls, and treeIs tolerates files
    // vanishing mid-look.
    ASSERT_TRUE(spinUntil([&] { return treeIs(gameNative("H"), pristineH); }));
    EXPECT_TRUE(modInG());
    EXPECT_EQ(manager().runningGames.size(), 1u);

    // A malformed event is an error of the stream; the subscription stays.
    fake.stream.addRawEvent(
        cmap({{QStringLiteral("steam_101"), statusEntry(QStringLiteral("steam_101"), 7)}}));
    // The event with state 7 yields exactly one warning, and G keeps its files.
    const QStringList warnings =
        log.messages(QStringLiteral("WARNING"), QStringLiteral("GamingManager"));
    ASSERT_EQ(warnings.size(), 1);
    EXPECT_TRUE(warnings[0].startsWith(QStringLiteral("onGameStatusStream error= ")));
    EXPECT_TRUE(modInG());

    // A key never launched changes nothing; then the game's own exit.
    fake.stream.addRawEvent(
        cmap({{QStringLiteral("steam_999"), statusEntry(QStringLiteral("steam_999"), kExited)}}));
    // kNotStarted ends a run just as kExited does: G's files are taken out and the entry is
    // removed.
    fake.stream.addRawEvent(cmap(
        {{QStringLiteral("steam_101"), statusEntry(QStringLiteral("steam_101"), kNotStarted)}}));
    ASSERT_TRUE(spinUntil([&] { return treeIs(gameNative("G"), pristineG); }));
    EXPECT_TRUE(manager().runningGames.empty());
    // A single request shows the manager did not subscribe again after the malformed event.
    EXPECT_EQ(fake.streamRequests, 1);
    settle();
}

// A launch is starting from the call until it fails, or until the monitor tells that the
// game runs or ended; a monitor that tells nothing holds it for kStartingMs at most.
TEST_F(GamingManagerTest, ALaunchIsStartingUntilTheMonitorTellsOfTheGame) {
    struct Case {
        const char* name;
        bool shellAccepts;
        std::optional<int> event;  // the state the monitor reports afterwards
        std::int64_t later;        // milliseconds that pass after the launch
        bool startingAfter;        // after the launch and the event
    };
    const Case cases[] = {
        {"launched, nothing heard", true, std::nullopt, 0, true},
        {"launched, the platform starting", true, 1, 0, true},
        {"launched, running", true, kRunning, 0, false},
        {"launched, did not start", true, kNotStarted, 0, false},
        {"launched, exited", true, kExited, 0, false},
        {"launched, the monitor silent for the limit", true, std::nullopt,
         GamingManager::kStartingMs, false},
        {"refused by the shell", false, std::nullopt, 0, false},
    };
    // A clock the test controls through nowMs; adding kStartingMs to it makes the silent monitor's
    // limit pass without waiting.
    std::int64_t now = 1000;
    GamingManager::Deps deps;
    deps.modRepo = &repo();
    deps.launchApp = [this](QString cmd) -> QCoro::Task<bool> {
        launches.push_back(cmd);
        co_return shellAccepts;
    };
    deps.reportEvent = [](QString, nlohmann::ordered_json) {};
    deps.nowMs = [&now] { return now; };
    GamingManager gaming(std::move(deps));
    runTask(gaming.init());
    // Mod not installed and mode 2D, so no launch places files and only the starting state is at
    // issue.
    GameVO game = vo(1, TavrelState::tavrelNotInstall, PreferMode::mode2D);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        shellAccepts = c.shellAccepts;
        // A pending hold keeps the registration open, so isStarting can be seen while startGame is
        // still inside it.
        fake.hold = std::make_shared<SharedCompletion>();
        bool done = false;
        auto launching = [&]() -> QCoro::Task<> {
            (void)co_await gaming.startGame(game);
            done = true;
        };
        // Keeping the task object alive keeps the launch coroutine running across the spins below.
        auto running = launching();
        ASSERT_TRUE(spinUntil([&] { return !fake.calls.empty(); }));
        EXPECT_TRUE(gaming.isStarting(game));  // waiting for the monitor's registration
        // Completing the hold lets the registration answer and startGame run to its end.
        fake.hold->complete();
        fake.hold.reset();
        ASSERT_TRUE(spinUntil([&] { return done; }));
        if (c.event)
            fake.stream.addRawEvent(cmap({{QStringLiteral("steam_101"),
                                           statusEntry(QStringLiteral("steam_101"), *c.event)}}));
        // drainEvents delivers the stream event before isStarting is read.
        drainEvents();
        now += c.later;
        EXPECT_EQ(gaming.isStarting(game), c.startingAfter);
        // The next case starts from a game the monitor saw end.
        fake.stream.addRawEvent(cmap(
            {{QStringLiteral("steam_101"), statusEntry(QStringLiteral("steam_101"), kExited)}}));
        drainEvents();
        EXPECT_FALSE(gaming.isStarting(game));
        fake.calls.clear();
    }
}

// Both launches use key steam_101, so the second replaces the first entry instead of adding one.
TEST_F(GamingManagerTest, LaunchingTwiceKeepsOneEntryTheNewer) {
    GameVO first = installed3D(1);
    GameVO second = first;
    second.gameName = QStringLiteral("Game 1, renamed");
    runTask(manager().startGame(first));
    runTask(manager().startGame(second));
    ASSERT_EQ(manager().runningGames.size(), 1u);
    EXPECT_EQ(manager().runningGames.at(QStringLiteral("steam_101")).gameName,
              QStringLiteral("Game 1, renamed"));
    EXPECT_TRUE(modInG());
}

// lockedContaining makes the files seam report G's dxgi.dll as in use. Launches in both 3D and 2D
// still succeed, change nothing in the folder, and mark no game as needing attention.
TEST_F(GamingManagerTest, ASecondLaunchWhileTheGameRunsLeavesItsFilesInPlace) {
    // The running game holds its library, as Windows locks a loaded one.
    ASSERT_TRUE(runTask(manager().startGame(installed3D(1))).launched);
    const Tree modded = treeOf(gameNative("G"));
    FaultyFiles inUse;
    inUse.lockedContaining = u"G\\dxgi.dll";
    test::SeamGuard filesSeam(&platform::setFilesApiForTest, &inUse);
    for (const auto mode : {PreferMode::mode3D, PreferMode::mode2D}) {
        EXPECT_TRUE(
            runTask(manager().startGame(vo(1, TavrelState::tavrelInstalled, mode))).launched);
        EXPECT_EQ(treeOf(gameNative("G")), modded) << "neither re-placed nor stripped";
    }
    filesSeam.restore();
    EXPECT_TRUE(repo().placementsNeedingAttention.value()->empty());
    settle();
}

TEST_F(GamingManagerTest, AnOldExitArrivingDuringARelaunchLeavesTheNewRunsFiles) {
    LogCapture log;
    runTask(manager().init());
    ASSERT_TRUE(runTask(manager().startGame(installed3D(1))).launched);

    // The relaunch has placed its files and waits for the monitor when the old run's exit
    // arrives.
    fake.hold = std::make_shared<SharedCompletion>();
    bool relaunched = false;
    auto relaunch = [&]() -> QCoro::Task<> {
        relaunched = (co_await manager().startGame(installed3D(1))).launched;
    };
    auto running = relaunch();
    ASSERT_TRUE(spinUntil([&] { return fake.calls.size() == 2; }));
    fake.stream.addRawEvent(
        cmap({{QStringLiteral("steam_101"), statusEntry(QStringLiteral("steam_101"), kExited)}}));
    // The debug line proves the old exit arrived and its removal was skipped, rather than the exit
    // never being handled.
    ASSERT_TRUE(spinUntil([&] {
        return log.messages(QStringLiteral("DEBUG"), QStringLiteral("Windows3DModRepo"))
            .contains(QStringLiteral("deleteModFileForGame 1 skipped"));
    }));
    fake.hold->complete();
    fake.hold.reset();
    ASSERT_TRUE(spinUntil([&] { return relaunched; }));
    EXPECT_TRUE(modInG());

    // The new run's own exit takes them out.
    fake.stream.addRawEvent(
        cmap({{QStringLiteral("steam_101"), statusEntry(QStringLiteral("steam_101"), kExited)}}));
    ASSERT_TRUE(spinUntil([&] { return treeIs(gameNative("G"), pristineG); }));
    settle();
}

// Game H, never launched in this run, is cleaned at start. Game 1 keeps the files, and the log
// shows its clean-up skipped.
TEST_F(GamingManagerTest, FilesAnEarlierRunLeftAreTakenOutAtStartUnlessTheGameWasLaunchedFirst) {
    LogCapture log;
    // An earlier run placed both games' files and ended before their exits.
    ASSERT_TRUE(runTask(repo().addModFileForGame(1)));
    ASSERT_TRUE(runTask(repo().addModFileForGame(2)));
    ASSERT_TRUE(modInG());

    // Game 1 is launched again before the clean-up reaches it: its files stay for this run.
    auto held = runTask(peerOf(repo()).gameLock().acquire(1));
    bool launched = false;
    auto launch = [&]() -> QCoro::Task<> {
        launched = (co_await manager().startGame(installed3D(1))).launched;
    };
    auto running = launch();
    runTask(manager().init());
    // Assigning an empty guard releases game 1's lock and lets the waiters run.
    held = GameLock::Guard();
    ASSERT_TRUE(spinUntil([&] { return launched && treeIs(gameNative("H"), pristineH); }));
    ASSERT_TRUE(spinUntil([&] {
        return log.messages(QStringLiteral("DEBUG"), QStringLiteral("Windows3DModRepo"))
            .contains(QStringLiteral("removeLeftPlacements 1 skipped"));
    }));
    EXPECT_TRUE(modInG());
    settle();
}

}  // namespace
}  // namespace tavrel::test
