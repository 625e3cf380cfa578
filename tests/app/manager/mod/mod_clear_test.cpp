// "Clear 3D files", the user's way out of an attention state: nothing of the game's is removed
// without a record that says it is the mod's; what no record tells about is moved into a
// recoverable place in the app's data, never deleted; and nothing is touched while a program
// runs inside the folder.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <functional>
#include <nlohmann/json.hpp>

#include "manager/mod/mod_placement.h"
#include "mod_files_fixture.h"

using namespace tavrel;
using namespace tavrel::test;

namespace {

class ModClear : public ModFilesFixture {
protected:
    void SetUp() override {
        ModFilesFixture::SetUp();
        GameSpec g;
        // The game ships a library the mod carries too, byte for byte.
        g.mod.push_back({"d3dcompiler_47.dll", "D3DC-47"});
        addGame(g);
        writeNative(gameNative() + "/dxgi.dll", "GAME-DXGI");
        writeNative(gameNative() + "/d3dcompiler_47.dll", "D3DC-47");
        writeNative(gameNative() + "/addon/own.addon", "own addon");
        writeNative(gameNative() + "/game.exe", "EXE");
    }
    void editDeps(Windows3DModRepo::Deps& deps) override {
        deps.programRunsInside = [this](QStringList) { return gameRuns; };
    }
    bool add() { return runTask(repo().addModFileForGame(kGameId)); }
    Windows3DModRepo::ClearedPlacement clear() {
        return runTask(repo().clearPlacementAttention(kGameId));
    }
    // The one record folder of the placement in the store.
    std::string recordDir() const {
        for (const auto& e : fs::directory_iterator(storeNative()))
            if (e.is_directory()) return e.path().string();
        return {};
    }
    // The recoverable places of game 1: one folder per clearing.
    std::vector<std::string> places() const {
        std::vector<std::string> out;
        std::error_code ec;
        for (const auto& e : fs::directory_iterator(ownNative() + "/cleared/1", ec))
            out.push_back(e.path().string());
        return out;
    }
    bool gameRuns = false;
};

// Each history of the placement's record, then Clear. Where a record (whole, or set aside
// but still listing what it did) tells, the folder is given back exactly, the game's own
// library that equals the mod's included. Where none tells (a record that no longer reads,
// or none at all), the files whose bytes are the archive's are moved into the recoverable
// place with an index of where each was, and nothing is deleted. The folders the mod made go
// where a record lists them.
TEST_F(ModClear, RemovesOnlyWhatARecordSaysIsTheModsAndMovesTheRest) {
    const Tree pristine = treeOf(gameNative());
    Tree unrecorded = pristine;
    unrecorded.erase("dxgi.dll");              // the game's own is in the unread record only
    unrecorded.erase("d3dcompiler_47.dll");    // equal to the mod's: moved, not deleted
    unrecorded["reshade-shaders"] = "folder";  // no record tells whose the folder is
    const struct {
        const char* name;
        std::function<void(const std::string& record)> history;
        const Tree* after;
        std::vector<std::string> moved;  // below the game folder
    } cases[] = {
        {"a whole record", [](const std::string&) {}, &pristine, {}},
        {"set aside, still listing what it did",
         [](const std::string& record) {
             writeNative(record + "/backup/99", "a backup no target has");
             fs::rename(record, record + ".damaged");
         },
         &pristine,
         {}},
        {"set aside, no longer a journal",
         [](const std::string& record) {
             writeNative(record + "/journal.json", "{ not a journal");
             fs::rename(record, record + ".damaged");
         },
         &unrecorded,
         {"d3dcompiler_47.dll", "dxgi.dll", "reshade-shaders/a.fx", "addon/x.addon"}},
        {"lost",
         [](const std::string& record) { fs::remove_all(record); },
         &unrecorded,
         {"d3dcompiler_47.dll", "dxgi.dll", "reshade-shaders/a.fx", "addon/x.addon"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(storeNative());
        fs::remove_all(ownNative() + "/cleared");
        fs::remove_all(gameNative());
        for (const auto& [name, kind] : pristine)
            if (kind.starts_with("file:")) writeNative(gameNative() + "/" + name, kind.substr(5));
        struct stat game {};
        ::stat((gameNative() + "/d3dcompiler_47.dll").c_str(), &game);
        ASSERT_TRUE(add());
        c.history(recordDir());

        const auto result = clear();

        EXPECT_TRUE(result.ok);
        EXPECT_FALSE(result.running);
        EXPECT_EQ(treeOf(gameNative()), *c.after);
        EXPECT_TRUE(repo().placementsNeedingAttention.value()->empty());
        QStringList moved;
        for (const auto& m : c.moved)
            moved << QStringLiteral("D:\\Games\\G\\") +
                         QString::fromStdString(m).replace(u'/', u'\\');
        QStringList got = result.moved;
        std::sort(got.begin(), got.end());
        std::sort(moved.begin(), moved.end());
        EXPECT_EQ(got, moved);
        if (c.moved.empty()) {
            EXPECT_TRUE(places().empty());
            struct stat now {};
            ::stat((gameNative() + "/d3dcompiler_47.dll").c_str(), &now);
            EXPECT_EQ(now.st_ino, game.st_ino) << "the game's own library, not the mod's copy";
            continue;
        }
        // The recoverable place: the app's data, per game and date, and its index.
        const auto where = places();
        ASSERT_EQ(where.size(), 1u);
        EXPECT_TRUE(result.movedTo.startsWith(QStringLiteral("C:\\own\\cleared\\1\\")))
            << result.movedTo.toStdString();
        const auto index = nlohmann::json::parse(readNative(where[0] + "/index.json"));
        ASSERT_EQ(index.size(), c.moved.size());
        for (const auto& e : index) {
            const QString from = QString::fromStdString(e["from"].get<std::string>());
            EXPECT_TRUE(moved.contains(from)) << from.toStdString();
            const std::string kept = readNative(where[0] + "/" + e["file"].get<std::string>());
            EXPECT_EQ(kept.size(), e["size"].get<std::size_t>());
        }
    }
}

// While a program runs from inside the game's folder (the game, or the other edition's), Clear
// refuses with that reason and touches nothing: files, records and the attention stay.
TEST_F(ModClear, RefusesWhileAProgramRunsInsideTheFolder) {
    ASSERT_TRUE(add());
    fs::remove_all(recordDir());  // a placement no record describes: the game needs attention
    EXPECT_FALSE(runTask(repo().deleteModFileForGame(kGameId)));
    ASSERT_FALSE(repo().placementsNeedingAttention.value()->empty());
    const Tree modded = treeOf(gameNative());
    const Tree records = storeRecords();
    const auto placesBefore = places();
    gameRuns = true;
    const auto refused = clear();
    EXPECT_FALSE(refused.ok);
    EXPECT_TRUE(refused.running);
    EXPECT_EQ(treeOf(gameNative()), modded);
    EXPECT_EQ(storeRecords(), records);
    EXPECT_EQ(places(), placesBefore);
    EXPECT_FALSE(repo().placementsNeedingAttention.value()->empty());
    gameRuns = false;
    EXPECT_TRUE(clear().ok);
    EXPECT_TRUE(repo().placementsNeedingAttention.value()->empty());
}

}  // namespace
