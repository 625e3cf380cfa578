/*
 * Tests how the repo copies a game's cached config file into place and which state code it stores
 * on the game's record for each outcome. Each test adds a config game through the fixture,
 * arranges the cached file and the destination, then runs the install task through the repo's peer
 * and reads the code back from the stored record. In the shown cases, 0 means copied, 1 a rejected
 * base type or path, 2 a missing parent folder, 3 a missing cached file and 4 a failed copy. A
 * game that does not use a config file gets no code.
 */
#include <gtest/gtest.h>

#include "mod_files_fixture.h"
#include "platform/seam/files.h"
#include "support/seam_guard.h"
#include "utils/windows_api.h"

using namespace tavrel;
using namespace tavrel::test;

namespace {

class ConfigFiles : public ModFilesFixture {
protected:
    std::string cached(const std::string& name = "settings.ini") const {
        // The cached file sits in the app's data under mod_1, in the folder 1_101 of game 1 and
        // its platform id 101.
        return ownNative() + "/mod_1/1_101/" + name;
    }
    std::string dest() const { return gameNative() + "/cfg/settings.ini"; }
    // Installs only game kGameId. It returns nullopt when no record is stored, and otherwise the
    // first record's code, which can itself be empty.
    std::optional<std::int64_t> apply() {
        runTask(peerOf(repo())._installModFilesForGame({kGameId}, true));
        const auto s = stored();
        return s.empty() ? std::nullopt : s[0]->configStateCode;
    }
    static std::string native(const QString& windows) {
        // Maps a Windows-form path to the host path through the files seam, dereferenced on the
        // assumption that the mapping succeeds.
        return *platform::filesApi().nativePath(windows.toStdU16String().c_str());
    }
};

TEST_F(ConfigFiles, CodesOfEachOutcome) {
    struct Case {
        const char* name;
        std::function<void(TavrelGameDao&)> edit;
        std::function<void()> arrange;
        std::int64_t code;
    };
    const auto none = [] {};
    const auto cache = [this] { writeNative(cached(), "CFG"); };
    const Case cases[] = {
        {"copied", {}, cache, 0},
        {"unlisted base type", [](TavrelGameDao& r) { r.configPathType = 8; }, cache, 1},
        {"no base type", [](TavrelGameDao& r) { r.configPathType = std::nullopt; }, cache, 1},
        {"cached file missing", {}, none, 3},
        {"parent folder missing",
         [](TavrelGameDao& r) { r.configRelativePath = QStringLiteral("nope/settings.ini"); },
         cache, 2},
        {"trailing separator",
         [](TavrelGameDao& r) { r.configRelativePath = QStringLiteral("cfg/"); }, cache, 1},
        {"escaping path",
         [](TavrelGameDao& r) { r.configRelativePath = QStringLiteral("../settings.ini"); }, cache,
         1},
        {"drive form",
         [](TavrelGameDao& r) { r.configRelativePath = QStringLiteral("C:/settings.ini"); }, cache,
         1},
        {"platform id that is a path",
         [](TavrelGameDao& r) { r.platformGameId = QStringLiteral("../101"); }, none, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case rebuilds from scratch: fixture torn down, folders wiped, apps and repo dropped
        // and game records 1 to 10 deleted, so no code or file leaks into the next case.
        TearDown();
        fs::remove_all(ownNative());
        fs::remove_all(gameNative());
        apps.clear();
        _repo.reset();
        auto& db = dbMgr->database();
        db.writeTxnSync([&] { db.tavrelGameDaos().deleteAll({1, 2, 3, 4, 5, 6, 7, 8, 9, 10}); });
        addConfigGame(c.edit);
        c.arrange();
        // The record's platform id changes, so the listed app must carry the same id or no
        // game-app pair forms. No cached file is arranged for this case.
        if (std::string(c.name) == "platform id that is a path") {
            // The listed game carries the same id, so the pair exists.
            apps[0]->appId = QStringLiteral("../101");
            selected = std::make_shared<const std::vector<LocalAppPtr>>(apps);
        }
        EXPECT_EQ(apply(), std::optional<std::int64_t>(c.code));
        if (c.code == 0) {
            EXPECT_EQ(readNative(dest()), "CFG");
        }
        if (c.code == 2) {
            EXPECT_FALSE(fs::exists(gameNative() + "/nope")) << "not created";
        }
        // No case may write outside the game folder. These are where an escaping or drive-form
        // path would land.
        EXPECT_FALSE(fs::exists(driveD + "/Games/settings.ini"));
        EXPECT_FALSE(fs::exists(machine.driveC() + "/settings.ini"));
    }
}

TEST_F(ConfigFiles, AnErrorTextAsBaseIsAMissingParent) {
    addConfigGame();
    writeNative(cached(), "CFG");
    // An install path that is error text is not refused as a path. It ends as a missing parent,
    // code 2.
    apps[0]->installPath = QStringLiteral("error code 0x80070002");
    EXPECT_EQ(apply(), std::optional<std::int64_t>(2));
}

TEST_F(ConfigFiles, BaseFoldersOfTheUserProfile) {
    addConfigGame([](TavrelGameDao& r) {
        r.configPathType = 2;
        r.configRelativePath = QStringLiteral("SomeGame/settings.ini");
    });
    writeNative(cached(), "CFG");
    const std::string local = native(WindowsAPI::getAppDataLocalPath());
    fs::create_directories(local + "/SomeGame");
    EXPECT_EQ(apply(), std::optional<std::int64_t>(0));
    EXPECT_EQ(readNative(local + "/SomeGame/settings.ini"), "CFG");
}

TEST_F(ConfigFiles, UnusedConfigIsLeftAlone) {
    addConfigGame([](TavrelGameDao& r) { r.useConfigFile = false; });
    writeNative(cached(), "CFG");
    writeNative(dest(), "USER");
    EXPECT_EQ(apply(), std::nullopt);
    EXPECT_EQ(readNative(dest()), "USER");
}

TEST_F(ConfigFiles, TheUsersFileIsBackedUpOnceByteIdentical) {
    addConfigGame();
    // Twelve bytes with a NUL and CRLF show that the backup is byte-exact. The second apply must
    // not replace it with V1.
    const std::string user = std::string("USER\0\r\nbytes", 12);
    writeNative(dest(), user);
    writeNative(cached(), "V1");
    EXPECT_EQ(apply(), std::optional<std::int64_t>(0));
    EXPECT_EQ(readNative(dest()), "V1");
    writeNative(cached(), "V2");
    EXPECT_EQ(apply(), std::optional<std::int64_t>(0));
    EXPECT_EQ(readNative(dest()), "V2");
    EXPECT_EQ(readNative(ownNative() + "/mod_1/config_backup/1_101/original"), user);
    // No temporary file is left beside the destination.
    EXPECT_EQ(treeOf(gameNative() + "/cfg"), (Tree{{"settings.ini", "file:V2"}}));
}

TEST_F(ConfigFiles, ACopyFailureIsCodeFour) {
    addConfigGame();
    writeNative(cached(), "CFG");
    writeNative(dest(), "USER");
    FaultyFiles faulty;
    // Locking any path containing cfg\settings.ini makes the copy fail, while the user's file
    // stays intact.
    faulty.lockedContaining = u"cfg\\settings.ini";
    test::SeamGuard filesSeam(&platform::setFilesApiForTest, &faulty);
    const auto code = apply();
    // Restored before the reads below so they use the real files.
    filesSeam.restore();
    EXPECT_EQ(code, std::optional<std::int64_t>(4));
    EXPECT_EQ(readNative(dest()), "USER");
}

TEST_F(ConfigFiles, ARecordDeletedMeanwhileIsNotWrittenBack) {
    addConfigGame();
    writeNative(cached(), "CFG");
    auto& r = repo();
    const auto pairs = *r.installed3DGames.value();
    ASSERT_EQ(pairs.size(), 1u);
    EXPECT_TRUE(runTask(peerOf(r)._copyGameConfigFiles(pairs)).empty());
    auto& db = dbMgr->database();
    // The record is deleted between the copy and the write-back, and the update must not recreate
    // it.
    db.writeTxnSync([&] { db.tavrelGameDaos().deleteById(pairs[0].first->id); });
    runTask(peerOf(r)._updateGameDao({pairs[0].first}));
    EXPECT_TRUE(stored().empty());
}

// Two catalogue games may share a name: the code goes to the one with the same game id.
TEST_F(ConfigFiles, UpdateFindsTheRecordByGameId) {
    addConfigGame();
    GameSpec twin;
    twin.gameId = 2;
    twin.appId = QStringLiteral("102");
    twin.folder = QStringLiteral("H");
    twin.editRecord = [](TavrelGameDao& r) {
        r.gameName = QStringLiteral("Game 1");
        r.configStateCode = 3;
    };
    addGame(twin);
    writeNative(cached(), "CFG");
    EXPECT_EQ(apply(), std::optional<std::int64_t>(0));
    // The twin shares the name but has game id 2, so it keeps its earlier code 3.
    for (const auto& s : stored())
        EXPECT_EQ(s->configStateCode, std::optional<std::int64_t>(s->gameId == 1 ? 0 : 3));
}

}  // namespace
