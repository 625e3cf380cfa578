/*
 * Runs the Steam scanner's scanNow against a built machine and checks the games it finds through
 * the registry, the library list and each library's app manifests. For every test the fixture
 * installs GuardedRegistry through a seam override and gives the scanner a clock that returns 42,
 * the add time every yielded app is checked for. Tests build the layout with ScannerMachine and
 * damage one piece per case. They then check yielded ids in order, the finished flag, skipped
 * library folders and logged warnings or errors. Finished is what tells whether a game missing
 * from the result may be taken as gone.
 */
#include "manager/local_apps/windows_steam_games.h"

#include <gtest/gtest.h>

#include <functional>

#include "platform/seam/registry.h"
#include "platform/seam/seam_override.h"
#include "scanner_machine_fixture.h"
#include "support/guarded_registry.h"
#include "support/log_capture.h"

using namespace tavrel;
using namespace tavrel::test;

namespace {

// Library 0's path as the library list spells it, with backslashes doubled; expected install paths
// keep that spelling, for example kLib0 followed by \steamapps\common\1942.
const QString kLib0 = QStringLiteral("c:\\\\program files (x86)\\\\steam");
// The Steam path in its forward-slash form, which begins every expected cache picture path.
const QString kSteamPath = QStringLiteral("c:/program files (x86)/steam");

class SteamScan : public ::testing::Test {
protected:
    ScanResult scan() { return steam.scanNow(); }

