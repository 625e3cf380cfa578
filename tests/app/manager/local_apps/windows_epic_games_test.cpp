/*
 * Tests of the Epic scanner against a fake machine: each test builds the launcher's files with
 * `ScannerMachine`, runs one synchronous scan, and checks the games found, their fields, the
 * written icons, the log, and `finished`. The tests' own comments use `finished` to mean the scan
 * may show a game as gone. Registry access goes through `GuardedRegistry`, whose `refused` list
 * makes chosen keys fail. File and icon calls can be swapped for faulty fakes with scoped seam
 * overrides. Each override lasts until its guard leaves scope.
 */
#include "manager/local_apps/windows_epic_games.h"

#include <gtest/gtest.h>

#include <functional>

#include "../../utils/device_fakes_fixture.h"
#include "platform/seam/registry.h"
#include "platform/seam/seam_override.h"
#include "scanner_machine_fixture.h"
#include "support/guarded_registry.h"
#include "support/log_capture.h"
#include "utils/windows_utils.h"

using namespace tavrel;
using namespace tavrel::test;

namespace {

// Launch command template. `%1` takes namespace, item and artifact joined by colons written as
// `%3A`; for example "nsA", "itA" and "artA" give "nsA%3AitA%3AartA".
const QString kLaunch =
    QStringLiteral("com.epicgames.launcher://apps/%1?action=launch&silent=true");

// Members are built in declaration order and destroyed in reverse, so the registry override is in
// place before the scanner exists and is undone only after it is gone.
class EpicScan : public ::testing::Test {
protected:
    // Uses the synchronous `scanNow`, so the test needs no event loop.
    ScanResult scan() { return epic.scanNow(); }

    // Tests fill `refused` with key paths to make those registry reads fail.
    GuardedRegistry guarded;
    platform::ScopedSeamOverride<platform::RegistryApi> registrySeam{
        &platform::setRegistryApiForTest, guarded};
    // `epicFolder` is the path form the scanner reports in `iconPath`; `epicNative` is where the
    // tests look for the same icon files on disk.
    QString epicFolder() const { return WindowsUtils::getOwnDataDir(QStringLiteral("epic")); }
    std::string epicNative() const { return machine.profile() + "/Documents/3D Vantoria/epic"; }

