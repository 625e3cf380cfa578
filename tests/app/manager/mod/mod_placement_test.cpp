/*
 * Tests the mod placement worker and the repository built on it, against a fake Windows file
 * layout from ModFilesFixture. Hostile archives go straight to extractModFiles and must be refused
 * whole, leaving the game, a folder outside it and the placement directory unchanged. Game-data
 * tests run add and remove through the repository and compare whole folder trees before and after.
 * FaultyFiles injects failed links, opens and writes, locked files, or a gate that holds one call.
 * It is installed through a SeamGuard and restored before the checks, so the checks read through
 * the real file API.
 */
#include "manager/mod/mod_placement.h"

#include <gtest/gtest.h>
#include <sys/resource.h>

#include <QElapsedTimer>
#include <algorithm>
#include <chrono>

#include "facility/archive/zip_reader.h"
#include "mod_files_fixture.h"
#include "platform/seam/files.h"
#include "support/budget.h"
#include "support/seam_guard.h"

using namespace tavrel;
using namespace tavrel::test;

namespace {

long peakRssMiB() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    // ru_maxrss is the peak resident size in kilobytes, so this gives MiB. Being a peak, a
    // difference between two readings shows only growth beyond the earlier high point.
    return u.ru_maxrss / 1024;
}

// ---- hostile archives, straight on the worker function ----

class HostileArchive : public ModFilesFixture {
protected:
    void SetUp() override {
        ModFilesFixture::SetUp();
        // The game's own files and a file outside it form the baseline that expectUntouched
        // compares against after every refusal.
        writeNative(gameNative() + "/dxgi.dll", "GAME-DXGI");
        writeNative(gameNative() + "/addon/own.addon", "own addon");
        writeNative(gameNative() + "/bin/game.exe", "EXE");
        writeNative(outside() + "/keep.txt", "outside");
    }
    std::string outside() const { return driveD + "/Outside"; }
    std::string archive() const { return archiveNative(); }
    static PlacementSpot spot(const QStringList& segments = {}) {
        PlacementSpot s;
        s.installPath = gameWin();
        // With no segments the destination is the install path itself; otherwise the segments are
        // joined onto it with '/', for example "bin" gives gameWin() + "/bin".
        s.destination = gameWin() + (segments.isEmpty() ? QString() : u'/' + segments.join(u'/'));
        s.modSegments = segments;
        s.placementDir = ownDir(QStringLiteral("mod_1\\placed\\1_101"));
        return s;
    }
    QStringList extract(const QStringList& segments = {}) {
        ModCopyJob job;
        job.modId = QStringLiteral("1");
        job.archivePath = ownDir(QStringLiteral("mod_1\\mod"));
        job.spots = {spot(segments)};
        // Only the list of failed destinations is returned; a refused archive shows up as its
        // destination in that list.
        return extractModFiles(job).failed;
    }
    // The game, the folder outside it and the placements: all as they were.
    void expectUntouched(const Tree& game, const Tree& out, const std::string& what) {
        EXPECT_EQ(treeOf(gameNative()), game) << what;
        EXPECT_EQ(treeOf(outside()), out) << what;
        // Nothing may be left under the placement directory, neither a backup nor a journal.
        EXPECT_TRUE(treeOf(ownNative() + "/mod_1/placed").empty()) << what;
        // These are where the escaping entries "../evil.dll" and "C:/abs.dll" would land if they
        // were written.
        EXPECT_FALSE(fs::exists(driveD + "/evil.dll")) << what;
        EXPECT_FALSE(fs::exists(machine.driveC() + "/abs.dll")) << what;
    }
};

