// A game that still runs keeps its files: the next start's sweep leaves the placement of a
// game whose program runs from its folder and takes it out once that program ended, and the
// other edition's launch never takes a placement from under the running game.

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>

#include "manager/mod/mod_placement.h"
#include "mod_files_fixture.h"
#include "platform/seam/toolhelp.h"

using namespace tavrel;
using namespace tavrel::test;

namespace {

namespace p = tavrel::platform;

// The running programs by their executables' Windows paths.
class ProcessTable final : public p::ToolhelpApi {
public:
    std::vector<std::u16string> images;
    bool failSnapshot = false;
    bool cutWalk = false;  // the walk ends with an error after the first process

    p::SnapshotHandle createToolhelp32Snapshot(std::uint32_t, std::uint32_t) override {
        if (failSnapshot) {
            _error = p::kERROR_ACCESS_DENIED;
            return p::kINVALID_HANDLE_VALUE;
        }
        std::lock_guard g(_lock);
        _snapshot = images;
        return 77;
    }
    std::int32_t process32FirstW(p::SnapshotHandle s, p::ProcessEntry32W* e) override {
        _next = 0;
        return process32NextW(s, e);
    }
    std::int32_t process32NextW(p::SnapshotHandle, p::ProcessEntry32W* e) override {
        if (_next >= _snapshot.size() || (cutWalk && _next == 1)) {
            _error = cutWalk ? p::kERROR_INVALID_HANDLE : p::kERROR_NO_MORE_FILES;
            return 0;
        }
        e->th32ProcessID = static_cast<std::uint32_t>(++_next);
        return 1;
    }
    std::int32_t closeHandle(p::SnapshotHandle) override { return 1; }
    std::uint32_t getLastError() override { return static_cast<std::uint32_t>(_error); }
    p::ProcessHandle openProcess(std::uint32_t, std::int32_t, std::uint32_t pid) override {
        return 1000 + pid;
    }
    std::int32_t queryFullProcessImageNameW(p::ProcessHandle h, std::uint32_t, char16_t* name,
                                            std::uint32_t* size) override {
        const auto& image = _snapshot.at(static_cast<std::size_t>(h - 1001));
        std::copy(image.begin(), image.end(), name);
        *size = static_cast<std::uint32_t>(image.size());
        return 1;
    }

private:
    std::mutex _lock;
    std::vector<std::u16string> _snapshot;
    std::size_t _next = 0;
    std::int32_t _error = 0;
};

struct ToolhelpScope {
    explicit ToolhelpScope(ProcessTable* t) { p::setToolhelpApiForTest(t); }
    ~ToolhelpScope() { p::setToolhelpApiForTest(nullptr); }
};

// The game folders of a small machine, reached in several ways (see aliasDrives), and two
// real folders whose names differ only in case.
class ProgramRunsInside : public ModFilesFixture {
protected:
    void SetUp() override {
        ModFilesFixture::SetUp();
        for (const char* name : {"G", "G2", "g2"}) fs::create_directories(gameNative(name));
        aliasDrives();
    }
};

TEST_F(ProgramRunsInside, AProgramWhoseExecutableLiesInsideTheFolder) {
    const std::u16string z = viaZ().toStdU16String();
    struct Case {
        const char* what;
        std::vector<std::u16string> images;
        bool failSnapshot = false, cutWalk = false;
        bool runs;
        QString folder = QStringLiteral("D:\\\\Games\\G");
    };
    const std::vector<Case> cases = {
        {"the game's program",
         {u"C:\\Windows\\explorer.exe", u"D:\\Games\\G\\game.exe"},
         false,
         false,
         true},
        {"a program deeper inside", {u"D:\\Games\\G\\bin\\x64\\game.exe"}, false, false, true},
        {"another spelling and case", {u"d:\\GAMES\\g\\Game.exe"}, false, false, true},
        {"a folder of a longer name", {u"D:\\Games\\G2\\game.exe"}, false, false, false},
        {"the folder's parent", {u"D:\\Games\\game.exe"}, false, false, false},
        {"nothing runs", {}, false, false, false},
        {"the list cannot be taken", {}, true, false, true},
        {"the list is cut short", {u"C:\\a.exe", u"C:\\b.exe"}, false, true, true},
        // One folder however either path reaches it.
        {"the program under a second drive letter",
         {u"E:\\Games\\G\\game.exe"},
         false,
         false,
         true},
        {"the program through a folder link", {u"D:\\Lib\\G\\bin\\game.exe"}, false, false, true},
        {"the program under Wine's drive for the tree", {z + u"\\game.exe"}, false, false, true},
        {"the folder asked under a second drive letter",
         {u"D:\\Games\\G\\game.exe"},
         false,
         false,
         true,
         QStringLiteral("E:\\Games\\G")},
        {"the folder asked through a link",
         {u"D:\\Games\\G\\game.exe"},
         false,
         false,
         true,
         QStringLiteral("D:\\Lib\\G")},
        // Names differing in case are two folders where the file system tells case.
        {"another real folder differing in case",
         {u"D:\\Games\\g2\\game.exe"},
         false,
         false,
         false,
         QStringLiteral("D:\\Games\\G2")},
        {"a folder that is not there",
         {u"D:\\Games\\None\\game.exe"},
         false,
         false,
         false,
         QStringLiteral("D:\\Games\\None")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ProcessTable table;
        table.images = c.images;
        table.failSnapshot = c.failSnapshot;
        table.cutWalk = c.cutWalk;
        ToolhelpScope scope(&table);
        EXPECT_EQ(programRunsInside({c.folder}), c.runs);
    }
}

class ModRunningGame : public ModFilesFixture {
protected:
    void SetUp() override {
        ModFilesFixture::SetUp();
        addGame(GameSpec{});
        writeNative(gameNative() + "/dxgi.dll", "GAME-DXGI");
        writeNative(gameNative() + "/game.exe", "EXE");
        pristine = treeOf(gameNative());
    }
    void editDeps(Windows3DModRepo::Deps& deps) override {
        deps.programRunsInside = [this](QStringList folders) {
            asked += static_cast<int>(folders.size());
            return running.load();
        };
        deps.runningGameCheck = std::chrono::milliseconds(1);
    }
    std::atomic<bool> running{false};
    std::atomic<int> asked{0};
    Tree pristine;
};

TEST_F(ModRunningGame, TheStartUpSweepLeavesARunningGamesFilesUntilItEnds) {
    ASSERT_TRUE(runTask(repo().addModFileForGame(kGameId)));
    const Tree modded = treeOf(gameNative());
    ASSERT_NE(modded, pristine);
    // The app ends (killed) while the game runs, and starts again.
    _repo.reset();
    running = true;
    runTask(repo().removeLeftPlacements([](std::int64_t) { return true; }));
    EXPECT_EQ(treeOf(gameNative()), modded) << "the running game keeps its files";
    EXPECT_TRUE(repo().placementsNeedingAttention.value()->empty());
    // Looked at again while it runs, then taken out once it ended.
    ASSERT_TRUE(spinUntil([&] { return asked.load() >= 3; }));
    EXPECT_EQ(treeOf(gameNative()), modded);
    running = false;
    // The record goes last, once the folder is put back: waited for without walking the
    // folders while they change.
    auto recordsLeft = [&] {
        std::error_code ec;
        int n = 0;
        for (auto it = fs::directory_iterator(storeNative(), ec);
             !ec && it != fs::directory_iterator(); it.increment(ec))
            n += it->path().extension() != ".lock";
        return n;
    };
    ASSERT_TRUE(spinUntil([&] { return recordsLeft() == 0; })) << "taken out after the game ended";
    EXPECT_EQ(treeOf(gameNative()), pristine);
}

TEST_F(ModRunningGame, TheStartUpSweepTakesOutAGameThatDoesNotRun) {
    ASSERT_TRUE(runTask(repo().addModFileForGame(kGameId)));
    _repo.reset();
    runTask(repo().removeLeftPlacements([](std::int64_t) { return true; }));
    EXPECT_EQ(treeOf(gameNative()), pristine);
    EXPECT_GE(asked.load(), 1);
}

// The other edition placed the game, and the game runs from that placement. A launch of this
// edition with another archive or version is refused and told; with the same it is kept.
TEST_F(ModRunningGame, TheOtherEditionsRunningPlacementIsNeverTaken) {
    struct Case {
        const char* what;
        std::int64_t version;
        bool gameRuns;
        bool ok;
        PlacementAttention attention;
        bool othersFilesStay;
    };
    const std::vector<Case> cases = {
        {"same version, running", 3, true, true, PlacementAttention::none, true},
        {"another version, running", 4, true, false, PlacementAttention::inUseByOtherEdition, true},
        {"another version, not running", 4, false, true, PlacementAttention::none, false},
    };
    const auto records = stored();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove_all(storeNative());
        fs::remove_all(gameNative());
        writeNative(gameNative() + "/dxgi.dll", "GAME-DXGI");
        writeNative(gameNative() + "/game.exe", "EXE");
        _repo.reset();
        auto& db = dbMgr->database();
        db.writeTxnSync([&] {
            for (const auto& r : records) db.tavrelGameDaos().put(*r);
        });
        ASSERT_TRUE(placeAsTheOtherEdition(kGameId));
        const std::string othersTag = readNative(gameNative() + "/modVersion.st");
        db.writeTxnSync([&] {
            TavrelGameDao r = *records.front();
            r.modVersion = c.version;
            db.tavrelGameDaos().put(r);
        });
        ProcessTable table;
        if (c.gameRuns) table.images = {u"D:\\Games\\G\\game.exe"};
        ToolhelpScope scope(&table);
        EXPECT_EQ(runTask(repo().addModFileForGame(kGameId)), c.ok);
        const auto& m = *repo().placementsNeedingAttention.value();
        EXPECT_EQ(m.count(kGameId) ? m.at(kGameId) : PlacementAttention::none, c.attention);
        EXPECT_EQ(readNative(gameNative() + "/modVersion.st") == othersTag, c.othersFilesStay);
        EXPECT_EQ(readNative(gameNative() + "/dxgi.dll"), "MOD-DXGI");
    }
}

// Between this edition's copy and its tag the record became the other edition's: the tag step
// fails instead of calling the other's files its own placement, and leaves them to it.
TEST_F(ModRunningGame, TheTagStepTagsOnlyItsOwnPlacement) {
    PlacementSpot spot;
    spot.destination = gameWin();
    spot.installPath = gameWin();
    spot.placementDir = ownDir(QStringLiteral("mod_1\\placed\\1_101"));
    spot.store = QString::fromUtf8(kStore);
    spot.owner = QStringLiteral("C:\\own");
    spot.gameId = kGameId;
    spot.archivePath = ownDir(QStringLiteral("mod_1/mod"));
    ASSERT_TRUE(
        extractModFiles({QStringLiteral("1"), spot.archivePath, {spot}, QStringLiteral("3")})
            .failed.isEmpty());
    std::string dir;
    for (const auto& [name, kind] : storeRecords())
        if (kind == "folder" && name.find('/') == std::string::npos)
            dir = storeNative() + "/" + name;
    ASSERT_FALSE(dir.empty());
    std::string j = readNative(dir + "/journal.json");
    const std::string mine = "\"owner\":\"C:\\\\own\"";
    ASSERT_NE(j.find(mine), std::string::npos) << j;
    j.replace(j.find(mine), mine.size(), "\"owner\":\"C:\\\\own2\"");
    writeNative(dir + "/journal.json", j);
    EXPECT_EQ(writeModTags({{spot}, QStringLiteral("3")}), QStringList{gameWin()});
    EXPECT_FALSE(fs::exists(gameNative() + "/modVersion.st"));
    EXPECT_NE(readNative(dir + "/journal.json").find("\"state\":\"placing\""), std::string::npos);
    EXPECT_EQ(readNative(gameNative() + "/dxgi.dll"), "MOD-DXGI") << "left to the other edition";
}

}  // namespace