    MachineBuilder machine;
    ScannerMachine layout{machine};
    // The clock always returns 7, so every app found carries `addTimeMillis` 7.
    WindowsEpicGames epic{[] { return std::int64_t{7}; }};
    LogCapture log;
};

TEST_F(EpicScan, RealisticMachinePairsEntriesAndWritesSafeIconNames) {
    layout.epicGames();
    const ScanResult r = scan();
    ASSERT_EQ(idsOf(r.apps), (QStringList{QStringLiteral("artA"), QStringLiteral("artB"),
                                          QStringLiteral("artE"), QStringLiteral("artT1")}));
    // `describe` joins the app's fields with " | "; the empty fields show that this game has no
    // exe base name or icon text in that position.
    EXPECT_EQ(describe(*r.apps[0]), QStringLiteral("artA | What? |  | C:\\Games\\What | ") +
                                        kLaunch.arg(QStringLiteral("nsA%3AitA%3AartA")) +
                                        QStringLiteral(" | "));
    EXPECT_EQ(*r.apps[1]->exeBaseName, QStringLiteral("dark.exe"));
    EXPECT_EQ(*r.apps[3]->launchCmd, kLaunch.arg(QStringLiteral("nsT%3AitT%3AartT1")));
    // Names Windows refuses are made safe, inside the "epic" folder.
    EXPECT_EQ(r.apps[0]->iconPath, epicFolder() + QStringLiteral("\\What_.ico"));
    EXPECT_EQ(r.apps[1]->iconPath, epicFolder() + QStringLiteral("\\Dark_ Reborn.ico"));
    EXPECT_EQ(r.apps[2]->iconPath, epicFolder() + QStringLiteral("\\.._.._evil.ico"));
    EXPECT_TRUE(std::filesystem::is_regular_file(epicNative() + "/What_.ico"));
    EXPECT_TRUE(std::filesystem::is_regular_file(epicNative() + "/.._.._evil.ico"));
    EXPECT_FALSE(std::filesystem::exists(machine.profile() + "/Documents/evil.ico"));
    // A game whose install folder was deleted yields no icon file.
    EXPECT_FALSE(std::filesystem::exists(epicNative() + "/Gone.ico"));  // folder deleted
    EXPECT_EQ(r.apps[0]->smallIcon, false);
    // `smallIcon` turns true when the exe is not a PE and the shell's icon is used instead.
    EXPECT_EQ(r.apps[1]->smallIcon, true);  // not a PE: the shell's icon stood in
    for (const auto& a : r.apps) EXPECT_EQ(a->addTimeMillis, 7);
    // The second "Twin" entry found no manifest while a corrupt one was passed over.
    EXPECT_FALSE(r.finished);
    // The corrupt manifest is looked at by several entries' lookups but reported once, since each
    // manifest is parsed once per scan.
    EXPECT_EQ(log.messages(QStringLiteral("ERROR"), QStringLiteral("epic"))
                  .filter(QStringLiteral("1_corrupt.item"))
                  .size(),
              1);  // parsed once
    EXPECT_EQ(log.messages(QStringLiteral("WARNING"), QStringLiteral("epic"))
                  .count(QStringLiteral("invalid install item")),
              1);  // "it/x"
}

// Each case rebuilds the manifest folder and the install list from nothing, so no case sees
// another's files.
TEST_F(EpicScan, ListCases) {
    struct Case {
        const char* name;
        std::vector<std::string> entries;
        // An empty AppName makes the loop below write "[1, 2]": valid JSON but not an object, so a
        // corrupt manifest.
        std::vector<std::pair<std::string, std::string>> manifests;  // file, AppName
        QStringList ids;
        bool finished;
    };
    const std::vector<Case> cases = {
        {"plain pair",
         {ScannerMachine::entry("a", "b", "c", "X")},
         {{"x.item", "X"}},
         {QStringLiteral("c")},
         true},
        {"no manifest, none corrupt",
         {ScannerMachine::entry("a", "b", "c", "Y")},
         {{"x.item", "X"}},
         {},
         true},
        {"empty artifact",
         {ScannerMachine::entry("a", "b", "", "X"), ScannerMachine::entry("a", "b", "d", "X")},
         {{"x.item", "X"}},
         {QStringLiteral("d")},
         true},
        {"id with a query",
         {ScannerMachine::entry("a", "b?x=1", "c", "X")},
         {{"x.item", "X"}},
         {},
         true},
        // An entry that cannot be read may be an installed game: the scan is not whole.
        {"member not a text",
         {"{\"NamespaceId\":1,\"ItemId\":\"b\",\"ArtifactId\":\"c\",\"AppName\":\"X\","
          "\"AppVersion\":\"\"}",
          ScannerMachine::entry("a", "b", "e", "X")},
         {{"x.item", "X"}},
         {QStringLiteral("e")},
         false},
        {"member missing",
         {"{\"NamespaceId\":\"a\",\"ItemId\":\"b\",\"ArtifactId\":\"c\",\"AppName\":\"X\"}",
          ScannerMachine::entry("a", "b", "e", "X")},
         {{"x.item", "X"}},
         {QStringLiteral("e")},
         false},
        {"entry not an object",
         {"[\"a\"]", ScannerMachine::entry("a", "b", "e", "X")},
         {{"x.item", "X"}},
         {QStringLiteral("e")},
         false},
        {"corrupt after the match",
         {ScannerMachine::entry("a", "b", "c", "X")},
         {{"x.item", "X"}, {"y.item", ""}},
         {QStringLiteral("c")},
         true},
    };
    // The launcher counts as installed and X's exe is a real PE, so a matched entry yields a game.
    layout.epicInstalled();
    machine.file("Games/X/x.exe", peExe());
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove_all(layout.manifests());
        std::filesystem::create_directories(layout.manifests());
        for (const auto& [file, app] : c.manifests) {
            // A corrupt file stands in for any pair with an empty AppName.
            if (app.empty())
                writeNative(layout.manifests() + "/" + file, "[1, 2]");
            else
                layout.epicManifest(file, app, "C:\\Games\\X", "x.exe", "X");
        }
        layout.installList(c.entries);
        const ScanResult r = scan();
        EXPECT_EQ(idsOf(r.apps), c.ids);
        EXPECT_EQ(r.finished, c.finished);
    }
}