TEST_F(HostileArchive, IsRefusedWholeAndLeavesEverythingByteIdentical) {
    struct Case {
        const char* name;
        std::vector<ZipItem> items;
    };
    const ZipItem good{"dxgi.dll", "MOD-DXGI"};
    std::vector<ZipItem> many;
    for (int i = 0; i < 10'000; ++i) many.push_back({"f/" + std::to_string(i), "x"});
    // The entries hit the separate guards: path rules, two entries mapping to one target when case
    // is ignored, a name used as both a file and a folder, the entry-count cap, and the
    // placement's own ".tavrel-part" staging suffix in any case.
    const Case cases[] = {
        {"parent escape", {good, {"../evil.dll", "EVIL"}}},
        {"drive form", {good, {"C:/abs.dll", "EVIL"}}},
        {"absolute", {good, {"/abs", "EVIL"}}},
        {"nested escape", {good, {"a/../../b", "EVIL"}}},
        {"alternate stream", {good, {"dxgi.dll:ads", "EVIL"}}},
        {"device name", {good, {"CON", "EVIL"}}},
        {"device with extension", {good, {"aux.dll", "EVIL"}}},
        {"segment ending in a dot", {good, {"x./y", "EVIL"}}},
        {"one target by case", {{"A", "upper"}, {"a", "lower"}}},
        {"file and folder", {{"addon", "file"}, {"addon/x", "x"}}},
        {"10,000 entries", many},
        // Names the placement stages its own files under: one entry would be another's
        // temporary file, renamed over the game's file with the wrong bytes.
        {"a staging name", {{"bin/game.exe", "MOD-EXE"}, {"bin/game.exe.tavrel-part", "EVIL"}}},
        {"a staging name by case", {good, {"dxgi.dll.TAVREL-Part", "EVIL"}}},
        {"a folder of a staging name", {good, {"addon.tavrel-part/x", "EVIL"}}},
    };
    // The trees are taken once; each case must return to this same state.
    const Tree game = treeOf(gameNative()), out = treeOf(outside());
    for (const auto& c : cases) {
        // The zip is rebuilt for each case, because a refused archive is deleted.
        makeZip(archive(), c.items);
        // The good entry must not be placed either: one bad entry fails the whole archive for its
        // destination.
        EXPECT_EQ(extract(), QStringList{gameWin()}) << c.name;
        expectUntouched(game, out, c.name);
        // Handled as an unreadable archive: it is gone, the next launch fails until reinstall.
        EXPECT_FALSE(fs::exists(archive())) << c.name;
    }
}

TEST_F(HostileArchive, TheEntryCountComesFromTheEndRecordBeforeAnyParsing) {
    std::vector<ZipItem> many;
    // 5,001 entries are expected to be over kMaxArchiveEntries, so open with that cap refuses the
    // archive and reports the count it read.
    for (int i = 0; i < 5'001; ++i) many.push_back({std::to_string(i), ""});
    makeZip(archive(), many);
    const QString path = ownDir(QStringLiteral("mod_1\\mod"));
    EXPECT_EQ(ZipReader::declaredEntryCount(path), std::optional<std::uint64_t>(5'001));
    QString error;
    EXPECT_EQ(ZipReader::open(path, &error, kMaxArchiveEntries), nullptr);
    EXPECT_EQ(error, QStringLiteral("too many entries: 5001"));
    EXPECT_NE(ZipReader::open(path, &error), nullptr) << "without a cap it opens";
    // A second end record with a small count in the comment of the real one, each comment
    // reaching the end of the file: the count is not taken from the nearer one.
    {
        std::string bytes = readNative(archive());
        // The file has no archive comment, so its last 22 bytes are the end record, which begins
        // with the end-record signature.
        ASSERT_EQ(bytes.compare(bytes.size() - 22, 4, "PK\x05\x06", 4), 0);
        std::string fake = bytes.substr(bytes.size() - 22);
        // Offsets 8 and 10 hold the two little-endian entry counts; the copy is set to claim 1
        // entry.
        fake[8] = fake[10] = 1;
        fake[9] = fake[11] = 0;
        // The real record's comment length sits in its last two bytes. Setting its low byte to 22
        // makes the appended copy that record's comment.
        bytes[bytes.size() - 2] = 22;
        writeNative(archive(), bytes + fake);
        EXPECT_EQ(ZipReader::declaredEntryCount(path), std::optional<std::uint64_t>(5'001));
        EXPECT_EQ(ZipReader::open(path, &error, kMaxArchiveEntries), nullptr);
    }
    // Bytes with no end record give no count at all, rather than a guess.
    writeNative(archive(), std::string(100, 'x'));
    EXPECT_EQ(ZipReader::declaredEntryCount(path), std::nullopt);
}

TEST_F(HostileArchive, BombIsRefusedByItsDeclaredAndItsWrittenSize) {
    const Tree game = treeOf(gameNative()), out = treeOf(outside());
    // The first refusal also starts the logger; memory is counted from after it.
    makeZip(archive(), {{"../warm-up", "x"}});
    EXPECT_EQ(extract(), QStringList{gameWin()});
    QElapsedTimer t;
    for (const bool patched : {false, true}) {
        // The second entry declares a 1 GiB body. In the patched pass the declared sizes are
        // rewritten to 1000, so only the count of bytes actually written can refuse it.
        makeZip(archive(), {{"dxgi.dll", "MOD-DXGI"}, {"bomb.bin", "", false, 1ull << 30}});
        if (patched) patchDeclaredSizes(archive(), 1000);
        // The peak is read right before each pass, so each pass is judged only on its own growth.
        const long rssBefore = peakRssMiB();
        t.start();
        EXPECT_EQ(extract(), QStringList{gameWin()}) << patched;
        EXPECT_LT(t.elapsed(), budgetMs(20'000)) << "bounded time";
        // A bomb held whole would take its gigabyte; ThreadSanitizer's shadow multiplies
        // what the stream itself holds.
        EXPECT_LT(peakRssMiB() - rssBefore, budgetMiB(64)) << "streamed, never whole in memory";
        expectUntouched(game, out, patched ? "patched bomb" : "bomb");
    }
}

TEST_F(HostileArchive, LinksInTheGameFolderDoNotCarryWritesOut) {
    fs::remove_all(gameNative() + "/bin");
    // bin becomes a directory link to the outside folder, so any write through it would land
    // outside the game.
    fs::create_directory_symlink(outside(), gameNative() + "/bin");
    const Tree game = treeOf(gameNative()), out = treeOf(outside());
    // The mod path itself runs through the link, or an entry does.
    makeZip(archive(), {{"dxgi.dll", "MOD"}});
    // Here the destination itself, gameWin() + "/bin", runs through the link and is the one
    // reported as failed.
    EXPECT_EQ(extract({QStringLiteral("bin")}), QStringList{gameWin() + QStringLiteral("/bin")});
    expectUntouched(game, out, "mod path through a link");
    makeZip(archive(), {{"dxgi.dll", "MOD"}, {"bin/evil.dll", "EVIL"}});
    // Here the destination is the game root, and only the entry "bin/evil.dll" would cross the
    // link.
    EXPECT_EQ(extract(), QStringList{gameWin()});
    expectUntouched(game, out, "entry through a link");
    EXPECT_FALSE(fs::exists(outside() + "/evil.dll"));
}

TEST_F(HostileArchive, LinkAttributeKeepsTheFolderBit) {
    fs::create_directory_symlink(outside(), gameNative() + "/linked");
    fs::create_symlink(gameNative() + "/dxgi.dll", gameNative() + "/file_link");
    auto& files = platform::filesApi();
    // The fake file API must report a directory link with both the directory and reparse bits, so
    // placement code tells it from a real folder.
    const auto dirLink = files.getFileAttributesW(u"D:\\Games\\G\\linked");
    EXPECT_EQ(dirLink,
              platform::kFILE_ATTRIBUTE_DIRECTORY | platform::kFILE_ATTRIBUTE_REPARSE_POINT);
    EXPECT_EQ(files.getFileAttributesW(u"D:\\Games\\G\\file_link") &
                  platform::kFILE_ATTRIBUTE_REPARSE_POINT,
              platform::kFILE_ATTRIBUTE_REPARSE_POINT);
    // A real folder carries only the directory bit, and so does a drive root.
    EXPECT_EQ(files.getFileAttributesW(u"D:\\Games\\G\\bin"), platform::kFILE_ATTRIBUTE_DIRECTORY);
    EXPECT_EQ(files.getFileAttributesW(u"D:\\"), platform::kFILE_ATTRIBUTE_DIRECTORY);
    // RemoveDirectoryW takes the link, not what it points to, and refuses a full folder.
    EXPECT_TRUE(files.removeDirectoryW(u"D:\\Games\\G\\linked"));
    EXPECT_EQ(readNative(outside() + "/keep.txt"), "outside");
    // bin is a real folder still holding game.exe from SetUp, so removing it is refused with
    // ERROR_DIR_NOT_EMPTY.
    EXPECT_FALSE(files.removeDirectoryW(u"D:\\Games\\G\\bin"));
    EXPECT_EQ(files.getLastError(), static_cast<std::uint32_t>(platform::kERROR_DIR_NOT_EMPTY));
}

// ---- game data through the repository ----

class GameData : public ModFilesFixture {
protected:
    // A game that brings its own dxgi.dll and "addon" folder.
    void SetUp() override {
        ModFilesFixture::SetUp();
        addGame(GameSpec{});
        writeNative(gameNative() + "/dxgi.dll", "GAME-DXGI");
        writeNative(gameNative() + "/addon/own.addon", "own addon");
        writeNative(gameNative() + "/game.exe", "EXE");
    }
    // Each helper runs the repository task to its end and returns its boolean result.
    bool add() { return runTask(repo().addModFileForGame(kGameId)); }
    bool remove() { return runTask(repo().deleteModFileForGame(kGameId)); }
    void expectModded() {
        EXPECT_EQ(readNative(gameNative() + "/dxgi.dll"), "MOD-DXGI");
        EXPECT_EQ(readNative(gameNative() + "/reshade-shaders/a.fx"), "shader a");
        EXPECT_EQ(readNative(gameNative() + "/addon/x.addon"), "addon x");
        // The game's own file in the shared addon folder must survive next to the mod's one.
        EXPECT_EQ(readNative(gameNative() + "/addon/own.addon"), "own addon");
        EXPECT_EQ(readNative(gameNative() + "/modVersion.st"), "{version: 3}");
    }
};

TEST_F(GameData, PlacementThenRemovalGivesTheFolderBackByteIdentical) {
    const Tree before = treeOf(gameNative());
    ASSERT_TRUE(add());
    expectModded();
    ASSERT_TRUE(remove());
    EXPECT_EQ(treeOf(gameNative()), before);
    // The game's app id "101" is reported as cleared once its placement is fully removed.
    EXPECT_EQ(cleared, std::vector<QString>{QStringLiteral("101")});
    // After removal no journal or backup record may remain in the store.
    EXPECT_TRUE(storeRecords().empty());
    EXPECT_TRUE(fs::exists(archiveNative())) << "the cached archive stays";
    // Removing twice in a row succeeds both times.
    EXPECT_TRUE(remove());
    EXPECT_EQ(treeOf(gameNative()), before);
}

// A backup is a second name of the game's file where the volume allows it, a copy otherwise;
// either way it keeps the game's bytes, mode and last write time while the mod is in place.
TEST_F(GameData, BackupsKeepTheGameFileWhetherLinkedOrCopied) {
    const std::string dxgi = gameNative() + "/dxgi.dll";
    // Unusual permissions and a write time 400 days back make a restore that rewrote the file,
    // instead of putting the original back, fail the checks below.
    fs::permissions(dxgi, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
    fs::last_write_time(dxgi, fs::last_write_time(dxgi) - std::chrono::hours(24 * 400));
    for (const bool linkFails : {false, true}) {
        SCOPED_TRACE(linkFails ? "copied" : "linked");
        const Tree before = treeOf(gameNative());
        const auto mtime = fs::last_write_time(dxgi);
        FaultyFiles faulty;
        // With link creation failing, the backup has to be a copy rather than a second name.
        faulty.failLink = linkFails;
        test::SeamGuard filesSeam(&platform::setFilesApiForTest, &faulty);
        const bool placed = add();
        // Restored before the assertions, so tree and content reads go through the real file API.
        filesSeam.restore();
        ASSERT_TRUE(placed);
        expectModded();
        std::vector<std::string> backups;
        for (const auto& [rel, content] : storeRecords())
            if (rel.find("/backup/") != std::string::npos) backups.push_back(content);
        // Store records map a relative name to its kind and content; backups are the ones under a
        // "/backup/" folder.
        EXPECT_NE(std::find(backups.begin(), backups.end(), "file:GAME-DXGI"), backups.end())
            << "the backup holds the game's bytes while the mod's file is in place";
        ASSERT_TRUE(remove());
        EXPECT_EQ(treeOf(gameNative()), before);
        EXPECT_EQ(fs::status(dxgi).permissions() & fs::perms::all,
                  fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
        EXPECT_EQ(fs::last_write_time(dxgi), mtime);
        EXPECT_TRUE(storeRecords().empty());
    }
}

TEST_F(GameData, PlaceTwiceRemoveOnce) {
    const Tree before = treeOf(gameNative());
    ASSERT_TRUE(add());
    // The second placement must not back up the mod's files as if they were the game's, or the
    // single removal would restore mod bytes.
    ASSERT_TRUE(add());
    expectModded();
    ASSERT_TRUE(remove());
    EXPECT_EQ(treeOf(gameNative()), before);
}

TEST_F(GameData, RemovalOfANeverPlacedGameTouchesNothing) {
    // Files that look like a placement's, a shader folder and a ".bak", belong to the game and
    // must not be touched.
    writeNative(gameNative() + "/reshade-shaders/own.fx", "game's own");
    writeNative(gameNative() + "/dxgi.dll.bak", "game's own backup");
    const Tree before = treeOf(gameNative());
    EXPECT_TRUE(remove());  // a launch in 2D
    EXPECT_EQ(treeOf(gameNative()), before);
}

TEST_F(GameData, APlacementNoRecordDescribesLosesOnlyTheArchivesOwnFixedFiles) {
    // An older version's placement: the tag, the mod's dxgi.dll, and folders the game shares.
    writeNative(gameNative() + "/dxgi.dll", "MOD-DXGI");
    writeNative(gameNative() + "/reshade-shaders/a.fx", "old");
    writeNative(gameNative() + "/dxgi.dll.bak", "game's own backup");
    writeNative(gameNative() + "/modVersion.st", "{version: 1}");
    Tree expected = treeOf(gameNative());
    expected.erase("dxgi.dll");  // its bytes are the archive's entry
    // Removal reports failure because files remain, and the game is flagged for attention. Only
    // dxgi.dll, whose bytes equal the archive's entry, is taken out; a.fx differs from the
    // archive's and stays.
    EXPECT_FALSE(remove());
    EXPECT_EQ(treeOf(gameNative()), expected);
    EXPECT_EQ(repo().placementsNeedingAttention.value()->count(kGameId), 1u);
    EXPECT_TRUE(cleared.empty()) << "the 3D choice stays while files remain";
}

TEST_F(GameData, AWriteFailingMidDestinationRollsBack) {
    const Tree before = treeOf(gameNative());
    FaultyFiles faulty;
    // Opening the shader fails after other files may already be written, so the roll-back must
    // undo a partly placed destination.
    faulty.failOpenContaining = u"a.fx";
    test::SeamGuard filesSeam(&platform::setFilesApiForTest, &faulty);
    const bool ok = add();
    filesSeam.restore();
    EXPECT_FALSE(ok);
    EXPECT_EQ(treeOf(gameNative()), before) << "no half-written destination, no tag";
    EXPECT_TRUE(storeRecords().empty());
}

TEST_F(GameData, AFullDiskRollsBack) {
    const Tree before = treeOf(gameNative());
    FaultyFiles faulty;
    // Writes from the third one on fail, as on a full disk.
    faulty.failWriteFrom = 3;
    test::SeamGuard filesSeam(&platform::setFilesApiForTest, &faulty);
    const bool ok = add();
    filesSeam.restore();
    EXPECT_FALSE(ok);
    EXPECT_EQ(treeOf(gameNative()), before);
}

// Where the disk fills up during the placement, the roll-back puts the game's files back
// without writing their bytes (a restore that had to copy would fail on the same full disk),
// with backups linked and with backups copied. Whichever write meets the full disk (the
// mod's files, the journal, the tag), the placement fails whole; only once every write
// got through does it succeed, whole.
TEST_F(GameData, ADiskFullDuringThePlacementRollsBackWithLinkedOrCopiedBackups) {
    const Tree before = treeOf(gameNative());
    for (const bool linkFails : {false, true}) {
        bool succeeded = false;
        // The point where the disk fills moves one write later on each round, until the placement
        // gets through. Every earlier round must fail whole and leave the tree and store as they
        // were.
        for (int from = 1; !succeeded; ++from) {
            // Caps the loop, so a placement that never succeeds fails the test instead of hanging
            // it.
            ASSERT_LT(from, 64) << "a placement takes a few writes";
            SCOPED_TRACE(std::string(linkFails ? "copied" : "linked") + ", full from write " +
                         std::to_string(from));
            FaultyFiles faulty;
            faulty.failLink = linkFails;
            faulty.failWriteFrom = from;
            test::SeamGuard filesSeam(&platform::setFilesApiForTest, &faulty);
            succeeded = add();
            filesSeam.restore();
            if (succeeded) {
                expectModded();
                ASSERT_TRUE(remove());
            } else {
                EXPECT_TRUE(storeRecords().empty());
            }
            EXPECT_EQ(treeOf(gameNative()), before);
        }
    }
}

TEST_F(GameData, ALockedFileFailsThePairAndKeepsUse3DAndTheRecord) {
    ASSERT_TRUE(add());
    FaultyFiles faulty;
    faulty.lockedContaining = u"dxgi.dll";
    test::SeamGuard filesSeam(&platform::setFilesApiForTest, &faulty);
    // deleteMod returns the record and app pairs it could not uninstall.
    const auto failed = runTask(repo().deleteMod(kGameId));
    filesSeam.restore();
    ASSERT_EQ(failed.size(), 1u);
    EXPECT_EQ(failed[0].first->gameId, kGameId);
    // The record stays, use3D stays true and a "Fail" report is sent, so a later try can finish.
    EXPECT_EQ(stored().size(), 1u);
    EXPECT_TRUE(cleared.empty());
    EXPECT_EQ(apps[0]->use3D, std::optional<bool>(true));
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0].second["uninstall_result"], "Fail");
    // Once the game is closed, the uninstall completes and the folder is as before.
    const auto again = runTask(repo().deleteMod(kGameId));
    EXPECT_TRUE(again.empty());
    EXPECT_TRUE(stored().empty());
    EXPECT_EQ(readNative(gameNative() + "/dxgi.dll"), "GAME-DXGI");
    EXPECT_FALSE(fs::exists(gameNative() + "/modVersion.st"));
}

TEST_F(GameData, UninstallOfAnUnlistedGameRestoresItsFolderThroughTheJournal) {
    const Tree before = treeOf(gameNative());
    ASSERT_TRUE(add());
    apps.clear();
    // With no apps and an empty selection refreshed into the repository, the game is no longer
    // listed, so removal can rely only on its journal.
    selected = std::make_shared<const std::vector<LocalAppPtr>>();
    peerOf(repo())._updateInstalled3DGames();
    const auto failed = runTask(repo().deleteMod(kGameId));
    EXPECT_TRUE(failed.empty());
    EXPECT_TRUE(stored().empty());
    EXPECT_EQ(treeOf(gameNative()), before);
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0].first, QStringLiteral("game_mod_uninstall_complete"));
    const nlohmann::ordered_json expected = {{"game_name", "Game 1"},
                                             {"uninstall_result", "Success"},
                                             {"mod_version", "3"},
                                             {"profile_version", "null"}};
    EXPECT_EQ(reports[0].second, expected);
}

TEST_F(GameData, AnUnreachableFolderKeepsItsJournalForTheNextStart) {
    ASSERT_TRUE(add());
    apps.clear();
    selected = std::make_shared<const std::vector<LocalAppPtr>>();
    peerOf(repo())._updateInstalled3DGames();
    // Removing the drive's dosdevices link makes D: unreachable.
    fs::remove(machine.root() + "/dosdevices/d:");  // the drive is gone
    // The uninstall counts as done and drops the record, but the journal stays in the store and
    // the game is flagged.
    EXPECT_TRUE(runTask(repo().deleteMod(kGameId)).empty());
    EXPECT_TRUE(stored().empty());
    const Tree records = storeRecords();
    EXPECT_FALSE(records.empty());
    EXPECT_EQ(repo().placementsNeedingAttention.value()->count(kGameId), 1u);
    fs::create_directory_symlink("../drive_d", machine.root() + "/dosdevices/d:");
    // Recovery leaves a placement whose journal shows it complete; only the explicit removal below
    // restores the game's files.
    runTask(peerOf(repo()).recoverPlacements());
    // A complete placement stays at recovery; the next start's clean-up takes it out.
    EXPECT_EQ(storeRecords(), records);
    EXPECT_TRUE(removeJournaledPlacements(GamePlacements{ownDir(QStringLiteral("mod_1")),
                                                         QString::fromUtf8(kStore),
                                                         QStringLiteral("C:\\own"), kGameId})
                    .ok);
    EXPECT_EQ(readNative(gameNative() + "/dxgi.dll"), "GAME-DXGI");
    EXPECT_FALSE(fs::exists(gameNative() + "/reshade-shaders"));
}

TEST_F(GameData, UninstallOfAnUnknownGameDoesNothing) {
    // An id with no record is a no-op: no report, and the existing record stays.
    EXPECT_TRUE(runTask(repo().deleteMod(99)).empty());
    EXPECT_TRUE(reports.empty());
    EXPECT_EQ(stored().size(), 1u);
}

class PartCases : public ModFilesFixture {};

TEST_F(PartCases, TagAndDestinationEdges) {
    GameSpec noVersion;
    // A record without a mod version writes the tag as version 0.
    noVersion.modVersion = std::nullopt;
    addGame(noVersion);
    EXPECT_TRUE(runTask(repo().addModFileForGame(kGameId)));
    EXPECT_EQ(readNative(gameNative() + "/modVersion.st"), "{version: 0}");

    // A destination that does not exist: false, and no tag file.
    GameSpec missing;
    missing.gameId = 2;
    missing.appId = QStringLiteral("102");
    missing.folder = QStringLiteral("H");
    // Folder H exists but its bin subfolder does not, so the destination is missing.
    missing.modRelativePath = QStringLiteral("H/bin");
    addGame(missing);
    // The repository is rebuilt so it reads the records added since it was made.
    _repo.reset();
    EXPECT_FALSE(runTask(repo().addModFileForGame(2)));
    EXPECT_FALSE(fs::exists(gameNative("H") + "/modVersion.st"));

    // Not listed: add fails, removal succeeds without touching files.
    GameSpec unlisted;
    unlisted.gameId = 3;
    unlisted.appId = QStringLiteral("103");
    unlisted.folder = QStringLiteral("U");
    unlisted.listed = false;
    addGame(unlisted);
    _repo.reset();
    EXPECT_FALSE(runTask(repo().addModFileForGame(3)));
    EXPECT_TRUE(runTask(repo().deleteModFileForGame(3)));
    // An id with no record fails to add.
    EXPECT_FALSE(runTask(repo().addModFileForGame(42)));
}

TEST_F(PartCases, EmptyInstallPathIsSkippedNotFailed) {
    addGame(GameSpec{});
    apps[0]->installPath = QString();
    // A game with an empty install path counts as success while nothing is written.
    EXPECT_TRUE(runTask(repo().addModFileForGame(kGameId)));
    EXPECT_FALSE(fs::exists(gameNative() + "/modVersion.st"));
    EXPECT_FALSE(fs::exists(gameNative() + "/dxgi.dll"));
}

TEST_F(PartCases, DeleteModsKeepsEveryRecordWhenOneGameIsLocked) {
    addGame(GameSpec{});
    GameSpec other;
    other.gameId = 2;
    other.appId = QStringLiteral("102");
    other.folder = QStringLiteral("H");
    other.modRelativePath = QStringLiteral("H");
    other.mod = {{"locked.dll", "L"}, {"dxgi.dll", "M"}};
    addGame(other);
    ASSERT_TRUE(runTask(repo().addModFileForGame(1)));
    ASSERT_TRUE(runTask(repo().addModFileForGame(2)));
    FaultyFiles faulty;
    faulty.lockedContaining = u"locked.dll";
    test::SeamGuard filesSeam(&platform::setFilesApiForTest, &faulty);
    // Game 2's locked.dll fails only that pair; game 1's files are removed, yet both records are
    // kept and no report is sent.
    const auto failed = runTask(repo().deleteMods(stored()));
    filesSeam.restore();
    ASSERT_EQ(failed.size(), 1u);
    EXPECT_EQ(failed[0].first->gameId, 2);
    EXPECT_EQ(stored().size(), 2u);
    EXPECT_FALSE(fs::exists(gameNative() + "/dxgi.dll")) << "the other game's files are gone";
    EXPECT_TRUE(reports.empty());
}

// ---- serialisation ----

TEST_F(GameData, ARelaunchWaitsForTheExitRemovalAndTheGameEndsModded) {
    GameSpec other;
    other.gameId = 2;
    other.appId = QStringLiteral("102");
    other.folder = QStringLiteral("H");
    other.modRelativePath = QStringLiteral("H");
    addGame(other);
    ASSERT_TRUE(add());
    FaultyFiles faulty;
    // The gate holds the first moveFileExW on a path containing "G\dxgi.dll", the restore of the
    // game's own library, until opened. Game H's paths do not match it.
    faulty.gate = std::make_shared<FaultyFiles::Gate>();
    faulty.gate->call = "moveFileExW";
    faulty.gate->containing = u"G\\dxgi.dll";  // restoring the game's own library
    test::SeamGuard filesSeam(&platform::setFilesApiForTest, &faulty);

    std::optional<bool> removed, relaunched, otherGame;
    std::exception_ptr e1, e2, e3;
    bool d1 = false, d2 = false, d3 = false;
    auto exitRemoval = detail::capture<bool>(repo().deleteModFileForGame(kGameId), removed, e1, d1);
    // Waits until the removal is held inside the restore before queuing the relaunch.
    ASSERT_TRUE(spinUntil([&] { return faulty.gate->reached(); }));
    // capture stores the task's result, any exception and a done flag for polling.
    auto relaunch = detail::capture<bool>(repo().addModFileForGame(kGameId), relaunched, e2, d2);
    // Another game does not wait for this one.
    auto other2 = detail::capture<bool>(repo().addModFileForGame(2), otherGame, e3, d3);
    // The other game's placement finishes while this game's removal is still held.
    ASSERT_TRUE(spinUntil([&] { return d3; }));
    EXPECT_EQ(otherGame, std::optional<bool>(true));
    // Pending events are processed first, so a relaunch that wrongly skipped the queue would
    // already be done.
    drainEvents();
    EXPECT_FALSE(d2) << "the relaunch runs after the removal";
    faulty.gate->open();
    ASSERT_TRUE(spinUntil([&] { return d1 && d2; }, 10'000));
    filesSeam.restore();
    EXPECT_EQ(removed, std::optional<bool>(true));
    EXPECT_EQ(relaunched, std::optional<bool>(true));
    // Because the relaunch runs after the removal, the game ends modded.
    expectModded();
}

}  // namespace
