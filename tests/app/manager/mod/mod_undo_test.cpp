// The undo of a placement, through the repository: a backup that changed is never put back
// as the game's file; an unfinished placement on a game disk that filled is taken out whole,
// its new files first; and a game file that equals the mod's comes back as itself.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <mutex>
#include <set>

#include "manager/mod/mod_placement.h"
#include "mod_files_fixture.h"
#include "platform/seam/files.h"
#include "support/seam_guard.h"

using namespace tavrel;
using namespace tavrel::test;

namespace {

namespace p = tavrel::platform;

// A game volume that fills up: drive D holds `free` bytes more than when it was armed;
// writes and copies onto it past that fail as a full disk does, and what is deleted there is
// free again. Links and renames from one drive to another fail as between volumes, so a
// backup in the record store (on C) is a copy and goes back by a copy.
class FillingVolume : public FaultyFiles {
public:
    FillingVolume(std::string native, std::uint64_t free) : _native(std::move(native)) {
        _capacity = used() + free;
    }
    p::Handle createFileW(const char16_t* path, std::uint32_t a, std::uint32_t s, std::uint32_t d,
                          std::uint32_t f) override {
        const p::Handle h = FaultyFiles::createFileW(path, a, s, d, f);
        if (h != p::kINVALID_FILE_HANDLE && onD(path)) {
            std::lock_guard g(_m);
            _onD.insert(h);
        }
        return h;
    }
    std::int32_t closeHandle(p::Handle h) override {
        {
            std::lock_guard g(_m);
            _onD.erase(h);
        }
        return FaultyFiles::closeHandle(h);
    }
    std::int32_t writeFile(p::Handle h, const void* b, std::uint32_t size,
                           std::uint32_t* w) override {
        std::lock_guard g(_writes);
        bool full = false;
        {
            std::lock_guard l(_m);
            full = _onD.count(h) && used() + size > _capacity;
        }
        if (full) {
            if (w) *w = 0;
            return fail(112 /* ERROR_DISK_FULL */);
        }
        return FaultyFiles::writeFile(h, b, size, w);
    }
    std::int32_t copyFileW(const char16_t* a, const char16_t* b, std::int32_t x) override {
        std::lock_guard g(_writes);
        if (onD(b)) {
            std::error_code ec;
            const auto from = real().nativePath(a);
            const auto size = from ? std::filesystem::file_size(*from, ec) : 0;
            if (used() + size > _capacity) return fail(112 /* ERROR_DISK_FULL */);
        }
        return FaultyFiles::copyFileW(a, b, x);
    }
    std::int32_t createHardLinkW(const char16_t* a, const char16_t* b) override {
        if (onD(a) != onD(b)) return fail(17 /* ERROR_NOT_SAME_DEVICE */);
        return FaultyFiles::createHardLinkW(a, b);
    }
    std::int32_t moveFileExW(const char16_t* a, const char16_t* b, std::uint32_t f) override {
        if (onD(a) != onD(b)) return fail(17 /* ERROR_NOT_SAME_DEVICE */);
        return FaultyFiles::moveFileExW(a, b, f);
    }

private:
    static bool onD(const char16_t* path) { return path && (path[0] == u'D' || path[0] == u'd'); }
    // The bytes of the files on the drive, each file once however many names it has.
    std::uint64_t used() const {
        std::uint64_t total = 0;
        std::set<ino_t> seen;
        std::error_code ec;
        for (auto it = std::filesystem::recursive_directory_iterator(_native, ec);
             it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
            struct stat st {};
            if (::lstat(it->path().c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
                seen.insert(st.st_ino).second)
                total += static_cast<std::uint64_t>(st.st_size);
        }
        return total;
    }
    std::string _native;
    std::uint64_t _capacity = 0;
    std::mutex _m, _writes;
    std::set<p::Handle> _onD;
};

class ModUndo : public ModFilesFixture {
protected:
    void SetUp() override {
        ModFilesFixture::SetUp();
        writeNative(gameNative() + "/dxgi.dll", "GAME-DXGI");
        writeNative(gameNative() + "/addon/own.addon", "own addon");
        writeNative(gameNative() + "/game.exe", "EXE");
    }
    bool add() { return runTask(repo().addModFileForGame(kGameId)); }
    bool remove() { return runTask(repo().deleteModFileForGame(kGameId)); }
    PlacementAttention attention() {
        const auto& map = *repo().placementsNeedingAttention.value();
        const auto it = map.find(kGameId);
        return it == map.end() ? PlacementAttention::none : it->second;
    }
    // The backup in the store that holds `bytes`.
    std::string backupHolding(const std::string& bytes) const {
        for (const auto& [rel, content] : storeRecords())
            if (rel.find("/backup/") != std::string::npos && content == "file:" + bytes)
                return storeNative() + "/" + rel;
        return {};
    }
};

// A backup cut short, changed in one byte or replaced by another file is not what the game's
// file was: the removal puts nothing back, the placement stays whole with its record and tag,
// and the game needs attention. Once the backup holds the game's bytes again, the removal
// gives the folder back.
TEST_F(ModUndo, AChangedBackupIsNeverPutBackAsTheGamesFile) {
    addGame(GameSpec{});
    const Tree before = treeOf(gameNative());
    const struct {
        const char* name;
        const char* backupBecomes;  // nullptr: the file is replaced by another of other bytes
    } cases[] = {
        {"cut to nothing", ""},
        {"one byte changed", "GAME-DXGJ"},
        {"replaced by another file", nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(add());
        const Tree modded = treeOf(gameNative());
        const std::string backup = backupHolding("GAME-DXGI");
        ASSERT_FALSE(backup.empty());
        if (c.backupBecomes) {
            writeNative(backup, c.backupBecomes);  // in place: the game's own file changes
        } else {
            fs::remove(backup);
            writeNative(backup, "ANOTHER-FILE");
        }
        EXPECT_FALSE(remove());
        EXPECT_EQ(treeOf(gameNative()), modded) << "nothing replaced, the placement stays";
        EXPECT_EQ(attention(), PlacementAttention::changedBackup);
        EXPECT_FALSE(storeRecords().empty()) << "the record is kept";
        fs::remove(backup);
        writeNative(backup, "GAME-DXGI");
        EXPECT_TRUE(remove());
        EXPECT_EQ(treeOf(gameNative()), before);
        EXPECT_EQ(attention(), PlacementAttention::none);
    }
}

// A placement of many small files onto a game disk that fills, the record store (and so the
// copied backups) on another volume: the placement fails and is taken out whole, the mod's
// new files first so that the game's big file can be copied back into the space they held.
// The game needs attention; how full the disk gets only moves where the copy stops.
TEST_F(ModUndo, AnUnfinishedPlacementOnAFullDiskIsUndoneNewFilesFirst) {
    GameSpec g;
    g.mod = {{"big.dll", std::string(40'000, 'M')}};
    for (int i = 0; i < 252; ++i)
        g.mod.push_back({"data/f" + std::to_string(i) + ".bin", std::string(1'000, 'a' + i % 26)});
    addGame(g);
    writeNative(gameNative() + "/big.dll", std::string(40'000, 'G'));
    const Tree before = treeOf(gameNative());
    for (const std::uint64_t free : {60'000u, 150'000u, 250'000u}) {
        SCOPED_TRACE(std::to_string(free) + " bytes free");
        FillingVolume volume(driveD, free);
        test::SeamGuard filesSeam(&p::setFilesApiForTest, &volume);
        const bool placed = add();
        filesSeam.restore();
        EXPECT_FALSE(placed);
        EXPECT_EQ(treeOf(gameNative()), before);
        EXPECT_TRUE(storeRecords().empty());
        EXPECT_EQ(attention(), PlacementAttention::notPlaced);
    }
}

// A round trip over a game file whose bytes equal the mod's entry gives the game its own
// file back: the same file (its other names still share it) with its own last write time,
// not the mod's copy of the bytes.
TEST_F(ModUndo, ARoundTripGivesBackTheGamesOwnFileEvenWhereItEqualsTheMods) {
    addGame(GameSpec{});
    const std::string dxgi = gameNative() + "/dxgi.dll";
    const struct {
        const char* name;
        std::string bytes;
        bool linked;  // the game's file has a second name elsewhere on the drive
    } cases[] = {
        {"equal and linked", "MOD-DXGI", true},
        {"equal, one name", "MOD-DXGI", false},
        {"other bytes and linked", "GAME-DXGI", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove(dxgi);
        fs::remove(driveD + "/Library/dxgi.dll");
        writeNative(dxgi, c.bytes);
        fs::last_write_time(dxgi, fs::last_write_time(dxgi) - std::chrono::hours(24 * 400));
        if (c.linked) {
            fs::create_directories(driveD + "/Library");
            fs::create_hard_link(dxgi, driveD + "/Library/dxgi.dll");
        }
        struct stat was {};
        ASSERT_EQ(::stat(dxgi.c_str(), &was), 0);
        ASSERT_TRUE(add());
        EXPECT_EQ(readNative(dxgi), "MOD-DXGI");
        ASSERT_TRUE(remove());
        struct stat now {};
        ASSERT_EQ(::stat(dxgi.c_str(), &now), 0);
        EXPECT_EQ(readNative(dxgi), c.bytes);
        EXPECT_EQ(now.st_ino, was.st_ino);
        EXPECT_EQ(now.st_nlink, was.st_nlink);
        EXPECT_EQ(now.st_mtim.tv_sec, was.st_mtim.tv_sec);
        EXPECT_EQ(now.st_mtim.tv_nsec, was.st_mtim.tv_nsec);
        EXPECT_TRUE(storeRecords().empty());
    }
}

}  // namespace
