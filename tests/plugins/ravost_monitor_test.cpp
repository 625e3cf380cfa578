// The game-process monitor stand-in on a scripted process table: the watch list's events
// pass by pass, with an injected clock, and the plug-in through its channels.
#include <gtest/gtest.h>

#include <QDateTime>
#include <atomic>
#include <chrono>
#include <map>
#include <mutex>
#include <stdexcept>
#include <string>
#include <tuple>
#include <vector>

#include "engine/binary_messenger.h"
#include "engine/engine.h"
#include "engine/event_channel.h"
#include "engine/method_channel.h"
#include "standins/ravost/game_watcher.h"
#include "standins/ravost/ravost_plugin.h"
#include "support/qt_test_util.h"

namespace tavrel::test {
namespace {

using engine::EncodableList;
using engine::EncodableMap;
using engine::EncodableValue;
using ravost::GameWatcher;
using ravost::MonitorOptions;
using std::chrono::milliseconds;
using std::chrono::seconds;
using std::chrono::system_clock;

// A process table the test edits between passes; snapshots copy it whole.
class FakeProcessTable final : public platform::ToolhelpApi {
public:
    // Replaces the whole table under the lock, so an edit from the test thread never interleaves
    // with a snapshot copy made on the plug-in's poller thread.
    void set(std::vector<std::pair<std::uint32_t, std::u16string>> processes) {
        std::lock_guard g(_lock);
        _processes = std::move(processes);
    }
    // When set, snapshot creation fails with access denied and an invalid handle.
    bool failSnapshot = false;
    bool cutWalk = false;                  // the walk ends with an error, not "no more files"
    std::function<void()> duringSnapshot;  // runs while a pass holds no lock

    // Copies the table under the lock, then runs the hook without it, so the hook may call set or
    // addGame. Handle 77 is the only one the walk and closeHandle accept.
    platform::SnapshotHandle createToolhelp32Snapshot(std::uint32_t, std::uint32_t) override {
        if (failSnapshot) {
            _error = platform::kERROR_ACCESS_DENIED;
            return platform::kINVALID_HANDLE_VALUE;
        }
        {
            std::lock_guard g(_lock);
            _snapshot = _processes;
        }
        if (duringSnapshot) duringSnapshot();
        _next = 0;
        return 77;
    }
    // Restarts the walk at the first copied process, whatever earlier calls left in _next.
    std::int32_t process32FirstW(platform::SnapshotHandle s,
                                 platform::ProcessEntry32W* e) override {
        _next = 0;
        return process32NextW(s, e);
    }
    // Refuses any handle but 77 and an entry whose dwSize isn't the struct's size, as Toolhelp
    // callers must set it. At the end it reports no-more-files; with cutWalk the second call fails
    // instead, so the walk yields only the first process.
    std::int32_t process32NextW(platform::SnapshotHandle s, platform::ProcessEntry32W* e) override {
        if (s != 77 || e->dwSize != sizeof(platform::ProcessEntry32W)) {
            _error = platform::kERROR_INVALID_PARAMETER;
            return 0;
        }
        if (_next >= _snapshot.size() || (cutWalk && _next == 1)) {
            _error = cutWalk ? platform::kERROR_INVALID_HANDLE : platform::kERROR_NO_MORE_FILES;
            return 0;
        }
        const auto& [pid, name] = _snapshot[_next++];
        e->th32ProcessID = pid;
        // Zeroes the whole name buffer first, so a shorter name leaves no tail of the previous
        // one.
        std::fill(std::begin(e->szExeFile), std::end(e->szExeFile), u'\0');
        std::copy(name.begin(), name.end(), e->szExeFile);
        return 1;
    }
    // Counts every close so tests can check snapshot handles are released. It succeeds only for
    // 77.
    std::int32_t closeHandle(platform::SnapshotHandle s) override {
        ++closed;
        return s == 77;
    }
    std::uint32_t getLastError() override { return static_cast<std::uint32_t>(_error); }
    // Opens only ids present in the latest snapshot. The handle is pid + 100000, which
    // queryFullProcessImageNameW subtracts again; opened counts the attempts.
    platform::ProcessHandle openProcess(std::uint32_t, std::int32_t, std::uint32_t pid) override {
        ++opened;
        for (const auto& [p, name] : _snapshot)
            if (p == pid) return 100000 + static_cast<platform::ProcessHandle>(pid);
        _error = platform::kERROR_INVALID_PARAMETER;
        return 0;
    }
    // Looks the id up in images: no path gives access denied, and a buffer smaller than the length
    // plus terminator gives insufficient buffer. On success *size becomes the length without the
    // terminator.
    std::int32_t queryFullProcessImageNameW(platform::ProcessHandle h, std::uint32_t,
                                            char16_t* name, std::uint32_t* size) override {
        std::lock_guard g(_lock);
        const auto it = images.find(static_cast<std::uint32_t>(h - 100000));
        if (it == images.end()) {
            _error = platform::kERROR_ACCESS_DENIED;
            return 0;
        }
        if (it->second.size() + 1 > *size) {
            _error = platform::kERROR_INSUFFICIENT_BUFFER;
            return 0;
        }
        std::copy(it->second.begin(), it->second.end(), name);
        name[it->second.size()] = u'\0';
        *size = static_cast<std::uint32_t>(it->second.size());
        return 1;
    }

