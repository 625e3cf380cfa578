// Folder states the journal alone does not describe, each met by every action that touches
// a game's files: a launch in 3D, the exit, the uninstall and the next start's sweep. The
// whole drive of the games (names, kinds, bytes, modes and last write times) must end as
// expected, and where the app could not finish the game is reported as needing attention.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <map>
#include <optional>

#include "manager/mod/folder_identity.h"
#include "manager/mod/mod_placement.h"
#include "mod_files_fixture.h"
#include "platform/seam/files.h"
#include "support/seam_guard.h"

using namespace tavrel;
using namespace tavrel::test;

namespace {

// Where game 1 lies on drive D, as the drive's tree names it.
#define G "Games/G/"

// `clear`: the user's way out of an attention state.
enum class Action { launch, exit, uninstall, sweep, clear };
const char* nameOf(Action a) {
    switch (a) {
    case Action::launch:
        return "launch";
    case Action::exit:
        return "exit";
    case Action::uninstall:
        return "uninstall";
    case Action::sweep:
        return "sweep";
    case Action::clear:
        return "clear";
    }
    return "?";
}

// Every entry below a native folder; files with their bytes, mode and last write time.
Tree fullTree(const std::string& root) {
    Tree t = treeOf(root);
    for (auto& [name, value] : t) {
        struct stat st {};
        if (value.starts_with("file:") && ::lstat((root + "/" + name).c_str(), &st) == 0)
            value += "|mode " + std::to_string(st.st_mode & 07777) + "|mtime " +
                     std::to_string(st.st_mtim.tv_sec) + "." + std::to_string(st.st_mtim.tv_nsec);
    }
    return t;
}

class ModSafety : public ModFilesFixture {
protected:
    void SetUp() override {
        ModFilesFixture::SetUp();
        GameSpec g;
        g.mod.push_back({"new/deep/n.bin", "mod's new file"});
        g.mod.push_back({"bin/x64/engine.dll", "MOD-ENGINE"});
        g.editRecord = [](TavrelGameDao& r) {
            r.useConfigFile = true;
            r.configPathType = 1;
            r.configRelativePath = QStringLiteral("cfg/settings.ini");
        };
        addGame(g);
        // A second game, for the sweep going on past the first.
        GameSpec h;
        h.gameId = 2;
        h.appId = QStringLiteral("102");
        h.folder = QStringLiteral("H");
        h.modRelativePath = QStringLiteral("H");
        addGame(h);
        game("dxgi.dll", "GAME-DXGI", 0755);
        game("addon/own.addon", "own addon");
        game("reshade-shaders/own.fx", "own fx");
        game("bin/x64/engine.dll", "ENGINE", 0700);
        game("game.exe", "EXE", 0755);
        game("cfg/settings.ini", "USER", 0600);
        writeNative(gameNative("H") + "/h.exe", "H");
        writeNative(ownNative() + "/mod_1/1_101/settings.ini", "CFG");
        aliasDrives();
        pristine = fullTree(driveD);
    }
    // A game file with an old time stamp and its own mode, so a restore that loses them shows.
    void game(const std::string& name, const std::string& bytes, mode_t mode = 0644) {
        const std::string path = gameNative() + "/" + name;
        writeNative(path, bytes);
        ::chmod(path.c_str(), mode);
        const timespec times[2] = {{1'600'000'000, 0}, {1'600'000'000, 123'456'789}};
        ::utimensat(AT_FDCWD, path.c_str(), times, 0);
    }
    bool launch(std::int64_t id = kGameId) { return runTask(repo().addModFileForGame(id)); }
    void placeModded() {
        ASSERT_TRUE(launch());
        runTask(
            peerOf(repo())._installModFilesForGame({kGameId}, true));  // the config, as at install
        modded = fullTree(driveD);
        ASSERT_EQ(readNative(gameNative() + "/cfg/settings.ini"), "CFG");
    }
    std::string recordDir() {
        for (const auto& [name, kind] : storeRecords())
            if (kind == "folder" && name.starts_with("1-") && name.find('/') == std::string::npos &&
                name.find('.') == std::string::npos)
                return storeNative() + "/" + name;
        return {};
    }
    // The pristine drive with some entries taken from `from` (or removed when absent there).
    Tree pristineWith(std::initializer_list<std::string> names, const Tree& from) const {
        Tree t = pristine;
        for (const auto& n : names) {
            const auto it = from.find(n);
            if (it == from.end())
                t.erase(n);
            else
                t[n] = it->second;
        }
        return t;
    }
    // Game 1's journal as the file layer names it (its record folder and the file name).
    std::u16string journalOf1() {
        return (QString::fromStdString(fs::path(recordDir()).filename().string()) +
                QStringLiteral("\\journal.json"))
            .toStdU16String();
    }
    // Game 1's record renamed as an earlier version named it: by its folder's spelling.
    void keyAsEarlier() {
        const std::string dir = recordDir();
        ASSERT_FALSE(dir.empty());
        fs::rename(dir, storeNative() + "/1-" + spellingKey(gameWin()).toStdString());
    }
    PlacementAttention attention() {
        const auto& m = *repo().placementsNeedingAttention.value();
        const auto it = m.find(kGameId);
        return it == m.end() ? PlacementAttention::none : it->second;
    }

