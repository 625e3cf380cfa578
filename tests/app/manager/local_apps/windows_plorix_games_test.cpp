/*
 * Drives the Plorix scanner through scanNow against a built machine and checks what it yields from
 * its two sources: the app sub-keys of the registry, and the roaming game list with an asset list
 * behind it. For each test the fixture points AppAssets at a folder under the machine root and
 * clears it afterwards. Each test lays out registry values and files through MachineBuilder and
 * ScannerMachine, and may swap the registry or file API through a scoped seam override. It then
 * checks the yielded ids in order, the finished flag, counts of opened and closed keys, and logged
 * warnings. A test peer lets one test call the private app-branch step on its own.
 */
#include "manager/local_apps/windows_plorix_games.h"

#include <gtest/gtest.h>

#include "manager/local_apps/app_assets.h"
#include "platform/seam/seam_override.h"
#include "scanner_machine_fixture.h"
#include "support/guarded_registry.h"
#include "support/log_capture.h"
#include "utils/windows_utils.h"
#include "windows_plorix_games_test_peer.h"

using namespace tavrel;
using namespace tavrel::test;

namespace {

QString launch(const QString& id) {
    return QStringLiteral("plorix://action=StartFor&game_id=") + id +
           QStringLiteral("&auto_launch=1");
}

// Each test gets its own machine, asset folder and log capture.
class PlorixScan : public ::testing::Test {
protected:
    void SetUp() override {
        // The asset folder is created before AppAssets points at it, so tests can write
        // plorix_list.json into it.
        assets = machine.root() + "/test-assets";
        std::filesystem::create_directories(assets);
        AppAssets::setFolder(QString::fromStdString(assets));
    }
    // AppAssets holds its folder as shared state, so it is cleared here to keep a later test from
    // reading this test's assets.
    void TearDown() override { AppAssets::setFolder(QString()); }
    // Each call scans with a newly built scanner object.
    ScanResult scan() { return WindowsPlorixGames().scanNow(); }
    // The plorix folder under the profile's Documents, where BothWaysOnARealisticMachine expects
    // Ember.ico to be written.
    std::string plorixNative() const { return machine.profile() + "/Documents/3D Vantoria/plorix"; }

