// The game monitor's install folders, read from each launcher's files on a small machine.
#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>

#include "platform/path/utf_text.h"
#include "standins/ravost/game_folders.h"
#include "support/machine_fixture.h"

namespace tavrel::test {
namespace {

using platform::utf::toUtf8;

// The machine for every copy of the platform layer in this process, the plug-in's included.
class MachineEnvironment {
public:
    explicit MachineEnvironment(const std::string& root) {
        if (const char* old = std::getenv("TAVREL_MACHINE")) _old = old;
        ::setenv("TAVREL_MACHINE", root.c_str(), 1);
    }
    ~MachineEnvironment() {
        if (_old)
            ::setenv("TAVREL_MACHINE", _old->c_str(), 1);
        else
            ::unsetenv("TAVREL_MACHINE");
    }

private:
    std::optional<std::string> _old;
};

// Writes a minimal appmanifest_<id>.acf holding appid, name and installdir. The dir text goes in
// unescaped, so an argument written "..\\\\.." in C++ reaches the file as two backslashes between
// the dots.
void manifest(const std::string& steamapps, const std::string& id, const std::string& dir) {
    writeNative(steamapps + "/appmanifest_" + id + ".acf",
                "\"AppState\"\n{\n\t\"appid\"\t\t\"" + id +
                    "\"\n\t\"name\"\t\t\"G\"\n\t\"installdir\"\t\t\"" + dir + "\"\n}\n");
}

// One machine carries data for three launchers, and each row of the table below is resolved
// against it.
TEST(RavostFolders, EachLauncherNamesItsGamesFolder) {
    MachineBuilder m;
    // Declared after m, so it is destroyed first and restores or unsets the variable before the
    // machine's folders go.
    MachineEnvironment env(m.root());
    // c and d are the native roots that stand for drives C: and D: inside the built machine.
    const std::string c = m.driveC(), d = m.drive('d');

    // Steam: today's library list, a library on D:, manifests in both.
    m.user("Software\\Valve\\Steam", "SteamPath",
           MachineBuilder::sz("c:/program files (x86)/steam"));
    const std::string steam = c + "/program files (x86)/steam";
    // Library list entry 0 is the Steam folder itself and entry 1 is D:\Lib. Backslashes are
    // doubled, as the file format escapes them.
    writeNative(steam + "/steamapps/libraryfolders.vdf",
                "\"libraryfolders\"\n{\n\t\"contentstatsid\"\t\t\"-1234\"\n"
                "\t\"0\"\n\t{\n\t\t\"path\"\t\t\"c:\\\\program files (x86)\\\\steam\"\n\t}\n"
                "\t\"1\"\n\t{\n\t\t\"path\"\t\t\"D:\\\\Lib\"\n\t}\n}\n");
    // Home Game is in the C: library and its folder exists, so steam_10 is expected to resolve to
    // that library's common folder.
    manifest(steam + "/steamapps", "10", "Home Game");
    m.folder("program files (x86)/steam/steamapps/common/Home Game");
    // Arena is in the D: library, and the exe written beneath it makes its folder exist.
    manifest(d + "/Lib/steamapps", "570", "Arena");
    writeNative(d + "/Lib/steamapps/common/Arena/arena.exe", "MZ");
    // steam_9's installdir climbs two levels out of the library, and the row for it expects
    // nothing.
    manifest(d + "/Lib/steamapps", "9", "..\\\\..");
    // steam_11 has a manifest but no folder, and the row for it expects nothing.
    manifest(d + "/Lib/steamapps", "11", "Gone");

    // Epic Games: the installation list names the app, its manifest the folder.
    const std::string epic = c + "/ProgramData/Epic";
    // ArtifactId supplies the key (epic_art1), and AppName links each entry to the manifest that
    // holds its InstallLocation.
    writeNative(epic + "/UnrealEngineLauncher/LauncherInstalled.dat",
                "{\"InstallationList\":[{\"ArtifactId\":\"art1\",\"AppName\":\"App1\"},"
                "{\"ArtifactId\":\"art2\",\"AppName\":\"App2\"}]}");
    writeNative(epic + "/EpicGamesLauncher/Data/Manifests/a.item",
                "{\"AppName\":\"App1\",\"InstallLocation\":\"C:\\\\Games\\\\E1\"}");
    // App2's location reaches the existing C:\Games\E1 through a parent segment, yet epic_art2 is
    // expected to give nothing.
    writeNative(epic + "/EpicGamesLauncher/Data/Manifests/b.item",
                "{\"AppName\":\"App2\",\"InstallLocation\":\"C:\\\\Games\\\\..\\\\Games\\\\E1\"}");
    // A manifest of 100000 opening brackets and no close. The rows still expect epic_art1 to
    // resolve beside it.
    writeNative(epic + "/EpicGamesLauncher/Data/Manifests/c.item", std::string(100000, '['));
    m.folder("Games/E1");

    // Plorix: the client's branch, a roaming list and the application's asset list.
    m.user("Software\\Vorda\\a1", "InstallPath", MachineBuilder::sz("D:\\P\\Foo (1234)"));
    m.user("Software\\Vorda\\a2", "InstallPath", MachineBuilder::sz("D:\\P\\..\\P\\Bar (55)"));
    std::filesystem::create_directories(d + "/P/Foo (1234)");
    std::filesystem::create_directories(d + "/P/Bar (55)");
    // Ember keeps its folder under InstallPath, while Other keeps it under the value named
    // "Where". The roaming list names "Where" in reg_location for game 901.
    m.user("Software\\Plorix Games\\Ember", "InstallPath", MachineBuilder::sz("C:\\Games\\Ember"));
    m.user("Software\\Plorix Games\\Other", "Where", MachineBuilder::sz("C:\\Games\\Other"));
    m.folder("Games/Ember").folder("Games/Other");
    writeNative(m.profile() + "/AppData/Roaming/pelm/3D Vantoria/plorix_list.json",
                "{\"data_version\":1,\"update_time\":\"\",\"data\":[{\"reg_install\":\"Plorix "
                "Games\\\\Other\",\"reg_location\":\"Where\",\"game_id\":\"901\"}]}");
    // The asset list lies outside the profile and reaches the lookup only through
    // sources.plorixAssetLists. Its empty reg_location is expected to still find Ember's
    // InstallPath.
    const std::string asset = m.root() + "/assets/plorix_list.json";
    writeNative(asset,
                "{\"data_version\":1,\"update_time\":\"\",\"data\":[{\"reg_install\":\"Plorix "
                "Games\\\\Ember\",\"reg_location\":\"\",\"game_id\":\"900\"}]}");
    ravost::FolderSources sources;
    sources.plorixAssetLists = {asset};

    // Each row holds the platform number passed through, the key, and the expected folder. Keys
    // with no data behind them (steam_1, steam_5..7, epic_art3, plorix_902, unknown_1) all expect
    // nothing.
    const struct {
        std::int64_t platform;
        const char* key;
        std::optional<std::u16string> folder;
    } rows[] = {
        {1, "steam_570", u"D:\\Lib\\steamapps\\common\\Arena"},
        {1, "steam_10", u"c:\\program files (x86)\\steam\\steamapps\\common\\Home Game"},
        {1, "steam_9", std::nullopt},   // an installdir leading out of the library
        {1, "steam_11", std::nullopt},  // its folder is gone
        {1, "steam_1", std::nullopt},   // no manifest
        {1, "steam_5..7", std::nullopt},
        {3, "epic_art1", u"C:\\Games\\E1"},
        {3, "epic_art2", std::nullopt},  // a location with parent segments
        {3, "epic_art3", std::nullopt},
        {2, "plorix_1234", u"D:\\P\\Foo (1234)"},
        {2, "plorix_55", std::nullopt},  // a branch folder with parent segments
        {2, "plorix_901", u"C:\\Games\\Other"},
        {2, "plorix_900", u"C:\\Games\\Ember"},
        {2, "plorix_902", std::nullopt},
        {0, "unknown_1", std::nullopt},
    };
    // Both sides are turned into UTF-8 text, with "(none)" for an empty result, so a mismatch
    // prints readably under the row's key.
    for (const auto& row : rows) {
        SCOPED_TRACE(row.key);
        const auto found = ravost::findInstallFolder(row.platform, row.key, sources);
        EXPECT_EQ(found ? toUtf8(*found) : "(none)", row.folder ? toUtf8(*row.folder) : "(none)");
    }
}

}  // namespace
}  // namespace tavrel::test