// Each entry pairs with the first unclaimed manifest of its AppName in listing order, also
// when other names come between and a corrupt file waits behind the matches; and the
// lookups of a scan step over each manifest once, not once per entry before it.
TEST_F(EpicScan, EntriesTakeManifestsInListingOrderInOneWalk) {
    // Entries z, x1, y, x2 take d, a, b and c in turn. Only x3 walks on past e.item, finds
    // nothing, and so makes the scan unfinished.
    layout.epicInstalled();
    for (const char* g : {"X1", "X2", "Y", "Z"})
        machine.file(std::string("Games/") + g + "/g.exe", peExe());
    layout.epicManifest("a.item", "X", "C:\\Games\\X1", "g.exe", "X one");
    layout.epicManifest("b.item", "Y", "C:\\Games\\Y", "g.exe", "Y");
    layout.epicManifest("c.item", "X", "C:\\Games\\X2", "g.exe", "X two");
    layout.epicManifest("d.item", "Z", "C:\\Games\\Z", "g.exe", "Z");
    // Placed last in listing order, so the lookups reach it only after every real match.
    writeNative(layout.manifests() + "/e.item", "{not json");
    layout.installList(
        {ScannerMachine::entry("a", "b", "z", "Z"), ScannerMachine::entry("a", "b", "x1", "X"),
         ScannerMachine::entry("a", "b", "y", "Y"), ScannerMachine::entry("a", "b", "x2", "X"),
         ScannerMachine::entry("a", "b", "x3", "X")});
    const ScanResult r = scan();
    ASSERT_EQ(idsOf(r.apps), (QStringList{QStringLiteral("z"), QStringLiteral("x1"),
                                          QStringLiteral("y"), QStringLiteral("x2")}));
    // x1 got the first X manifest (a.item) and x2 the second (c.item), skipping b.item of Y
    // between them.
    EXPECT_EQ(*r.apps[1]->installPath, QStringLiteral("C:\\Games\\X1"));
    EXPECT_EQ(*r.apps[3]->installPath, QStringLiteral("C:\\Games\\X2"));
    EXPECT_FALSE(r.finished) << "the third X found none while a corrupt file was passed over";
    EXPECT_EQ(log.messages(QStringLiteral("ERROR"), QStringLiteral("epic"))
                  .filter(QStringLiteral("e.item"))
                  .size(),
              1);

    // Many games listed against their manifests in the opposite order.
    const int n = 300;
    // Second phase: the same scanner gets a fresh folder of 300 manifests.
    std::filesystem::remove_all(layout.manifests());
    std::filesystem::create_directories(layout.manifests());
    std::vector<std::string> entries;
    for (int i = 0; i < n; ++i) {
        char file[32];
        // Zero-padding to four digits makes name order match number order. Entry i's manifest is
        // file 299-i, for example entry 0 pairs with "0299.item", the last one listed.
        std::snprintf(file, sizeof file, "%04d.item", n - 1 - i);
        layout.epicManifest(file, "G" + std::to_string(i), "C:\\Games\\X1", "g.exe",
                            "G" + std::to_string(i));
        entries.push_back(
            ScannerMachine::entry("a", "b", "g" + std::to_string(i), "G" + std::to_string(i)));
    }
    layout.installList(entries);
    const ScanResult many = scan();
    EXPECT_EQ(int(many.apps.size()), n);
    // Rescanning from the top for each entry would take up to 300+299+…+1 = 45,150 steps here. The
    // bound of 600 allows only about one walk plus one step per entry.
    EXPECT_LE(epic.lastScanWalkSteps(), std::size_t(2 * n));
}