    int closed = 0, opened = 0;
    std::map<std::uint32_t, std::u16string> images;  // executable paths by process id

private:
    // Taken by set, by the snapshot copy and by the image lookup.
    std::mutex _lock;
    std::vector<std::pair<std::uint32_t, std::u16string>> _processes;
    // The copy the walk and openProcess read; _next is the walk's index into it.
    std::vector<std::pair<std::uint32_t, std::u16string>> _snapshot;
    size_t _next = 0;
    // The last error code, handed back by getLastError.
    std::int32_t _error = 0;
};

// The fixed start instant of the injected clock; expected timestamps are written relative to it.
const system_clock::time_point kT0 = system_clock::time_point(
    milliseconds(QDateTime::fromString(QStringLiteral("2024-05-01T10:00:00Z"), Qt::ISODate)
                     .toMSecsSinceEpoch()));

// One entry of a sent event, flattened.
struct Seen {
    std::string key;
    std::int64_t state;
    // Kept as an EncodableValue, so an entry with no process (null) compares as well as one with
    // an id.
    EncodableValue processId;
    bool operator==(const Seen&) const = default;
};
// gtest calls this to print a Seen in failure messages; a pid that isn't an integer prints as
// null.
void PrintTo(const Seen& s, std::ostream* os) {
    *os << s.key << " state " << s.state << " pid "
        << (s.processId.asInt64() ? std::to_string(*s.processId.asInt64()) : "null");
}
// The state is cast to int64 as events carry it, and a missing pid stays null.
Seen seen(std::string key, ravost::WatchState state, EncodableValue pid = {}) {
    return {std::move(key), static_cast<std::int64_t>(state), std::move(pid)};
}

// A watch list on a fake table and a clock the test moves; every event recorded.
struct WatcherFixture {
    FakeProcessTable table;
    // The clock the watcher reads through its lambda; tests move it by hand between polls.
    system_clock::time_point now = kT0;
    std::vector<EncodableMap> events;
    std::map<std::string, std::u16string> folders;  // install folders by key
    std::vector<std::string> looked;                // keys whose folder was looked for
    // Declared last, so the table, clock and vectors its lambdas capture already exist when it is
    // built. The second duration is the not-started time-out, as the NotStarted test shows at
    // 119999 ms and 120 s.
    GameWatcher watcher{
        MonitorOptions{
            milliseconds(1000), milliseconds(120000), [this] { return now; }, &table,
            [this](std::int64_t, const std::string& key) -> std::optional<std::u16string> {
                looked.push_back(key);
                const auto it = folders.find(key);
                if (it == folders.end()) return std::nullopt;
                return it->second;
            }},
        [this](const EncodableMap& e) { events.push_back(e); }};