    MachineBuilder machine;
    // Declared after machine because it holds it: members initialize in declaration order, so
    // swapping the two would hand layout an unbuilt builder.
    ScannerMachine layout{machine};
    std::string assets;
    LogCapture log;
};

TEST_F(PlorixScan, BothWaysOnARealisticMachine) {
    layout.plorixGames();
    GuardedRegistry registry;
    // Installs GuardedRegistry for this scope only, so the scan's key opens and closes are
    // counted.
    platform::ScopedSeamOverride<platform::RegistryApi> guard(platform::setRegistryApiForTest,
                                                              registry);
    const ScanResult r = scan();
    // 1234 and 77 come from install folders under D:\Plorix, and 900 from C:\Games\Ember.
    ASSERT_EQ(idsOf(r.apps),
              (QStringList{QStringLiteral("1234"), QStringLiteral("77"), QStringLiteral("900")}));
    // The fields of describe are joined by " | ", and the third field is empty for all three apps
    // here.
    EXPECT_EQ(describe(*r.apps[0]), QStringLiteral("1234 | Foo |  | D:\\Plorix\\Foo (1234) | ") +
                                        launch(QStringLiteral("1234")) +
                                        QStringLiteral(" | foo.exe"));
    EXPECT_EQ(describe(*r.apps[1]), QStringLiteral("77 | Qux |  | D:\\Plorix\\Qux (77) | ") +
                                        launch(QStringLiteral("77")) +
                                        QStringLiteral(" | qux64.exe"));
    EXPECT_EQ(describe(*r.apps[2]), QStringLiteral("900 | Ember |  | C:\\Games\\Ember | ") +
                                        launch(QStringLiteral("900")) +
                                        QStringLiteral(" | ember.exe"));
    const QString icons = WindowsUtils::getOwnDataDir(QStringLiteral("plorix"));
    EXPECT_EQ(r.apps[0]->iconPath, icons + QStringLiteral("\\Foo.ico"));
    EXPECT_TRUE(std::filesystem::is_regular_file(plorixNative() + "/Ember.ico"));
    for (const auto& a : r.apps) {
        // Every yielded app carries platform type 5 and no add time.
        EXPECT_EQ(a->platformType, 5);
        EXPECT_FALSE(a->addTimeMillis.has_value());
    }
    EXPECT_TRUE(r.finished);
    // Every key the scan opened was closed again.
    EXPECT_EQ(registry.opened, registry.closed);
    const QStringList warnings = log.messages(QStringLiteral("WARNING"), QStringLiteral("plorix"));
    // The app under Bar (55) has no app name, so it is warned about and left out of the ids.
    EXPECT_TRUE(warnings.contains(
        QStringLiteral("_getVordaAppName appName: null path=D:\\Plorix\\Bar (55)")));
    EXPECT_EQ(warnings.filter(QStringLiteral("outside the game folder")).size(),
              2);  // "..\..\x.exe", "C:\x.exe"
    EXPECT_TRUE(warnings.contains(QStringLiteral("_scanPlorixConfigItems hKey failed ")));
}

TEST_F(PlorixScan, NotInstalledReadsNeitherWay) {
    layout.vordaApp("a1", "D:\\Plorix\\Foo (1234)");
    GuardedRegistry registry;
    platform::ScopedSeamOverride<platform::RegistryApi> guard(platform::setRegistryApiForTest,
                                                              registry);
    const ScanResult r = scan();
    EXPECT_TRUE(r.apps.empty());
    EXPECT_TRUE(r.finished);
    // Not one key was opened: without the Plorix install the scan stops before either way is read.
    EXPECT_EQ(registry.opened, 0);
}

// The roaming list, and the asset when it gives no entries.
TEST_F(PlorixScan, RoamingListFallsBackToTheAsset) {
    layout.plorixInstalled();
    // Ember and Asset share one install path, so the same ember.exe stands behind id 900 in the
    // roaming list and id 800 in the asset list; the id seen shows which list was read.
    machine.user("Software\\Plorix Games\\Ember", "InstallPath",
                 MachineBuilder::sz("C:\\Games\\Ember"));
    machine.file("Games/Ember/bin/ember.exe", peExe());
    machine.user("Software\\Plorix Games\\Asset", "InstallPath",
                 MachineBuilder::sz("C:\\Games\\Ember"));
    writeNative(assets + "/plorix_list.json",
                ScannerMachine::listOf({ScannerMachine::listItem("Plorix Games\\Asset", "FromAsset",
                                                                 "bin\\ember.exe", "800")}));
    const std::string good = ScannerMachine::listOf(
        {ScannerMachine::listItem("Plorix Games\\Ember", "Ember", "bin\\ember.exe", "900")});
    // The replace relies on good containing "2.9"; if it did not, find would return npos and
    // std::string::replace would throw out_of_range.
    const auto withVersion = [&](const std::string& version) {
        std::string text = good;
        text.replace(text.find("2.9"), 3, version);
        return text;
    };
    struct Case {
        const char* name;
        std::optional<std::string> roaming;  // nullopt: no file
        QString id;
    };
    // good.substr(1) drops good's opening brace, so "extra" is spliced in as its first member.
    // 1,000 nested arrays are still read (900), while 100,000 make the roaming list unreadable and
    // the asset answers (800).
    const std::vector<Case> cases = {
        {"good", good, QStringLiteral("900")},
        {"missing", std::nullopt, QStringLiteral("800")},
        {"not JSON", "{", QStringLiteral("800")},
        {"1,000 levels under an ignored key",
         "{\"extra\":" + std::string(1000, '[') + std::string(1000, ']') + "," + good.substr(1),
         QStringLiteral("900")},
        {"100,000 levels under an ignored key",
         "{\"extra\":" + std::string(100000, '[') + std::string(100000, ']') + "," + good.substr(1),
         QStringLiteral("800")},
        {"member missing", "{\"data_version\":1,\"data\":[]}", QStringLiteral("800")},
        {"item member of another type",
         "{\"data_version\":1,\"update_time\":\"\",\"data\":[{\"reg_install\":1}]}",
         QStringLiteral("800")},
        {"empty data", "{\"data_version\":1,\"update_time\":\"\",\"data\":[]}",
         QStringLiteral("800")},
        // A version no integer holds makes the list unreadable, its games with it.
        {"version beyond any integer", withVersion("1e300"), QStringLiteral("800")},
        {"version beyond a signed integer", withVersion("18446744073709551615"),
         QStringLiteral("800")},
        {"version with a fraction", withVersion("2.9"), QStringLiteral("900")},
        {"null data", "{\"data_version\":1,\"update_time\":\"\",\"data\":null}",
         QStringLiteral("800")},
        {"only an empty game_id",
         ScannerMachine::listOf(
             {ScannerMachine::listItem("Plorix Games\\Ember", "E", "bin\\ember.exe", "")}),
         QStringLiteral("")},
    };
    // The list is removed each round, so a case without a file sees none rather than the previous
    // case's file.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove(layout.roamingList());
        if (c.roaming) writeNative(layout.roamingList(), *c.roaming);
        const ScanResult r = scan();
        // An empty expected id means no app at all: an entry whose game_id is empty yields
        // nothing, and the asset is not read in its place.
        EXPECT_EQ(idsOf(r.apps), c.id.isEmpty() ? QStringList{} : QStringList{c.id});
        EXPECT_TRUE(r.finished);
    }
    // No readable asset either: no entries, no error that ends anything.
    std::filesystem::remove(layout.roamingList());
    // With the roaming list gone and AppAssets cleared, neither list can be read.
    AppAssets::setFolder(QString());
    EXPECT_TRUE(scan().apps.empty());
}