// The install location is a full path that cannot lead elsewhere; any other is passed over
// even where it reaches the game, and the scan stays whole.
TEST_F(EpicScan, InstallLocationIsAPlainAbsolutePath) {
    struct Case {
        const char* name;
        std::string location;
        bool yielded;
    };
    // Only the two plain drive paths yield the game. Every case still ends finished, so a rejected
    // location drops the game without making the scan unfinished.
    const std::vector<Case> cases = {
        {"drive path", "C:\\Games\\X", true},
        {"forward slashes", "C:/Games/X", true},
        {"parent segments", "C:\\Games\\..\\Games\\X", false},
        {"dots Windows reads as a parent", "C:\\Games\\Y\\...\\X", false},
        {"relative", "Games\\X", false},
        {"parents only", "..\\..", false},
        {"drive-relative", "C:Games\\X", false},
        {"UNC", "\\\\server\\share\\X", false},
        {"device path", "\\\\?\\C:\\Games\\X", false},
    };
    layout.epicInstalled();
    machine.file("Games/X/x.exe", peExe());
    // Y exists so that a path through Y names a real folder and would reach X if the dots were
    // honoured.
    machine.folder("Games/Y");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove_all(layout.manifests());
        std::filesystem::create_directories(layout.manifests());
        layout.epicManifest("x.item", "X", c.location, "x.exe", "X");
        layout.installList({ScannerMachine::entry("a", "b", "c", "X")});
        const ScanResult r = scan();
        EXPECT_EQ(r.apps.size(), c.yielded ? 1u : 0u);
        EXPECT_TRUE(r.finished);
    }
}

TEST_F(EpicScan, OnlyTheInstallationListEndsTheScan) {
    layout.epicInstalled();
    std::filesystem::create_directories(layout.manifests());
    struct Case {
        const char* name;
        std::string dat;
        bool finished;
    };
    // Each broken list yields no games and leaves the scan unfinished, so the games already stored
    // are kept.
    for (const Case& c :
         std::vector<Case>{{"empty (a damaged list: the games are kept)", "", false},
                           {"not JSON", "{", false},
                           {"an array", "[]", false},
                           {"list not an array", "{\"InstallationList\":{}}", false}}) {
        SCOPED_TRACE(c.name);
        writeNative(layout.installedDat(), c.dat);
        const ScanResult r = scan();
        EXPECT_TRUE(r.apps.empty());
        EXPECT_EQ(r.finished, c.finished);
    }
    // An unreadable list.
    layout.installList({ScannerMachine::entry("a", "b", "c", "X")});
    FaultyFiles faulty;
    faulty.failReadContaining = u"LauncherInstalled.dat";
    platform::ScopedSeamOverride<platform::FilesApi> guard(platform::setFilesApiForTest, faulty);
    const ScanResult r = scan();
    EXPECT_FALSE(r.finished);
    // The count covers every error logged during this test, not only the failed read.
    EXPECT_EQ(log.messages(QStringLiteral("ERROR"), QStringLiteral("epic"))
                  .filter(QStringLiteral("_parseLauncherInstalledDat Error: "))
                  .size(),
              4);
}