    // Entries of the events sent since the last call, in order.
    std::vector<Seen> take() {
        // Each event map may hold several keys. Each entry's value must be a map with state and
        // processId, or std::get throws.
        std::vector<Seen> out;
        for (const EncodableMap& e : events)
            for (const auto& [k, v] : e) {
                const auto& m = std::get<EncodableMap>(v.variant());
                out.push_back({std::get<std::string>(k.variant()), *m.find("state")->asInt64(),
                               *m.find("processId")});
            }
        // Cleared so the next call sees only events sent after this one.
        events.clear();
        return out;
    }
};

using ravost::WatchState;

// Names match in any letter case, including a non-ASCII capital. Each row runs a whole life:
// registration, absent, running, a long wait, exited.
TEST(RavostWatcher, StartingRunningExitedAsTheProcessComesAndGoesWhateverTheCase) {
    const struct {
        std::string registered;
        std::u16string process;
    } rows[] = {
        {"Game.exe", u"Game.exe"},
        {"game.exe", u"GAME.EXE"},
        {"GAME.exe", u"game.EXE"},
        {"Ärger.exe", u"ÄRGER.EXE"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.registered);
        WatcherFixture f;
        f.table.set({{4, u"System"}, {700, u"explorer.exe"}});
        f.watcher.addGame(1, "steam_570", row.registered);

        // The registration's own event, in the monitor's map format.
        ASSERT_EQ(f.events.size(), 1u);
        // The registration event is keyed by gameId. Its entry has state 3, a null processId and
        // the injected clock's time in milliseconds.
        const auto& first = std::get<EncodableMap>(f.events[0].find("steam_570")->variant());
        EXPECT_EQ(first, (EncodableMap{{"platform", 1},
                                       {"gameId", "steam_570"},
                                       {"state", 3},
                                       {"processId", EncodableValue()},
                                       {"timestamp", "2024-05-01T10:00:00.000Z"}}));
        // Cleared directly, since this event's format was already checked in full.
        f.events.clear();

        f.watcher.poll();  // not there yet
        EXPECT_TRUE(f.take().empty());

        // Five seconds later the table lists the game under pid 4242. The running event's
        // timestamp moves by exactly those five seconds.
        f.now += seconds(5);
        f.table.set({{4, u"System"}, {700, u"explorer.exe"}, {4242, row.process}});
        f.watcher.poll();
        ASSERT_EQ(f.events.size(), 1u);
        EXPECT_EQ(
            *std::get<EncodableMap>(f.events[0].find("steam_570")->variant()).find("timestamp"),
            EncodableValue("2024-05-01T10:00:05.000Z"));
        EXPECT_EQ(f.take(), (std::vector{seen("steam_570", WatchState::gameRunning, 4242)}));

        // 600 s is far past the 120 s time-out, but a game seen running never times out.
        f.now += seconds(600);  // a running game has no time-out
        f.watcher.poll();
        EXPECT_TRUE(f.take().empty());

        f.table.set({{4, u"System"}, {700, u"explorer.exe"}});
        f.watcher.poll();
        EXPECT_EQ(f.take(), (std::vector{seen("steam_570", WatchState::gameExited, 4242)}));
        // After the exit the key is no longer watched, and a further pass sends nothing.
        EXPECT_FALSE(f.watcher.watching());
        f.watcher.poll();
        EXPECT_TRUE(f.take().empty());
        // At least one snapshot handle went back through closeHandle.
        EXPECT_GT(f.table.closed, 0);
    }
}

// A game the app knows no executable of (Steam's library gives none) is followed by the
// folder its launcher installed it in: a process whose executable lies inside it.
TEST(RavostWatcher, ProcessesInTheInstallFolderAreTheGames) {
    // The install folder is written with doubled backslashes. A match must survive case and
    // separator changes, end at a separator ("Arena 2" fails) and not climb out with "..".
    const struct {
        const char* name;
        std::u16string image;
        bool game;
    } rows[] = {
        {"in the folder", u"C:\\Steam\\steamapps\\common\\Arena\\arena.exe", true},
        {"deeper", u"C:\\Steam\\steamapps\\common\\Arena\\bin\\win64\\a.exe", true},
        {"other case and separators", u"c:/steam//STEAMAPPS/common/arena/x.exe", true},
        {"a sibling with the same start", u"C:\\Steam\\steamapps\\common\\Arena 2\\a.exe", false},
        {"the library", u"C:\\Steam\\steam.exe", false},
        {"another drive", u"D:\\Steam\\steamapps\\common\\Arena\\a.exe", false},
        {"outside the machine", u"\\\\?\\unix\\usr\\bin\\arena", false},
        {"up and out", u"C:\\Steam\\steamapps\\common\\Arena\\..\\Other\\o.exe", false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        WatcherFixture f;
        f.folders["steam_570"] =
            u"c:\\\\steam\\\\steamapps\\common\\Arena";  // doubled, as in the list
        f.table.set({{4, u"System"}});
        // An empty exe name leaves the folder as the only way to recognise the game.
        f.watcher.addGame(1, "steam_570", "");
        f.take();
        f.watcher.poll();
        // The first pass asks the finder for the key's folder.
        EXPECT_EQ(f.looked, std::vector<std::string>{"steam_570"});
        EXPECT_TRUE(f.take().empty());

        // The listed name is unrelated; only the executable path from images decides.
        f.table.set({{4, u"System"}, {900, u"unrelated.exe"}});
        f.table.images[900] = row.image;
        f.now += seconds(5);
        f.watcher.poll();
        if (!row.game) {
            EXPECT_TRUE(f.take().empty());
            continue;
        }
        EXPECT_EQ(f.take(), (std::vector{seen("steam_570", WatchState::gameRunning, 900)}));
        f.now += seconds(600);
        f.watcher.poll();
        EXPECT_TRUE(f.take().empty()) << "still running";
        f.table.set({{4, u"System"}});
        f.watcher.poll();
        EXPECT_EQ(f.take(), (std::vector{seen("steam_570", WatchState::gameExited, 900)}));
        // Three more passes ran, and the finder was still asked only once.
        EXPECT_EQ(f.looked.size(), 1u) << "the folder is looked for once per registration";
    }
}

// Without a folder the executable name alone decides, and no process path is asked for.
TEST(RavostWatcher, NoFolderMeansTheExecutableNameAlone) {
    WatcherFixture f;
    f.table.set({{900, u"game.exe"}});
    f.table.images[900] = u"C:\\Games\\G\\game.exe";
    f.watcher.addGame(2, "plorix_7", "game.exe");
    f.take();
    f.watcher.poll();
    EXPECT_EQ(f.take(), (std::vector{seen("plorix_7", WatchState::gameRunning, 900)}));
    EXPECT_EQ(f.looked, std::vector<std::string>{"plorix_7"});
    // No process was opened, so no image path was asked for.
    EXPECT_EQ(f.table.opened, 0);
}

// The boundary is exact: 1 ms short of 120 s sends nothing, and 120 s sends notStarted with a null
// pid and drops the key. A nameless process doesn't match an empty exe name.
TEST(RavostWatcher, NotStartedOnlyOnceTheTimeOutHasPassed) {
    const struct {
        const char* name;
        std::string exe;
    } rows[] = {{"absent program", "missing.exe"}, {"empty exe name", ""}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        WatcherFixture f;
        f.table.set({{1, u""}, {2, u"other.exe"}});  // a nameless process matches nothing
        f.watcher.addGame(3, "epic_abc", row.exe);
        f.take();

        f.now = kT0 + milliseconds(119999);
        f.watcher.poll();
        EXPECT_TRUE(f.take().empty());

        f.now = kT0 + seconds(120);
        f.watcher.poll();
        EXPECT_EQ(f.take(), (std::vector{seen("epic_abc", WatchState::notStarted)}));
        f.now += seconds(120);
        f.watcher.poll();
        EXPECT_TRUE(f.take().empty());
        EXPECT_FALSE(f.watcher.watching());
    }
}

TEST(RavostWatcher, RegisteringAKeyAgainLeavesNoStaleExitOfTheOldRun) {
    // Between passes.
    {
        WatcherFixture f;
        f.table.set({{10, u"game.exe"}});
        f.watcher.addGame(1, "steam_1", "game.exe");
        f.watcher.poll();
        f.take();
        // Re-registering a key while its game runs sends gameStarting and forgets the earlier pid.
        f.watcher.addGame(1, "steam_1", "game.exe");
        EXPECT_EQ(f.take(), (std::vector{seen("steam_1", WatchState::gameStarting)}));
        f.table.set({});
        f.watcher.poll();
        EXPECT_TRUE(f.take().empty()) << "the new registration has seen no process yet";
        EXPECT_TRUE(f.watcher.watching());
    }
    // While a pass is under way: its findings about the old run are dropped.
    {
        WatcherFixture f;
        f.table.set({{10, u"game.exe"}});
        f.watcher.addGame(1, "steam_1", "game.exe");
        f.watcher.addGame(2, "plorix_9", "other.exe");
        f.watcher.poll();
        f.take();
        f.table.set({});
        // The hook fires once, mid-pass, right after the snapshot copy, and clears itself before
        // re-registering steam_1. The empty snapshot would have meant an exit for the old run, but
        // only the new registration's event appears. plorix_9 meanwhile passes its time-out in the
        // same pass.
        f.table.duringSnapshot = [&] {
            f.table.duringSnapshot = nullptr;
            f.watcher.addGame(1, "steam_1", "game.exe");
        };
        f.now += seconds(200);
        f.watcher.poll();
        EXPECT_EQ(f.take(), (std::vector{seen("steam_1", WatchState::gameStarting),
                                         seen("plorix_9", WatchState::notStarted)}));
        f.now += seconds(1);
        // One second into the new registration, nothing is due: it has seen no process and isn't
        // timed out.
        f.watcher.poll();
        EXPECT_TRUE(f.take().empty());
    }
}

TEST(RavostWatcher, ChangesOfOnePassShareOneEvent) {
    WatcherFixture f;
    f.table.set({{10, u"a.exe"}, {11, u"b.exe"}, {12, u"c.exe"}});
    f.watcher.addGame(1, "steam_1", "a.exe");
    f.watcher.addGame(1, "steam_2", "b.exe");
    f.watcher.addGame(1, "steam_3", "c.exe");
    f.watcher.poll();
    // Three registration events, then one event for the pass carrying all three running entries.
    ASSERT_EQ(f.events.size(), 4u);
    EXPECT_EQ(f.events.back().size(), 3u);
    f.take();
    f.table.set({{11, u"b.exe"}});
    f.watcher.poll();
    ASSERT_EQ(f.events.size(), 1u);
    // Both exits of the pass share one event, in key order, each with the pid last seen.
    EXPECT_EQ(f.take(), (std::vector{seen("steam_1", WatchState::gameExited, 10),
                                     seen("steam_3", WatchState::gameExited, 12)}));
}

TEST(RavostWatcher, AFailedOrCutSnapshotIsNoEvidenceOfAnExit) {
    WatcherFixture f;
    f.table.set({{10, u"other.exe"}, {20, u"game.exe"}});
    f.watcher.addGame(1, "steam_1", "game.exe");
    f.watcher.poll();
    EXPECT_EQ(f.take().back(), seen("steam_1", WatchState::gameRunning, 20));

    // A failed snapshot sends nothing, though the game's process can't be seen.
    f.table.failSnapshot = true;
    f.watcher.poll();
    EXPECT_TRUE(f.take().empty());
    f.table.failSnapshot = false;
    f.table.cutWalk = true;  // the walk stops after the first process
    // The cut walk stops before pid 20, and still no exit is sent.
    f.watcher.poll();
    EXPECT_TRUE(f.take().empty());
    f.table.cutWalk = false;

    // A reused id that now runs another program is not the game.
    f.table.set({{20, u"notepad.exe"}});
    f.watcher.poll();
    // The same pid under another executable name counts as the game's exit.
    EXPECT_EQ(f.take(), (std::vector{seen("steam_1", WatchState::gameExited, 20)}));
}

TEST(RavostWatcher, AGameThatHandsOverToANewProcessKeepsRunning) {
    WatcherFixture f;
    f.table.set({{20, u"game.exe"}});
    f.watcher.addGame(1, "steam_1", "game.exe");
    f.watcher.poll();
    f.take();
    f.table.set({{31, u"game.exe"}});
    f.watcher.poll();
    // When the game reappears under a new pid, the watcher reports running with that pid rather
    // than an exit.
    EXPECT_EQ(f.take(), (std::vector{seen("steam_1", WatchState::gameRunning, 31)}));
}

// ---- The plug-in through its channels ---------------------------------------------------

struct PluginFixture {
    engine::Messenger messenger;
    FakeProcessTable table;
    std::unique_ptr<ravost::RavostPlugin> plugin;
    // Both channels sit on the app end of the messenger; the plug-in is built on the platform end.
    engine::MethodChannel channel{messenger.appEnd(), "ravost"};
    engine::EventChannel events{messenger.appEnd(), "ravost/event"};
    std::vector<EncodableValue> received;

    // By default the finder never knows a folder, so only exe names decide.
    explicit PluginFixture(ravost::FolderFinder findFolder = [](std::int64_t, const std::string&)
                               -> std::optional<std::u16string> { return std::nullopt; }) {
        plugin = std::make_unique<ravost::RavostPlugin>(
            messenger.platformEnd(), MonitorOptions{milliseconds(1), milliseconds(120000), nullptr,
                                                    &table, std::move(findFolder)});
        bool listening = false;
        events.listen(
            EncodableValue(),
            {[this](const EncodableValue& e) { received.push_back(e); }, nullptr, nullptr},
            [&](const engine::MethodReply&) { listening = true; });
        // Blocks until the listen call is answered, so no event sent afterwards is missed.
        EXPECT_TRUE(spinUntil([&] { return listening; }));
    }
    ~PluginFixture() {
        // The plug-in goes first, while the messenger it was built on still runs.
        plugin.reset();
        messenger.shutdown();
    }

    // Turns the three result callbacks into one MethodReply and spins until one fires. Both the
    // not-implemented answer and a reply that never comes give a default MethodReply; the EXPECT
    // on spinUntil tells them apart.
    engine::MethodReply call(const std::string& method, const EncodableValue& arguments) {
        std::optional<engine::MethodReply> reply;
        auto result = std::make_unique<engine::MethodResultFunctions>(
            [&](const EncodableValue& v) {
                reply = engine::MethodReply{engine::MethodReply::Kind::success, v, {}, {}, {}};
            },
            [&](const std::string& c, const std::optional<std::string>& m, const EncodableValue&) {
                reply = engine::MethodReply{engine::MethodReply::Kind::error, {}, c, m, {}};
            },
            [&] { reply = engine::MethodReply{}; });
        channel.invokeMethod(method, arguments, std::move(result));
        EXPECT_TRUE(spinUntil([&] { return reply.has_value(); }));
        return reply.value_or(engine::MethodReply{});
    }

    // Scans every received event. Events that aren't maps or lack the key are skipped, and the
    // entry must carry a state.
    bool sawState(const std::string& key, std::int64_t state) const {
        for (const auto& e : received) {
            const auto* m = e.getIf<EncodableMap>();
            const auto* v = m ? m->find(key.c_str()) : nullptr;
            const auto* entry = v ? v->getIf<EncodableMap>() : nullptr;
            if (entry && entry->find("state")->asInt64() == state) return true;
        }
        return false;
    }
};

TEST(RavostPlugin, AddGameAnswersAndTheEventsFollowTheProcess) {
    PluginFixture f;
    // Registered as "DOTA2.exe" but listed as "dota2.exe", so the match ignores case here too. The
    // test waits for state 4 while listed and for 5 once gone.
    f.table.set({{9, u"dota2.exe"}});
    const auto reply =
        f.call("addGame",
               EncodableMap{{"platform", 1}, {"gameId", "steam_570"}, {"exeName", "DOTA2.exe"}});
    EXPECT_EQ(reply.kind, engine::MethodReply::Kind::success);
    EXPECT_TRUE(spinUntil([&] { return f.sawState("steam_570", 4); }));
    EXPECT_TRUE(f.sawState("steam_570", 3));
    f.table.set({});
    EXPECT_TRUE(spinUntil([&] { return f.sawState("steam_570", 5); }));
    // The registration's event came first.
    const auto& firstEntry =
        *std::get<EncodableMap>(f.received.front().variant()).find("steam_570");
    EXPECT_EQ(*std::get<EncodableMap>(firstEntry.variant()).find("state"), EncodableValue(3));
}

TEST(RavostPlugin, BadArgumentsGetAnErrorAnswerAndWatchNothing) {
    PluginFixture f;
    const EncodableValue good =
        EncodableMap{{"platform", 1}, {"gameId", "k"}, {"exeName", "a.exe"}};
    // Each helper copies the good map, so rows differ from it in exactly one key.
    auto without = [&](const char* key) {
        EncodableMap m = std::get<EncodableMap>(good.variant());
        m.erase(EncodableValue(key));
        return m;
    };
    auto with = [&](const char* key, EncodableValue v) {
        EncodableMap m = std::get<EncodableMap>(good.variant());
        m.insertOrAssign(EncodableValue(key), std::move(v));
        return m;
    };
    const struct {
        const char* name;
        EncodableValue arguments;
    } rows[] = {
        {"no arguments", EncodableValue()},
        {"a list", EncodableList{1, "k", "a.exe"}},
        {"no platform", without("platform")},
        {"platform as text", with("platform", "1")},
        {"platform out of range", with("platform", 4)},
        {"negative platform", with("platform", -1)},
        {"no gameId", without("gameId")},
        {"empty gameId", with("gameId", "")},
        {"gameId as a number", with("gameId", 570)},
        {"no exeName", without("exeName")},
        {"exeName null", with("exeName", EncodableValue())},
    };
    // Platform 0 and an empty exeName are accepted in the last test, so only 4, -1 and a text
    // platform fail on range or type.
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        const auto reply = f.call("addGame", row.arguments);
        EXPECT_EQ(reply.kind, engine::MethodReply::Kind::error);
        EXPECT_EQ(reply.errorCode, "bad-arguments");
    }
    // removeGame gets the not-implemented answer.
    EXPECT_EQ(f.call("removeGame", good).kind, engine::MethodReply::Kind::notImplemented);
    drainEvents();
    // drainEvents lets anything queued arrive; no registration event means none of the bad calls
    // registered a game.
    EXPECT_TRUE(f.received.empty());
}

// The poller is a thread of the plug-in's own: a pass that fails is told and the next one
// comes as usual, the process goes on.
TEST(RavostPlugin, AFailedPassLeavesThePollerRunning) {
    // Atomic because the finder runs on the plug-in's poller thread, while the test thread reads
    // the count.
    std::atomic<int> looks{0};
    PluginFixture f([&](std::int64_t, const std::string&) -> std::optional<std::u16string> {
        // Only the first lookup throws. A second lookup and state 4 show the next pass ran and
        // recognised the game.
        if (looks++ == 0) throw std::runtime_error("launcher files unreadable");
        return std::nullopt;
    });
    f.table.set({{9, u"dota2.exe"}});
    const auto reply =
        f.call("addGame",
               EncodableMap{{"platform", 1}, {"gameId", "steam_570"}, {"exeName", "dota2.exe"}});
    EXPECT_EQ(reply.kind, engine::MethodReply::Kind::success);
    EXPECT_TRUE(spinUntil([&] { return f.sawState("steam_570", 4); }));
    EXPECT_GE(looks.load(), 2);
}

TEST(RavostPlugin, TheHostsCEntryRegistersTheChannel) {
    engine::Engine e(32, 32, QString());
    // Registration goes through the plug-in's C entry on a real engine, not through the fixture's
    // messenger.
    RavostPluginCApiRegisterWithRegistrar(e.registrarForPlugin("ravost"));
    engine::MethodChannel channel(e.messenger(), "ravost");
    std::optional<engine::MethodReply::Kind> kind;
    channel.invokeMethod(
        "addGame", EncodableMap{{"platform", 0}, {"gameId", "unknown_x"}, {"exeName", ""}},
        std::make_unique<engine::MethodResultFunctions>(
            [&](const EncodableValue&) { kind = engine::MethodReply::Kind::success; },
            [&](const std::string&, const std::optional<std::string>&, const EncodableValue&) {
                kind = engine::MethodReply::Kind::error;
            },
            [&] { kind = engine::MethodReply::Kind::notImplemented; }));
    EXPECT_TRUE(spinUntil([&] { return kind.has_value(); }));
    // Platform 0 with an empty exe name is still a successful registration.
    EXPECT_EQ(kind, engine::MethodReply::Kind::success);
    e.shutdown();
}

}  // namespace
}  // namespace tavrel::test