    GuardedRegistry guarded;
    // Declared after guarded, so the override is built after the registry it installs and undone
    // before it; it stays active for the whole test.
    platform::ScopedSeamOverride<platform::RegistryApi> registrySeam{
        &platform::setRegistryApiForTest, guarded};
    MachineBuilder machine;
    ScannerMachine layout{machine};
    // The injected clock always returns 42.
    WindowsSteamGames steam{[] { return std::int64_t{42}; }};
    LogCapture log;
};

TEST_F(SteamScan, RealisticMachineYieldsTheInstalledGamesWithTheirTexts) {
    layout.steamGames();
    const ScanResult r = scan();
    // Library order, then listing order: 1942, 570, 700 in the Steam folder; 10 on D:.
    ASSERT_EQ(idsOf(r.apps), (QStringList{QStringLiteral("1942"), QStringLiteral("570"),
                                          QStringLiteral("700"), QStringLiteral("10")}));
    const QString common = kLib0 + QStringLiteral("\\steamapps\\common\\");
    EXPECT_EQ(describe(*r.apps[0]), QStringLiteral("1942 | 1942 | version | ") + common +
                                        QStringLiteral("1942 | steam://rungameid/1942 | -"));
    EXPECT_EQ(describe(*r.apps[1]), QStringLiteral("570 | Arena | version | ") + common +
                                        QStringLiteral("arena beta | steam://rungameid/570 | -"));
    // The folder name 007 differs from the id 700, so the install path is not built from the id.
    EXPECT_EQ(*r.apps[2]->installPath, common + QStringLiteral("007"));
    EXPECT_EQ(*r.apps[3]->installPath,
              QStringLiteral("D:\\\\SteamLibrary\\steamapps\\common\\drive game"));
    for (const auto& a : r.apps) {
        EXPECT_EQ(a->platformType, 3);
        EXPECT_EQ(a->select, true);
        EXPECT_EQ(a->addTimeMillis, 42);
    }
    // Libraries "3" (missing folder) and "4" (no steamapps) were skipped: the rows below
    // them are kept, the rest of the scan is whole.
    EXPECT_TRUE(r.finished);
    // Skipped folders come in library order and keep the list's doubled backslashes.
    EXPECT_EQ(r.skippedFolders, (std::vector<QString>{QStringLiteral("E:\\\\Unplugged"),
                                                      QStringLiteral("D:\\\\NoSteamapps")}));
    const QStringList warnings = log.messages(QStringLiteral("WARNING"), QStringLiteral("steam"));
    EXPECT_TRUE(warnings.contains(QStringLiteral("_parseAppManifestFile appId=228980 ignore")));
    EXPECT_TRUE(warnings.contains(QStringLiteral("path empty or not exist E:\\\\Unplugged")));
    // Exactly one warning mentions 57&x.
    EXPECT_EQ(warnings.filter(QStringLiteral("57&x")).size(), 1);
    // Skipped libraries and ignored manifests only warn; no error is logged.
    EXPECT_TRUE(log.messages(QStringLiteral("ERROR"), QStringLiteral("steam")).isEmpty());
}

TEST_F(SteamScan, PicturesComeFromTheCacheElseTheCdn) {
    layout.steamGames();
    const ScanResult r = scan();
    const QString cache = kSteamPath + QStringLiteral("\\appcache\\librarycache\\570");
    const LocalApp* arena = findApp(r.apps, QStringLiteral("570"));
    ASSERT_TRUE(arena);
    // Arena's cover, icon and header are found in the library cache, but its hero is not, so
    // bgImageUri falls back to the CDN.
    EXPECT_EQ(arena->imageUri, cache + QStringLiteral("_library_600x900_schinese.jpg"));
    EXPECT_EQ(arena->iconPath, cache + QStringLiteral("_icon.jpg"));
    EXPECT_EQ(arena->headerImageUri, cache + QStringLiteral("_library_header.jpg"));
    EXPECT_EQ(arena->bgImageUri,
              WindowsSteamGames::cdnBase() + QStringLiteral("/570/library_hero.jpg"));
    const LocalApp* agent = findApp(r.apps, QStringLiteral("700"));
    ASSERT_TRUE(agent);
    // Game 700 has no cached pictures: its cover and header come from the CDN, and it gets no icon
    // at all.
    EXPECT_EQ(agent->imageUri,
              WindowsSteamGames::cdnBase() + QStringLiteral("/700/library_600x900.jpg"));
    EXPECT_EQ(agent->headerImageUri,
              WindowsSteamGames::cdnBase() + QStringLiteral("/700/header.jpg"));
    EXPECT_FALSE(agent->iconPath.has_value());
    EXPECT_TRUE(WindowsSteamGames::cdnBase().startsWith(QStringLiteral("https://")));
    EXPECT_TRUE(WindowsSteamGames::cdnBase().endsWith(QStringLiteral("/steam/apps")));
}

TEST_F(SteamScan, NotInstalledReadsNothing) {
    // SteamPath is set, but without SteamExe Steam is not installed.
    machine.user("Software\\Valve\\Steam", "SteamPath", MachineBuilder::sz("c:/steam"));
    const ScanResult r = scan();
    EXPECT_TRUE(r.apps.empty());
    EXPECT_TRUE(r.finished);
    // steamPath stays empty when SteamExe is absent, even though SteamPath is set.
    EXPECT_TRUE(steam.steamPath.isEmpty());
}

// While Steam is installed its library list names at least Steam's own folder: a list that
// is missing, empty or names no library proves no game gone, and so does a presence test
// that failed. Such a scan yields nothing and is unfinished.
TEST_F(SteamScan, ListsThatProveNothingLeaveTheScanUnfinished) {
    struct Case {
        const char* name;
        std::function<void()> damage;
        const char* warning;  // null: none expected
    };
    // The expected warning texts match the scanner's log text exactly, "exit" spelling included.
    const std::vector<Case> cases = {
        {"list missing",
         [&] { std::filesystem::remove(layout.steamRoot() + "/steamapps/libraryfolders.vdf"); },
         "folderFile not exit"},
        {"list of 0 bytes", [&] { layout.libraryList(""); }, "library list names no library"},
        {"list without a library",
         [&] { layout.libraryList("\"libraryfolders\"\n{\n\t\"contentstatsid\"\t\"-1\"\n}\n"); },
         "library list names no library"},
        {"the Steam key refused",
         [&] { guarded.refused = {QStringLiteral("Software\\Valve\\Steam")}; }, nullptr},
    };
    layout.steamGames();
    // Each round restores the realistic list and clears refused keys before applying its own
    // damage, so only one fault is present at a time.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        layout.libraryList(ScannerMachine::realisticVdf(false));
        guarded.refused.clear();
        c.damage();
        // A fresh capture per case, so a warning from an earlier round cannot satisfy this one.
        LogCapture caseLog;
        const ScanResult r = scan();
        EXPECT_TRUE(r.apps.empty());
        EXPECT_FALSE(r.finished);
        if (c.warning) {
            EXPECT_TRUE(caseLog.messages(QStringLiteral("WARNING"), QStringLiteral("steam"))
                            .contains(QString::fromLatin1(c.warning)));
        }
    }
    guarded.refused.clear();
}