    Tree pristine, modded;
};

TEST_F(ModSafety, EveryFolderStateEndsWithTheGamesFilesAndTheUserTold) {
    using A = PlacementAttention;
    struct Want {
        std::function<Tree()> drive;
        A attention = A::none;
        bool ok = true;
        bool recordKept = false;  // the record stays where it is, not set aside
    };
    auto asPristine = [this] { return this->pristine; };
    auto asModded = [this] { return this->modded; };
    auto truncate = [this](const std::string& to) {
        writeNative(recordDir() + "/journal.json", to);
    };
    // Set aside and reported; the game folder is left as it was, nothing is guessed. The
    // sweep itself goes on.
    const Want damaged{asModded, A::damagedJournal, false};
    const Want damagedSweep{asModded, A::damagedJournal, true};
    // Kept as it is, for the next step to try again, and the user told.
    const Want unchecked{asModded, A::notChecked, false, true};
    const Want uncheckedSweep{asModded, A::notChecked, true, true};
    auto asPristineButConfig = [this] {
        return this->pristineWith({G "cfg/settings.ini"}, this->modded);
    };
    auto editJournal = [this](const std::string& from, const std::string& to) {
        std::string j = readNative(this->recordDir() + "/journal.json");
        ASSERT_NE(j.find(from), std::string::npos) << j;
        j.replace(j.find(from), from.size(), to);
        writeNative(this->recordDir() + "/journal.json", j);
    };
    struct Row {
        std::string state;
        std::function<void()> setUp;
        std::map<Action, Want> wants;
        std::function<void(FaultyFiles&)> faults = {};  // during the action
    };
    std::vector<Row> rows = {
        {"plain placement",
         [this] { this->placeModded(); },
         {{Action::launch, {asModded}},
          {Action::exit,
           {[this] { return this->pristineWith({G "cfg/settings.ini"}, this->modded); }}},
          {Action::uninstall, {asPristine}},
          {Action::sweep,
           {[this] { return this->pristineWith({G "cfg/settings.ini"}, this->modded); }}}}},
        {"a tag no record describes",
         [this] {
             writeNative(this->gameNative() + "/modVersion.st", "{version: 1}");
             this->pristine = fullTree(this->driveD);
             this->modded = this->pristine;
         },
         {{Action::launch, {asPristine, A::unknownPlacement, false}},
          {Action::exit, {asPristine, A::unknownPlacement, false}},
          {Action::uninstall, {asPristine, A::unknownPlacement, false}},
          {Action::sweep, {asPristine}},
          {Action::clear, {[this] {
               Tree t = this->pristine;
               t.erase(G "modVersion.st");
               return t;
           }}}}},
        {"placed by the other edition",
         [this] {
             ASSERT_TRUE(this->placeAsTheOtherEdition(kGameId));
             this->modded = fullTree(this->driveD);
         },
         {{Action::launch, {asModded}},
          {Action::exit, {asPristine}},
          {Action::uninstall, {asPristine}},
          {Action::sweep, {asModded}}}},  // the other edition's, taken out by its own start
        {"lost placement records",
         [this] {
             this->placeModded();
             fs::remove_all(this->storeNative());
         },
         // Only the mod's own dxgi.dll is known by its bytes; the rest is never guessed at.
         {{Action::launch, {asModded, A::unknownPlacement, false}},
          {Action::exit,
           {[this] {
                Tree t = this->modded;
                t.erase(G "dxgi.dll");
                return t;
            },
            A::unknownPlacement, false}},
          {Action::sweep, {asModded}},
          // The mod's files by their bytes and the tag go; the game's own replaced files
          // were only in the lost records.
          {Action::clear, {[this] {
               Tree t = this->modded;
               for (const char* f : {G "dxgi.dll", G "reshade-shaders/a.fx", G "addon/x.addon",
                                     G "new/deep/n.bin", G "bin/x64/engine.dll", G "modVersion.st"})
                   t.erase(f);
               return t;
           }}}}},
        {"lost own data folder",
         [this] {
             this->placeModded();
             fs::remove_all(this->ownNative());
         },
         {{Action::exit,
           {[this] { return this->pristineWith({G "cfg/settings.ini"}, this->modded); }}}}},
        {"lost backup",
         [this] {
             this->placeModded();
             fs::remove_all(this->recordDir() + "/backup");
         },
         // Backups of dxgi.dll and engine.dll are gone: those stay the mod's, and the record.
         {{Action::exit,
           {[this] {
                return this->pristineWith(
                    {G "dxgi.dll", G "bin/x64/engine.dll", G "cfg/settings.ini"}, this->modded);
            },
            A::missingBackup, false}},
          {Action::uninstall,
           {[this] {
                return this->pristineWith(
                    {G "dxgi.dll", G "bin/x64/engine.dll", G "cfg/settings.ini"}, this->modded);
            },
            A::missingBackup, false}},
          // What the record can restore is restored and the mod's new files go; the two
          // files the record lists as the game's stay as they are (named), never deleted,
          // though their backups are gone.
          {Action::clear, {[this] {
               return this->pristineWith(
                   {G "dxgi.dll", G "bin/x64/engine.dll", G "cfg/settings.ini"}, this->modded);
           }}}}},
        {"moved folder",
         [this] {
             this->placeModded();
             fs::rename(this->gameNative(), this->gameNative("G2"));
             this->apps[0]->installPath = gameWin(QStringLiteral("G2"));
             peerOf(this->repo())._updateInstalled3DGames();
         },
         {{Action::exit, {[this] {
               Tree t;
               for (const auto& [name, v] :
                    this->pristineWith({G "cfg/settings.ini"}, this->modded)) {
                   const std::string g = "Games/G/";
                   t[name.starts_with(g) ? "Games/G2/" + name.substr(g.size())
                     : name == "Games/G" ? "Games/G2"
                                         : name] = v;
               }
               return t;
           }}}}},
        {"patched game file",
         [this] {
             this->placeModded();
             writeNative(this->gameNative() + "/dxgi.dll", "UPDATED BY THE STORE");
             this->modded = fullTree(this->driveD);
         },
         {{Action::exit, {[this] {
               return this->pristineWith({G "dxgi.dll", G "cfg/settings.ini"}, this->modded);
           }}}}},
        {"deleted game file",
         [this] {
             this->placeModded();
             fs::remove(this->gameNative() + "/bin/x64/engine.dll");
         },
         {{Action::exit, {[this] {
               Tree t = this->pristineWith({G "cfg/settings.ini"}, this->modded);
               t.erase(G "bin/x64/engine.dll");
               return t;
           }}}}},
        {"journal of a wrong member type",
         [this, truncate] {
             this->placeModded();
             std::string j = readNative(this->recordDir() + "/journal.json");
             j.replace(j.find("\"size\":"), 7, "\"size\":\"big\",\"was\":");
             truncate(j);
         },
         {{Action::launch, damaged},
          {Action::exit, damaged},
          {Action::uninstall, damaged},
          {Action::sweep, damagedSweep},
          // The mod's files go; the damaged record keeps the backups, set aside.
          {Action::clear, {[this] {
               Tree t = this->modded;
               for (const char* f : {G "dxgi.dll", G "reshade-shaders/a.fx", G "addon/x.addon",
                                     G "new/deep/n.bin", G "bin/x64/engine.dll", G "modVersion.st"})
                   t.erase(f);
               return t;
           }}}}},
        {"truncated journal",
         [this, truncate] {
             this->placeModded();
             const std::string j = readNative(this->recordDir() + "/journal.json");
             truncate(j.substr(0, j.size() / 2));
         },
         {{Action::exit, damaged}, {Action::sweep, damagedSweep}}},
        {"empty journal",
         [this, truncate] {
             this->placeModded();
             truncate("");
         },
         {{Action::launch, damaged}, {Action::sweep, damagedSweep}}},
        {"journal without targets",
         [this, truncate] {
             this->placeModded();
             std::string j = readNative(this->recordDir() + "/journal.json");
             const auto a = j.find("\"targets\":[");
             const auto b = j.find("]", j.find("\"tag\":true"));
             truncate(j.substr(0, a) + "\"targets\":[" + j.substr(b));
         },
         {{Action::exit, damaged}, {Action::uninstall, damaged}}},
        {"relaunch with the library in use",
         [this] { this->placeModded(); },
         {{Action::launch, {asModded}}}},
        {"config changed by the user after it was applied",
         [this] {
             this->placeModded();
             writeNative(this->gameNative() + "/cfg/settings.ini", "USER TUNED");
             this->modded = fullTree(this->driveD);
         },
         {{Action::uninstall,
           {[this] { return this->pristineWith({G "cfg/settings.ini"}, this->modded); }}}}},
    };

    // One folder, however its path is spelled: placed under one spelling (a scanner keeps a
    // library path's doubled backslashes), taken out under another, and the other way round;
    // also reached through a second drive letter mapped onto it, a folder link above it, and
    // Wine's own drive for the whole tree.
    for (const QString& spelled :
         {QStringLiteral("D:\\\\Games\\G"), QStringLiteral("D:/Games//G/"),
          QStringLiteral("D:\\Games\\.\\G"), QStringLiteral("D:\\Games\\G\\..\\G"),
          QStringLiteral("E:\\Games\\G"), QStringLiteral("D:\\Lib\\G"), viaZ()}) {
        for (const bool spelledFirst : {true, false}) {
            const QString first = spelledFirst ? spelled : gameWin();
            const QString then = spelledFirst ? gameWin() : spelled;
            rows.push_back(
                {"placed as " + first.toStdString() + ", taken out as " + then.toStdString(),
                 [this, first, then] {
                     this->apps[0]->installPath = first;
                     peerOf(this->repo())._updateInstalled3DGames();
                     this->placeModded();
                     this->apps[0]->installPath = then;
                     peerOf(this->repo())._updateInstalled3DGames();
                 },
                 {{Action::launch, {asModded}},
                  {Action::exit, {asPristineButConfig}},
                  {Action::uninstall, {asPristine}},
                  {Action::sweep, {asPristineButConfig}}}});
        }
    }
    // Two real folders whose names differ only in case (the file system here tells case): the
    // game listed at the second is placed there and leaves the first one's placement alone.
    auto caseFolder = [this] {
        writeNative(this->gameNative("g") + "/g.exe", "g's own");
        this->placeModded();
        this->apps[0]->installPath = gameWin(QStringLiteral("g"));
        peerOf(this->repo())._updateInstalled3DGames();
    };
    auto withG = [this](bool gModded) {
        // The first folder as its placement left it; the second as it is now, holding the
        // mod's files when it was placed.
        Tree t = this->modded;
        const Tree now = fullTree(this->driveD);
        for (const auto& [name, v] : now)
            if (name == "Games/g" || name.starts_with("Games/g/")) t[name] = v;
        EXPECT_EQ(now.count("Games/g/dxgi.dll") ? now.at("Games/g/dxgi.dll").substr(0, 13)
                                                : std::string("none"),
                  gModded ? "file:MOD-DXGI" : "none");
        return t;
    };
    // A record an earlier version keyed by the spelling of its folder is still found, under
    // that spelling and under another.
    for (const QString& listed : {gameWin(), QStringLiteral("E:\\Games\\G")}) {
        rows.push_back(
            {"a record under its spelling's earlier key, listed as " + listed.toStdString(),
             [this, listed] {
                 this->placeModded();
                 this->keyAsEarlier();
                 this->apps[0]->installPath = listed;
                 peerOf(this->repo())._updateInstalled3DGames();
             },
             {{Action::launch, {asModded}},
              {Action::exit, {asPristineButConfig}},
              {Action::uninstall, {asPristine}},
              {Action::sweep, {asPristineButConfig}}}});
    }
    rows.push_back({"two real folders differing in case, the second listed",
                    caseFolder,
                    {{Action::launch, {[withG] { return withG(true); }}},
                     {Action::exit, {[withG] { return withG(false); }}}}});
    const std::vector<Row> more = {
        // A removal cut short after a file of the game was taken by name: the backup brings
        // it back, unless the game had deleted it before the removal began.
        {"interrupted removal, a replaced file missing",
         [this, editJournal] {
             this->placeModded();
             editJournal("\"state\":\"placed\"", "\"state\":\"removing\"");
             fs::remove(this->gameNative() + "/dxgi.dll");
         },
         {{Action::exit, {asPristineButConfig}}, {Action::sweep, {asPristineButConfig}}}},
        {"interrupted removal, a file the game deleted before it",
         [this, editJournal] {
             this->placeModded();
             editJournal("\"state\":\"placed\"", "\"state\":\"removing\",\"gone\":[0]");
             fs::remove(this->gameNative() + "/dxgi.dll");
         },
         {{Action::exit, {[this] {
               Tree t = this->pristineWith({G "cfg/settings.ini"}, this->modded);
               t.erase(G "dxgi.dll");
               return t;
           }}}}},
        // A passing error is not damage: the record stays, the user is told, the next step
        // tries again.
        {"journal held open by another program",
         [this] { this->placeModded(); },
         {{Action::launch, unchecked},
          {Action::exit, unchecked},
          {Action::uninstall, unchecked},
          {Action::sweep, uncheckedSweep}},
         [this](FaultyFiles& f) { f.failOpenContaining = this->journalOf1(); }},
        {"journal read failing",
         [this] { this->placeModded(); },
         {{Action::exit, unchecked}, {Action::sweep, uncheckedSweep}},
         [this](FaultyFiles& f) { f.failReadContaining = this->journalOf1(); }},
        {"a file manager's files among the backups",
         [this] {
             this->placeModded();
             writeNative(this->recordDir() + "/backup/desktop.ini", "[.ShellClassInfo]");
             writeNative(this->recordDir() + "/backup/Thumbs.db", "thumbs");
         },
         {{Action::exit, {asPristineButConfig}},
          {Action::uninstall, {asPristine}},
          {Action::sweep, {asPristineButConfig}}}},
        {"a record in a later version's state",
         [this, editJournal] {
             this->placeModded();
             editJournal("\"state\":\"placed\"", "\"state\":\"parked\"");
         },
         {{Action::launch, unchecked},
          {Action::exit, unchecked},
          {Action::uninstall, unchecked},
          {Action::sweep, uncheckedSweep}}},
        {"a record in a later version's form",
         [this, editJournal] {
             this->placeModded();
             editJournal("\"format\":1", "\"format\":2");
         },
         {{Action::exit, unchecked}, {Action::sweep, uncheckedSweep}}},
        // A record set aside earlier still knows the game's files: restored from where it
        // reads, never guessed at by name where it does not.
        {"a set-aside record that reads whole",
         [this] {
             this->placeModded();
             fs::rename(this->recordDir(), this->recordDir() + ".damaged");
         },
         {{Action::exit, {asPristineButConfig}}, {Action::uninstall, {asPristine}}}},
        {"a set-aside record that does not read",
         [this, truncate] {
             this->placeModded();
             truncate("{\"state\":");
             fs::rename(this->recordDir(), this->recordDir() + ".damaged");
         },
         {{Action::launch, damaged}, {Action::exit, damaged}, {Action::uninstall, damaged}}},
        // A moved folder where a file the mod added changed since (a mod rewriting its own
        // ini): the removal cannot tell the folder is the record's; the user's word can.
        {"moved folder with a file the mod added changed since",
         [this] {
             this->placeModded();
             writeNative(this->gameNative() + "/new/deep/n.bin", "rewritten at run time");
             fs::rename(this->gameNative(), this->gameNative("G2"));
             this->apps[0]->installPath = gameWin(QStringLiteral("G2"));
             peerOf(this->repo())._updateInstalled3DGames();
             this->modded = fullTree(this->driveD);
         },
         {{Action::exit, {asModded, A::folderMoved, false, true}},
          {Action::clear, {[this] {
               Tree t;
               for (const auto& [name, v] :
                    this->pristineWith({G "cfg/settings.ini"}, this->modded)) {
                   const std::string g = "Games/G/";
                   t[name.starts_with(g) ? "Games/G2/" + name.substr(g.size())
                     : name == "Games/G" ? "Games/G2"
                                         : name] = v;
               }
               t["Games/G2/cfg/settings.ini"] = this->modded.at("Games/G2/cfg/settings.ini");
               t["Games/G2/new"] = "folder";
               t["Games/G2/new/deep"] = "folder";
               t["Games/G2/new/deep/n.bin"] = this->modded.at("Games/G2/new/deep/n.bin");
               return t;
           }}}}},
        {"journal nested 50,000 levels deep",
         [this, truncate] {
             this->placeModded();
             truncate(std::string(50'000, '[') + std::string(50'000, ']'));
         },
         {{Action::exit, damaged}, {Action::sweep, damagedSweep}}},
        // Every failure is told, and the game keeps its files and its record.
        {"the folder's lock file made a folder",
         [this] {
             this->placeModded();
             for (const auto& e : fs::directory_iterator(this->storeNative()))
                 if (e.path().extension() == ".lock") {
                     fs::remove(e.path());
                     fs::create_directory(e.path());
                 }
         },
         {{Action::launch, unchecked},
          {Action::exit, unchecked},
          {Action::uninstall, unchecked},
          {Action::sweep, uncheckedSweep}}},
        // A game file that cannot be put back (a copy onto a full disk, a file in use): the
        // placement stays whole with its tag and new files, for the next step to finish.
        {"a replaced game file that cannot be put back",
         [this] { this->placeModded(); },
         {{Action::exit,
           {[this] {
                Tree t = this->modded;
                t[G "dxgi.dll"] = this->pristine.at(G "dxgi.dll");
                return t;
            },
            A::notChecked, false, true}}},
         [](FaultyFiles& f) { f.lockedContaining = u"x64\\engine.dll"; }},
        {"a journal that cannot be rewritten",
         [this] { this->placeModded(); },
         {{Action::exit, unchecked}, {Action::uninstall, unchecked}},
         [](FaultyFiles& f) { f.failMoveToEndingWith = u"journal.json"; }},
    };
    rows.insert(rows.end(), more.begin(), more.end());

    // Every case starts from the same machine (its database aside) and a fresh repository.
    const std::vector<std::string> parts = {"drive_d", "drive_c/own", "drive_c/own2",
                                            "drive_c/shared"};
    const fs::path snapshot = machine.root() + "/snapshot";
    auto copy = [](const fs::path& from, const fs::path& to) {
        fs::remove_all(to);
        if (!fs::exists(from)) return;
        fs::create_directories(to.parent_path());
        // Modes and last write times are part of what is compared.
        const std::string cmd = "cp -a '" + from.string() + "' '" + to.string() + "'";
        ASSERT_EQ(std::system(cmd.c_str()), 0);
    };
    for (const auto& part : parts) copy(machine.root() + "/" + part, snapshot / part);
    const auto records = stored();
    for (const Row& row : rows) {
        for (const auto& [action, want] : row.wants) {
            SCOPED_TRACE(row.state + " x " + nameOf(action));
            _repo.reset();
            for (const auto& part : parts) copy(snapshot / part, machine.root() + "/" + part);
            apps[0]->installPath = gameWin();
            apps[0]->use3D = true;
            cleared.clear();
            auto& db = dbMgr->database();
            db.writeTxnSync([&] {
                for (const auto& r : records) db.tavrelGameDaos().put(*r);
            });
            pristine = fullTree(driveD);
            modded = pristine;
            row.setUp();
            if (HasFatalFailure()) return;

            FaultyFiles inUse;
            const bool locked = row.state.starts_with("relaunch");
            if (locked) inUse.lockedContaining = u"G\\dxgi.dll";
            if (row.faults) row.faults(inUse);
            std::optional<test::SeamGuard<platform::FilesApi*>> filesSeam;
            if (locked || row.faults) filesSeam.emplace(&platform::setFilesApiForTest, &inUse);
            bool ok = true;
            switch (action) {
            case Action::launch:
                ok = launch();
                break;
            case Action::exit:
                ok = runTask(repo().deleteModFileForGame(kGameId));
                break;
            case Action::uninstall:
                ok = runTask(repo().deleteMod(kGameId)).empty();
                EXPECT_EQ(stored().size(), ok ? 1u : 2u) << "the record goes only with its files";
                break;
            case Action::clear:
                ok = runTask(repo().clearPlacementAttention(kGameId)).ok;
                break;
            case Action::sweep: {
                // Game 2 was being placed when the earlier run ended (with a sound disk).
                filesSeam.reset();
                ASSERT_TRUE(launch(2));
                const std::string h = storeNative();
                for (const auto& e : fs::directory_iterator(h))
                    if (e.path().filename().string().starts_with("2-")) {
                        std::string j = readNative(e.path().string() + "/journal.json");
                        j.replace(j.find("\"placed\""), 8, "\"placing\"");
                        writeNative(e.path().string() + "/journal.json", j);
                    }
                _repo.reset();  // the next start
                if (locked || row.faults) filesSeam.emplace(&platform::setFilesApiForTest, &inUse);
                runTask(repo().removeLeftPlacements([](std::int64_t) { return true; }));
                EXPECT_EQ(treeOf(gameNative("H")), (Tree{{"h.exe", "file:H"}}))
                    << "the other game's interrupted placement is undone";
                break;
            }
            }
            filesSeam.reset();
            EXPECT_EQ(ok, want.ok);
            EXPECT_EQ(attention(), want.attention) << toText(attention()).toStdString();
            Tree drive = fullTree(driveD);
            drive.erase("Games/H");
            std::erase_if(drive, [](const auto& e) { return e.first.starts_with("Games/H/"); });
            Tree expected = want.drive();
            const bool asBefore = expected == pristine;
            expected.erase("Games/H");
            std::erase_if(expected, [](const auto& e) { return e.first.starts_with("Games/H/"); });
            EXPECT_EQ(drive, expected);
            if (want.ok && asBefore) {
                EXPECT_TRUE(recordDir().empty()) << "nothing of the placement is left";
            }
            if (want.recordKept) {
                EXPECT_FALSE(recordDir().empty()) << "the record stays for the next step";
            }
            if (HasFailure()) return;
        }
    }
}

// One copy job that lists one folder under two spellings places it once and takes its lock
// once: a second lock of the folder would wait for the first for ever (here, with locks that
// never wait, it would fail). The tag and the removal under either spelling follow.
TEST_F(ModSafety, OneJobMeetingOneFolderTwiceLocksItOnce) {
    auto spotAt = [](const QString& installPath) {
        PlacementSpot spot;
        spot.destination = installPath;
        spot.installPath = installPath;
        spot.placementDir = ownDir(QStringLiteral("mod_1\\placed\\1_101"));
        spot.store = QString::fromUtf8(kStore);
        spot.owner = QStringLiteral("C:\\own");
        spot.gameId = kGameId;
        spot.archivePath = ownDir(QStringLiteral("mod_1/mod"));
        return spot;
    };
    for (const QString& second : {QStringLiteral("D:/Games//G/"), QStringLiteral("E:\\Games\\G"),
                                  QStringLiteral("D:\\Lib\\G")}) {
        SCOPED_TRACE(second.toStdString());
        const std::vector<PlacementSpot> spots = {spotAt(gameWin()), spotAt(second)};
        FaultyFiles files;
        files.lockWithoutWaiting = true;
        test::SeamGuard filesSeam(&platform::setFilesApiForTest, &files);
        const ModCopyResult copied = extractModFiles(
            {QStringLiteral("1"), ownDir(QStringLiteral("mod_1/mod")), spots, QStringLiteral("3")});
        EXPECT_TRUE(copied.failed.isEmpty()) << copied.failed.join(u' ').toStdString();
        EXPECT_TRUE(writeModTags({spots, QStringLiteral("3")}).isEmpty());
        EXPECT_EQ(readNative(gameNative() + "/dxgi.dll"), "MOD-DXGI");
        EXPECT_EQ(readNative(gameNative() + "/modVersion.st"), "{version: 3}");
        EXPECT_TRUE(removePlacement(spots[1]).ok);
        EXPECT_TRUE(removePlacement(spots[0]).ok);
        filesSeam.restore();
        EXPECT_EQ(fullTree(driveD), pristine);
        EXPECT_TRUE(recordDir().empty());
    }
}

// Found under its earlier key, a record takes its folder's: the next step finds it at once
// and the other edition's steps lock the same name.
TEST_F(ModSafety, ARecordUnderItsSpellingsEarlierKeyIsTakenOverUnderItsFoldersKey) {
    placeModded();
    const std::string byFolder = fs::path(recordDir()).filename().string();
    keyAsEarlier();
    ASSERT_NE(fs::path(recordDir()).filename().string(), byFolder);
    apps[0]->installPath = QStringLiteral("E:\\Games\\G");
    peerOf(repo())._updateInstalled3DGames();
    EXPECT_TRUE(launch()) << "kept in place";
    EXPECT_EQ(fs::path(recordDir()).filename().string(), byFolder);
    EXPECT_EQ(fullTree(driveD), modded);
}

}  // namespace