// Both of the launcher's files with a member nested under a key the scan ignores: 1,000
// levels read as usual, 100,000 are refused as a corrupt file, without a crash or a log line
// holding the document.
TEST_F(EpicScan, DeepFilesLoadToTheLimitDeeperOnesAreRefused) {
    layout.epicInstalled();
    machine.file("Games/X/x.exe", peExe());
    // Builds a member the scanner ignores, with `depth` nested arrays and a trailing comma so the
    // real members follow it. For example, deep(2) gives "extra":[[]],
    const auto deep = [](std::size_t depth) {
        return "\"extra\":" + std::string(depth, '[') + std::string(depth, ']') + ",";
    };
    const std::string entry = ScannerMachine::entry("a", "b", "c", "X");
    // Lacks its opening brace, so each case can add "{" alone or "{" followed by a deep member.
    const std::string manifest =
        R"("AppName":"X","InstallLocation":"C:\\Games\\X","LaunchExecutable":"x.exe","DisplayName":"X"})";
    struct Case {
        const char* name;
        std::string dat;
        std::string manifest;
        QStringList ids;
        bool finished;
        const char* error;  // an error line that must appear, "" for none
    };
    // The error texts put the limit at 1024 levels, so 1,000 loads and 100,000 is refused.
    const std::vector<Case> cases = {
        {"list 1,000 levels",
         "{" + deep(1000) + "\"InstallationList\":[" + entry + "]}",
         "{" + manifest,
         {QStringLiteral("c")},
         true,
         ""},
        {"list 100,000 levels",
         "{" + deep(100000) + "\"InstallationList\":[" + entry + "]}",
         "{" + manifest,
         {},
         false,
         "is not a JSON object (nested deeper than 1024 levels)"},
        {"manifest 1,000 levels",
         "{\"InstallationList\":[" + entry + "]}",
         "{" + deep(1000) + manifest,
         {QStringLiteral("c")},
         true,
         ""},
        {"manifest 100,000 levels",
         "{\"InstallationList\":[" + entry + "]}",
         "{" + deep(100000) + manifest,
         {},
         false,
         "x.item, not JSON: nested deeper than 1024 levels"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove_all(layout.manifests());
        std::filesystem::create_directories(layout.manifests());
        writeNative(layout.manifests() + "/x.item", c.manifest);
        writeNative(layout.installedDat(), c.dat);
        // Remembering the count lets each case check only the errors it logged itself.
        const qsizetype errorsBefore =
            log.messages(QStringLiteral("ERROR"), QStringLiteral("epic")).size();
        const ScanResult r = scan();
        EXPECT_EQ(idsOf(r.apps), c.ids);
        EXPECT_EQ(r.finished, c.finished);
        const QStringList errors =
            log.messages(QStringLiteral("ERROR"), QStringLiteral("epic")).mid(errorsBefore);
        // An empty `error` text means the case must log no error at all.
        if (*c.error)
            EXPECT_EQ(errors.filter(QString::fromUtf8(c.error)).size(), 1)
                << errors.join(u'\n').toStdString();
        else
            EXPECT_TRUE(errors.isEmpty()) << errors.join(u'\n').toStdString();
    }
    // Any log line holding part of a 100,000-level file would show a long run of "["; 2,100 is
    // more than the 1,000-level files contain.
    for (const QString& l : log.lines()) EXPECT_FALSE(l.contains(QString(2100, u'[')));
}

// With the launcher present but no list and no manifests, the scan logs one warning and creates no
// icon folder.
TEST_F(EpicScan, MissingFilesGiveAnEmptyListAndNoFolder) {
    layout.epicInstalled();
    const ScanResult r = scan();
    EXPECT_TRUE(r.apps.empty());
    EXPECT_FALSE(r.finished);  // the launcher is there: its games may be too
    EXPECT_EQ(log.messages(QStringLiteral("WARNING"), QStringLiteral("epic")),
              QStringList{QStringLiteral("installdat miss or manifest miss")});
    EXPECT_FALSE(std::filesystem::exists(epicNative()));
}

// While the launcher is installed, only a whole installation list can say a game is gone:
// one that is missing, empty, or a presence test that failed, leaves the scan unfinished.
TEST_F(EpicScan, ListsThatProveNothingLeaveTheScanUnfinished) {
    struct Case {
        const char* name;
        std::function<void()> damage;
        bool finished;
    };
    // An empty but readable installation list proves that no game is installed, so it finishes; a
    // file of 0 bytes is treated as damaged instead.
    const std::vector<Case> cases = {
        {"whole list", [] {}, true},
        {"an empty installation list", [&] { layout.installList({}); }, true},
        {"list of 0 bytes", [&] { writeNative(layout.installedDat(), ""); }, false},
        {"list missing", [&] { std::filesystem::remove(layout.installedDat()); }, false},
        {"manifest folder missing", [&] { std::filesystem::remove_all(layout.manifests()); },
         false},
        {"the launcher's key refused",
         [&] { guarded.refused = {QStringLiteral("SOFTWARE\\Epic Games\\EpicGamesLauncher")}; },
         false},
    };
    layout.epicInstalled();
    machine.file("Games/X/x.exe", peExe());
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case restores the registry, the manifest and the list, since the last case's damage
        // may have removed them.
        guarded.refused.clear();
        std::filesystem::create_directories(layout.manifests());
        layout.epicManifest("x.item", "X", "C:\\Games\\X", "x.exe", "X");
        layout.installList({ScannerMachine::entry("a", "b", "c", "X")});
        c.damage();
        const ScanResult r = scan();
        EXPECT_EQ(r.finished, c.finished);
        // Only unfinished cases must yield nothing; finished cases are checked on the flag alone.
        if (!c.finished) {
            EXPECT_TRUE(r.apps.empty());
        }
    }
    guarded.refused.clear();
}