// Each damaged library is skipped alone; the others are still read; the scan is unfinished
// only when something listed was skipped.
TEST_F(SteamScan, DamagedLibrariesAreSkippedAlone) {
    struct Case {
        const char* name;
        std::string middle;  // the library between two good ones
        bool finished;
        std::vector<QString> skipped;  // library folders whose rows are kept
    };
    // In "a named block beside", the stats block has a path but is not numbered, so D:\Nowhere is
    // neither skipped nor makes the scan unfinished.
    const std::vector<Case> cases = {
        {"good", "\t\"1\"\n\t{\n\t\t\"path\"\t\t\"D:\\\\Lib\"\n\t}\n", true, {}},
        {"Steam's own value beside",
         "\t\"contentstatsid\"\t\t\"-1234567890123\"\n\t\"1\"\n\t{\n\t\t\"path\"\t\t\"D:"
         "\\\\Lib\"\n\t}\n",
         true,
         {}},
        {"a named block beside",
         "\t\"stats\"\n\t{\n\t\t\"path\"\t\t\"D:\\\\Nowhere\"\n\t}\n\t\"1\"\n\t{"
         "\n\t\t\"path\"\t\t\"D:"
         "\\\\Lib\"\n\t}\n",
         true,
         {}},
        {"not a block", "\t\"1\"\t\t\"D:\\\\Lib\"\n", false, {}},
        {"no path", "\t\"1\"\n\t{\n\t\t\"label\"\t\t\"x\"\n\t}\n", false, {}},
        {"path a block", "\t\"1\"\n\t{\n\t\t\"path\"\n\t\t{\n\t\t}\n\t}\n", false, {}},
        {"empty path", "\t\"1\"\n\t{\n\t\t\"path\"\t\t\"\"\n\t}\n", false, {}},
        // A library that is away hides only its own games.
        {"missing folder",
         "\t\"1\"\n\t{\n\t\t\"path\"\t\t\"D:\\\\Nowhere\"\n\t}\n",
         true,
         {QStringLiteral("D:\\\\Nowhere")}},
        {"no steamapps",
         "\t\"1\"\n\t{\n\t\t\"path\"\t\t\"D:\\\\Bare\"\n\t}\n",
         true,
         {QStringLiteral("D:\\\\Bare")}},
    };
    layout.steamInstalled();
    const std::string d = layout.driveD();
    layout.manifest(layout.steamRoot(), "appmanifest_1.acf", "1", "One", "one");
    layout.manifest(d + "/Lib", "appmanifest_2.acf", "2", "Two", "two");
    layout.manifest(d + "/Last", "appmanifest_3.acf", "3", "Three", "three");
    std::filesystem::create_directories(d + "/Bare");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        layout.libraryList(
            "\"libraryfolders\"\n{\n\t\"0\"\n\t{\n\t\t\"path\"\t\t\"c:\\\\program "
            "files (x86)\\\\steam\"\n\t}\n" +
            c.middle + "\t\"9\"\n\t{\n\t\t\"path\"\t\t\"D:\\\\Last\"\n\t}\n}\n");
        const ScanResult r = scan();
        EXPECT_EQ(r.finished, c.finished);
        EXPECT_EQ(r.skippedFolders, c.skipped);
        // Trace: "missing folder" is finished with D:\Nowhere skipped, so want is {1, 3}; "not a
        // block" is unfinished with nothing skipped, so also {1, 3}. Only "good" and the two
        // "beside" cases add 2.
        QStringList want{QStringLiteral("1")};
        if (c.finished && c.skipped.empty()) want << QStringLiteral("2");
        want << QStringLiteral("3");
        EXPECT_EQ(idsOf(r.apps), want);
    }
}

// Today's library list: Steam's own plain value beside the numbered libraries, every listed
// library present. Such a scan is whole, so the merge may drop a game that went.
TEST_F(SteamScan, RealisticListWithEveryLibraryPresentIsFinished) {
    layout.steamGames();
    layout.libraryList(ScannerMachine::realisticVdf(false));
    const ScanResult r = scan();
    EXPECT_EQ(idsOf(r.apps), (QStringList{QStringLiteral("1942"), QStringLiteral("570"),
                                          QStringLiteral("700"), QStringLiteral("10")}));
    EXPECT_TRUE(r.finished);
    EXPECT_TRUE(log.messages(QStringLiteral("WARNING"), QStringLiteral("steam"))
                    .filter(QStringLiteral("contentstatsid"))
                    .isEmpty());
}