TEST_F(PlorixScan, ExecutableChoiceOfTheGameList) {
    layout.plorixInstalled();
    // Key G offers every way to name the executable: InstallPath, the Where location, a setup file
    // that is never written, setup_x64 and Exe. H has only InstallPath and setup_x64.
    machine.user("Software\\G", "InstallPath", MachineBuilder::sz("C:\\G"));
    machine.user("Software\\G", "Where", MachineBuilder::sz("C:\\G"));
    machine.user("Software\\G", "setup", MachineBuilder::sz("C:\\G\\missing.exe"));
    machine.user("Software\\G", "setup_x64", MachineBuilder::sz("C:\\G\\x64.exe"));
    machine.user("Software\\G", "Exe", MachineBuilder::sz("C:\\G\\named.exe"));
    machine.user("Software\\H", "InstallPath", MachineBuilder::sz("C:\\H"));
    machine.user("Software\\H", "setup_x64", MachineBuilder::sz("C:\\H\\x64.exe"));
    // nope.exe and missing.exe are never written, so any case that names them can only succeed
    // through another value.
    for (const char* f : {"G/x64.exe", "G/named.exe", "G/sig.exe", "H/x64.exe"})
        machine.file(f, peExe());
    struct Case {
        const char* name;
        std::string item;
        bool found;
    };
    using S = ScannerMachine;
    const std::vector<Case> cases = {
        {"signatures", S::listItem("G", "A", "sig.exe", "1"), true},
        {"named location", S::listItem("G", "A", "sig.exe", "1", true, "", "Where"), true},
        {"missing setup goes to signatures, not setup_x64",
         S::listItem("G", "A", "sig.exe", "1", false), true},
        {"missing setup and no signature file", S::listItem("G", "A", "nope.exe", "1", false),
         false},
        {"named setup", S::listItem("G", "A", "nope.exe", "1", false, "Exe"), true},
        {"setup_x64 alone", S::listItem("H", "A", "nope.exe", "1", false), true},
        {"signatures with a parent segment", S::listItem("G", "A", "bin\\..\\sig.exe", "1"), false},
        {"id not digits", S::listItem("G", "A", "sig.exe", "1&x=2"), false},
        {"no location value", S::listItem("G", "A", "sig.exe", "1", true, "", "Nowhere"), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case overwrites the roaming list with its single item, so cases never accumulate.
        writeNative(layout.roamingList(), S::listOf({c.item}));
        const ScanResult r = scan();
        EXPECT_EQ(r.apps.size(), c.found ? 1u : 0u);
    }
}

TEST_F(PlorixScan, AppBranchStopsAfter1024SubKeysAndClosesEveryKey) {
    layout.plorixInstalled();
    const std::string d = layout.driveD();
    writeNative(d + "/P/G (1)/G" + kUninstallUtf8 + ".exe", "MZ");
    writeNative(d + "/P/G (1)/g.exe", peExe());
    // Written at once: the builder rewrites the hive for every value.
    std::string hive = "WINE REGISTRY Version 2\n\n#arch=win64\n";
    hive += "\n[Software\\\\Microsoft\\\\Windows\\\\CurrentVersion\\\\App Paths\\\\Plorix.exe] 0\n";
    // 1030 sub-keys, six past the limit, each naming the same folder and the same setup g.exe.
    for (int i = 0; i < 1030; ++i)
        hive +=
            "\n[Software\\\\Vorda\\\\k" + std::to_string(10000 + i) +
            "] 0\n\"InstallPath\"=\"D:\\\\P\\\\G (1)\"\n\"setup\"=\"D:\\\\P\\\\G (1)\\\\g.exe\"\n";
    machine.rawHive("user.reg", hive);
    GuardedRegistry registry;
    platform::ScopedSeamOverride<platform::RegistryApi> guard(platform::setRegistryApiForTest,
                                                              registry);
    WindowsPlorixGames plorix;
    // The peer calls the app-branch step alone, so the roaming list plays no part in the count.
    const ScanResult r = WindowsPlorixGamesTestPeer(plorix)._scanPlorixVordaApps();
    EXPECT_EQ(r.apps.size(), static_cast<std::size_t>(WindowsPlorixGames::kMaxVordaSubKeys));
    EXPECT_EQ(WindowsPlorixGames::kMaxVordaSubKeys, 1024);
    EXPECT_EQ(registry.opened, registry.closed);
    // At least the branch key and the 1024 sub-keys read were opened, and the equality above shows
    // each one was closed.
    EXPECT_GE(registry.opened, 1025);
}

// A sub-key of the app branch that will not open may be an installed game: the scan is not
// whole, and the sub-keys after it are still read.
TEST_F(PlorixScan, UnopenableAppSubKeyLeavesTheScanUnfinished) {
    layout.plorixGames();
    for (const bool refuse : {false, true}) {
        SCOPED_TRACE(refuse);
        // A new registry each round, so counts and refused names from the first round do not leak
        // into the second.
        GuardedRegistry registry;
        // Refusing sub-key a1 drops only its game 1234; 77 and 900 are still found, and finished
        // turns false.
        if (refuse) registry.refused << QStringLiteral("a1");
        platform::ScopedSeamOverride<platform::RegistryApi> guard(platform::setRegistryApiForTest,
                                                                  registry);
        const ScanResult r = scan();
        EXPECT_EQ(idsOf(r.apps), refuse ? (QStringList{QStringLiteral("77"), QStringLiteral("900")})
                                        : (QStringList{QStringLiteral("1234"), QStringLiteral("77"),
                                                       QStringLiteral("900")}));
        EXPECT_EQ(r.finished, !refuse);
        EXPECT_EQ(registry.opened, registry.closed);
    }
}

// Install folders of both ways are full paths that cannot lead elsewhere; any other is passed
// over even where it reaches the game, and the scan stays whole.
TEST_F(PlorixScan, InstallFoldersArePlainAbsolutePaths) {
    struct Case {
        const char* name;
        std::string folder;
        bool yielded;
    };
    const std::vector<Case> cases = {
        {"drive path", "D:\\P\\G (1)", true},
        {"parent segments", "D:\\P\\..\\P\\G (1)", false},
        {"down and up", "D:\\P\\x\\..\\G (1)", false},
        {"relative", "P\\G (1)", false},
        {"UNC", "\\\\server\\share\\G (1)", false},
    };
    layout.plorixInstalled();
    const std::string d = layout.driveD();
    writeNative(d + "/P/G (1)/G" + kUninstallUtf8 + ".exe", "MZ");
    writeNative(d + "/P/G (1)/g.exe", peExe());
    // D:\P\x exists, so the "down and up" folder really resolves to the game and is still refused.
    std::filesystem::create_directories(d + "/P/x");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The same folder is written to the app branch and to the listed key, so both ways judge
        // each case; a passing folder yields 1 and 2.
        layout.vordaApp("a1", c.folder, "D:\\P\\G (1)\\g.exe");
        machine.user("Software\\Listed", "InstallPath", MachineBuilder::sz(c.folder));
        writeNative(
            layout.roamingList(),
            ScannerMachine::listOf({ScannerMachine::listItem("Listed", "L", "g.exe", "2")}));
        const ScanResult r = scan();
        EXPECT_EQ(idsOf(r.apps), c.yielded ? (QStringList{QStringLiteral("1"), QStringLiteral("2")})
                                           : QStringList{});
        EXPECT_TRUE(r.finished);
    }
}

TEST_F(PlorixScan, AFailureEndsOnlyItsWay) {
    layout.plorixGames();
    FaultyFiles faulty;
    faulty.failListContaining = u"Foo (1234)";  // the uninstaller search of the first app
    platform::ScopedSeamOverride<platform::FilesApi> guard(platform::setFilesApiForTest, faulty);
    const ScanResult r = scan();
    // Only 900 from the roaming list remains: after the failure the app branch yields none of its
    // games, 77 included. The scan is unfinished and exactly one error is logged.
    EXPECT_EQ(idsOf(r.apps), QStringList{QStringLiteral("900")});
    EXPECT_FALSE(r.finished);
    EXPECT_EQ(log.messages(QStringLiteral("ERROR"), QStringLiteral("plorix"))
                  .filter(QStringLiteral("_scanPlorixVordaApps Error: "))
                  .size(),
              1);
}

}  // namespace