// Here the attribute query on the list fails rather than its read; that presence test failing is
// enough to yield no games and leave the scan unfinished.
TEST_F(EpicScan, FailedTestOfTheLaunchersFilesIsUnfinished) {
    layout.epicGames();
    FaultyFiles faulty;
    faulty.failAttributesContaining = u"LauncherInstalled.dat";
    platform::ScopedSeamOverride<platform::FilesApi> guard(platform::setFilesApiForTest, faulty);
    const ScanResult r = scan();
    EXPECT_TRUE(r.apps.empty());
    EXPECT_FALSE(r.finished);
}

TEST_F(EpicScan, EmptyIconIsNotWrittenAndAFailedWriteKeepsTheGame) {
    layout.epicInstalled();
    machine.file("Games/X/x.exe", peExe());
    layout.epicManifest("x.item", "X", "C:\\Games\\X", "x.exe", "X");
    layout.installList({ScannerMachine::entry("a", "b", "c", "X")});
    {
        FakeIconsGdiApi gdi;
        gdi.fillCell = false;  // the extraction reports an icon but yields none
        platform::ScopedSeamOverride<platform::IconsGdiApi> guard(platform::setIconsGdiApiForTest,
                                                                  gdi);
        const ScanResult r = scan();
        ASSERT_EQ(r.apps.size(), 1u);
        // With no icon data nothing is written and `iconPath` stays empty, though the game is
        // still found.
        EXPECT_FALSE(r.apps[0]->iconPath.has_value());
        EXPECT_FALSE(std::filesystem::exists(epicNative() + "/X.ico"));
    }
    FaultyFiles faulty;
    faulty.failOpenContaining = u"X.ico";
    platform::ScopedSeamOverride<platform::FilesApi> guard(platform::setFilesApiForTest, faulty);
    // A failed icon write keeps the game, drops only its `iconPath`, leaves the scan finished, and
    // logs one error.
    const ScanResult r = scan();
    ASSERT_EQ(r.apps.size(), 1u);
    EXPECT_FALSE(r.apps[0]->iconPath.has_value());
    EXPECT_TRUE(r.finished);
    EXPECT_EQ(log.messages(QStringLiteral("ERROR"), QStringLiteral("epic"))
                  .filter(QStringLiteral("cannot write the icon"))
                  .size(),
              1);
}

}  // namespace