// The install folder is one folder of the library's "common"; a manifest naming anything else
// is passed over even where that path exists, and the scan stays whole.
TEST_F(SteamScan, InstallFolderIsOneNameBelowCommon) {
    struct Case {
        const char* name;
        std::string installdir;  // as written in the manifest
        bool yielded;
    };
    const std::vector<Case> cases = {
        {"one plain name", "game", true},
        {"a name with dots and spaces", "Game v1.2 (x64)", true},
        {"parent twice", "..\\\\..", false},
        {"down and up out", "a\\\\..\\\\..\\\\b", false},
        {"parent alone", "..", false},
        {"dots Windows reads as a parent", "...", false},
        {"drive path", "C:\\\\Windows", false},
        {"UNC path", "\\\\\\\\server\\\\share", false},
        {"two names", "a/b", false},
        {"empty", "", false},
    };
    layout.steamInstalled();
    layout.libraryList(
        "\"libraryfolders\"\n{\n\t\"0\"\n\t{\n\t\t\"path\"\t\t\"c:\\\\program files "
        "(x86)\\\\steam\"\n\t}\n}\n");
    const std::string apps = layout.steamRoot() + "/steamapps";
    std::filesystem::create_directories(apps + "/common/game");
    std::filesystem::create_directories(apps + "/common/Game v1.2 (x64)");
    // common/a/b exists, so "two names" is refused for its form and not for a missing path.
    std::filesystem::create_directories(apps + "/common/a/b");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // appmanifest_2.acf is overwritten each round, so only the current case's installdir is
        // seen.
        writeNative(apps + "/appmanifest_2.acf",
                    "\"AppState\"\n{\n\t\"appid\"\t\"2\"\n\t\"name\"\t\"G\"\n"
                    "\t\"installdir\"\t\"" +
                        c.installdir + "\"\n}\n");
        const ScanResult r = scan();
        EXPECT_EQ(r.apps.size(), c.yielded ? 1u : 0u);
        EXPECT_TRUE(r.finished);
    }
}

TEST_F(SteamScan, TopLevelScalarIsSkippedAndTheLibrariesStillRead) {
    layout.steamInstalled();
    layout.manifest(layout.steamRoot(), "appmanifest_1.acf", "1", "One", "one");
    layout.libraryList(
        "\"version\"\t\t\"3\"\n\"libraryfolders\"\n{\n\t\"0\"\n\t{\n\t\t\"path\"\t\t\"c:"
        "\\\\program "
        "files (x86)\\\\steam\"\n\t}\n}\n");
    const ScanResult r = scan();
    EXPECT_EQ(idsOf(r.apps), QStringList{QStringLiteral("1")});
    // The library is still read, but the top-level scalar leaves the scan unfinished.
    EXPECT_FALSE(r.finished);
}

TEST_F(SteamScan, FailingListingSkipsThatLibraryOnly) {
    layout.steamInstalled();
    const std::string d = layout.driveD();
    layout.manifest(layout.steamRoot(), "appmanifest_1.acf", "1", "One", "one");
    layout.manifest(d + "/Lib", "appmanifest_2.acf", "2", "Two", "two");
    layout.libraryList(
        "\"libraryfolders\"\n{\n\t\"0\"\n\t{\n\t\t\"path\"\t\t\"c:\\\\program files "
        "(x86)\\\\steam\"\n\t}\n\t\"1\"\n\t{\n\t\t\"path\"\t\t\"D:\\\\Lib\"\n\t}\n}\n");
    FaultyFiles faulty;
    // Written with doubled backslashes, as the library list spells the path, so only the D:
    // library's listing fails.
    faulty.failListContaining = u"D:\\\\Lib";
    platform::ScopedSeamOverride<platform::FilesApi> guard(platform::setFilesApiForTest, faulty);
    const ScanResult r = scan();
    EXPECT_EQ(idsOf(r.apps), QStringList{QStringLiteral("1")});
    EXPECT_TRUE(r.finished);
    // The failed listing is recorded as a skipped folder, while finished stays true.
    EXPECT_EQ(r.skippedFolders, std::vector<QString>{QStringLiteral("D:\\\\Lib")});
    // Every find handle that was opened was closed again, the failing one included.
    EXPECT_EQ(faulty.findHandlesOpen, 0);
}

