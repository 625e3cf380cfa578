// The copy of a mod's files into a game folder, through the repository: every copy that
// fails is told as an attention state the status block shows, whatever failed; and a journal
// that cannot be read for a moment does not leave a placement without its tag.

#include <gtest/gtest.h>

#include <atomic>
#include <functional>

#include "manager/mod/mod_placement.h"
#include "mod_files_fixture.h"
#include "platform/seam/files.h"
#include "support/seam_guard.h"

using namespace tavrel;
using namespace tavrel::test;

namespace {

namespace p = tavrel::platform;

// The first `times` reads of a file whose path contains `containing` fail as a passing I/O
// error does; later reads go through.
class PassingReadError : public FaultyFiles {
public:
    PassingReadError(std::u16string containing, int times)
        : _containing(std::move(containing)), _left(times) {}
    p::Handle createFileW(const char16_t* path, std::uint32_t a, std::uint32_t s, std::uint32_t d,
                          std::uint32_t f) override {
        const p::Handle h = FaultyFiles::createFileW(path, a, s, d, f);
        if (h != p::kINVALID_FILE_HANDLE && path && !(a & p::kGENERIC_WRITE) &&
            std::u16string_view(path).find(_containing) != std::u16string_view::npos) {
            std::lock_guard g(_m);
            _watched.insert(h);
        }
        return h;
    }
    std::int32_t readFile(p::Handle h, void* b, std::uint32_t n, std::uint32_t* r) override {
        {
            std::lock_guard g(_m);
            if (_watched.count(h) && _left > 0) {
                --_left;
                if (r) *r = 0;
                return fail(1117 /* ERROR_IO_DEVICE */);
            }
        }
        return FaultyFiles::readFile(h, b, n, r);
    }
    std::int32_t closeHandle(p::Handle h) override {
        {
            std::lock_guard g(_m);
            _watched.erase(h);
        }
        return FaultyFiles::closeHandle(h);
    }
    int left() {
        std::lock_guard g(_m);
        return _left;
    }

private:
    std::u16string _containing;
    int _left;
    std::mutex _m;
    std::set<p::Handle> _watched;
};

class ModExtract : public ModFilesFixture {
protected:
    void SetUp() override {
        ModFilesFixture::SetUp();
        addGame(GameSpec{});
        writeNative(gameNative() + "/dxgi.dll", "GAME-DXGI");
        writeNative(gameNative() + "/addon/own.addon", "own addon");
    }
    bool add() { return runTask(repo().addModFileForGame(kGameId)); }
    PlacementAttention attention() {
        const auto& map = *repo().placementsNeedingAttention.value();
        const auto it = map.find(kGameId);
        return it == map.end() ? PlacementAttention::none : it->second;
    }
};

// Whatever makes a copy fail, it fails with an attention state (and the folder as it was):
// the game is not left looking ready for 3D after a copy that did not happen.
TEST_F(ModExtract, EveryCopyThatFailsSetsAnAttentionState) {
    const Tree before = treeOf(gameNative());
    const struct {
        const char* name;
        std::function<void(FaultyFiles&)> fault;
        std::function<void()> folder;
    } cases[] = {
        {"a file that cannot be made", [](FaultyFiles& f) { f.failOpenContaining = u"a.fx"; }, {}},
        {"a full disk", [](FaultyFiles& f) { f.failWriteFrom = 3; }, {}},
        {"backups that cannot be made",
         [](FaultyFiles& f) {
             f.failLink = true;
             f.failCopy = true;
         },
         {}},
        {"a rename refused", [](FaultyFiles& f) { f.failMoveToEndingWith = u"x.addon"; }, {}},
        {"a record store that cannot hold the journal",
         [](FaultyFiles& f) { f.failOpenContaining = u"journal.json"; },
         {}},
        {"a file where a folder goes",
         {},
         [this] {
             fs::remove_all(gameNative() + "/reshade-shaders");
             writeNative(gameNative() + "/reshade-shaders", "a file");
         }},
        {"an archive that does not read",
         {},
         [this] { writeNative(archiveNative(), "not an archive"); }},
    };
    const std::string archive = readNative(archiveNative());
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Tree expected = before;
        if (c.folder) {
            c.folder();
            expected = treeOf(gameNative());
        }
        FaultyFiles faulty;
        if (c.fault) c.fault(faulty);
        test::SeamGuard filesSeam(&p::setFilesApiForTest, &faulty);
        const bool placed = add();
        filesSeam.restore();
        EXPECT_FALSE(placed);
        EXPECT_NE(attention(), PlacementAttention::none);
        EXPECT_EQ(treeOf(gameNative()), expected);
        EXPECT_TRUE(storeRecords().empty());
        // The next case starts from the game's own folder and a good archive, in order.
        fs::remove_all(gameNative() + "/reshade-shaders");
        writeNative(archiveNative(), archive);
        runTask(repo().clearPlacementAttention(kGameId));
        ASSERT_EQ(attention(), PlacementAttention::none);
    }
}

// The tag step reads the journal the copy wrote; a read that fails for a moment is tried
// again, so the placement gets its tag and completes rather than being left half done.
TEST_F(ModExtract, APassingReadErrorInTheTagStepStillCompletesThePlacement) {
    PassingReadError faulty(u"journal.json", 2);
    test::SeamGuard filesSeam(&p::setFilesApiForTest, &faulty);
    const bool placed = add();
    filesSeam.restore();
    EXPECT_EQ(faulty.left(), 0) << "the journal was read and failed twice";
    EXPECT_TRUE(placed);
    EXPECT_EQ(readNative(gameNative() + "/modVersion.st"), "{version: 3}");
    EXPECT_EQ(attention(), PlacementAttention::none);
}

}  // namespace