// Manifest contents: app id forms, ignored ids, and what ends the scan.
TEST_F(SteamScan, ManifestCases) {
    struct Case {
        const char* name;
        std::string text;  // the manifest; its install folder "game" exists
        QStringList ids;   // yielded, after the manifest "1" listed before it
        bool finished;
    };
    // Every manifest ends with installdir "game", whose folder is created below.
    const std::string tail = "\t\"installdir\"\t\t\"game\"\n}\n";
    const std::vector<Case> cases = {
        {"quoted digits name",
         "\"AppState\"\n{\n\t\"appid\"\t\"20\"\n\t\"name\"\t\"2048\"\n" + tail,
         {QStringLiteral("1"), QStringLiteral("20")},
         true},
        {"bare integer id",
         "\"AppState\"\n{\n\tappid 21\n\t\"name\"\t\"G\"\n" + tail,
         {QStringLiteral("1"), QStringLiteral("21")},
         true},
        {"no id", "\"AppState\"\n{\n\t\"name\"\t\"G\"\n" + tail, {QStringLiteral("1")}, true},
        {"id with signs",
         "\"AppState\"\n{\n\t\"appid\"\t\"2 0\"\n\t\"name\"\t\"G\"\n" + tail,
         {QStringLiteral("1")},
         true},
        {"ignored 1007",
         "\"AppState\"\n{\n\t\"appid\"\t\"1007\"\n\t\"name\"\t\"G\"\n" + tail,
         {QStringLiteral("1")},
         true},
        // A manifest that cannot be read is skipped: the others are still read, and the
        // scan is unfinished (the skipped one may be an installed game).
        {"no name", "\"AppState\"\n{\n\t\"appid\"\t\"22\"\n" + tail, {QStringLiteral("1")}, false},
        {"half written", "\"AppState\"\n{\n", {QStringLiteral("1"), QStringLiteral("3")}, false},
        {"0 bytes", "", {QStringLiteral("1"), QStringLiteral("3")}, false},
        {"no app state block",
         "\"AppState\"\t\"x\"\n",
         {QStringLiteral("1"), QStringLiteral("3")},
         false},
    };
    layout.steamInstalled();
    layout.libraryList(
        "\"libraryfolders\"\n{\n\t\"0\"\n\t{\n\t\t\"path\"\t\t\"c:\\\\program files "
        "(x86)\\\\steam\"\n\t}\n}\n");
    layout.manifest(layout.steamRoot(), "appmanifest_1.acf", "1", "One", "one");
    std::filesystem::create_directories(layout.steamRoot() + "/steamapps/common/game");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        writeNative(layout.steamRoot() + "/steamapps/appmanifest_2.acf", c.text);
        // A game of another library, read after the damaged manifest.
        if (c.ids.contains(QStringLiteral("3"))) {
            // Library D:\Lib and manifest 3 are never removed, so every later case also yields 3;
            // any case added after these must expect it.
            layout.manifest(layout.driveD() + "/Lib", "appmanifest_3.acf", "3", "Three", "three");
            layout.libraryList(
                "\"libraryfolders\"\n{\n\t\"0\"\n\t{\n\t\t\"path\"\t\t\"c:\\\\program files "
                "(x86)\\\\steam\"\n\t}\n\t\"1\"\n\t{\n\t\t\"path\"\t\t\"D:\\\\Lib\"\n\t}\n}\n");
        }
        LogCapture caseLog;
        const ScanResult r = scan();
        EXPECT_EQ(idsOf(r.apps), c.ids);
        EXPECT_EQ(r.finished, c.finished);
        if (!c.finished) {
            // An unreadable manifest logs exactly one error that names appmanifest_2.acf.
            EXPECT_EQ(caseLog.messages(QStringLiteral("ERROR"), QStringLiteral("steam"))
                          .filter(QStringLiteral("appmanifest_2.acf"))
                          .size(),
                      1);
        }
    }
}

}  // namespace
