/*
 * Builds a small machine on MachineBuilder with three launchers' registry keys, manifests and game
 * files laid out as each scanner reads them, plus helpers to print and look up scanned records.
 * Each launcher has an Installed() step that writes its registry presence and a Games() step that
 * calls it, then adds a fixed set of games including entries with missing, malformed or unusual
 * fields. Builders return *this so calls chain. driveD() asks for drive d once and caches its path
 * in _d, which steamGames and plorixGames share.
 */
#pragma once

// A small Wine-style machine with the three launchers installed and a few games of each,
// laid out on MachineBuilder, plus helpers to read what the scanners yield.

#include <QString>
#include <QStringList>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "manager/local_apps/windows_apps_interface.h"
#include "platform/linux/machine.h"
#include "support/machine_fixture.h"
#include "support/pe_builder_fixture.h"
#include "utils/windows_api.h"

namespace tavrel::test {

// std::string holds arbitrary bytes, NULs included, so the sample executable's bytes can be
// written unchanged as file content.
inline std::string peExe() {
    const Bytes b = sampleExe();
    return std::string(b.begin(), b.end());
}

// "卸载" in UTF-8, for file names written natively.
inline const std::string kUninstallUtf8 = "\xE5\x8D\xB8\xE8\xBD\xBD";

class ScannerMachine {
public:
    explicit ScannerMachine(MachineBuilder& builder) : m(builder) {}

    // ---- Steam ------------------------------------------------------------------------
    std::string steamRoot() const { return m.driveC() + "/program files (x86)/steam"; }
    // The drive is requested only on first use, so every later call returns the same cached path.
    std::string driveD() {
        if (_d.empty()) _d = m.drive('d');
        return _d;
    }

    // steam.exe holds only "MZ", and the registry values use forward-slash paths.
    ScannerMachine& steamInstalled() {
        m.file("program files (x86)/steam/steam.exe", "MZ");
        m.user("Software\\Valve\\Steam", "SteamExe",
               MachineBuilder::sz("c:/program files (x86)/steam/steam.exe"));
        m.user("Software\\Valve\\Steam", "SteamPath",
               MachineBuilder::sz("c:/program files (x86)/steam"));
        return *this;
    }
    ScannerMachine& libraryList(const std::string& vdf) {
        writeNative(steamRoot() + "/steamapps/libraryfolders.vdf", vdf);
        return *this;
    }
    // A manifest in a library's steamapps ("c" or "d" library), with its install folder
    // made unless `makeFolder` is false.
    ScannerMachine& manifest(const std::string& libNative, const std::string& file,
                             const std::string& appid, const std::string& name,
                             const std::string& installdir, bool makeFolder = true) {
        // Quoted key-value text. The appid and name lines are left out when empty, so manifests
        // can lack them.
        std::string text = "\"AppState\"\n{\n";
        if (!appid.empty()) text += "\t\"appid\"\t\t\"" + appid + "\"\n";
        text += "\t\"Universe\"\t\t\"1\"\n";
        if (!name.empty()) text += "\t\"name\"\t\t\"" + name + "\"\n";
        text += "\t\"StateFlags\"\t\t\"4\"\n\t\"installdir\"\t\t\"" + installdir + "\"\n}\n";
        writeNative(libNative + "/steamapps/" + file, text);
        // With makeFolder false the manifest names an install folder that does not exist.
        if (makeFolder)
            std::filesystem::create_directories(libNative + "/steamapps/common/" + installdir);
        return *this;
    }

    // The realistic library list: "0" the Steam folder, "1" on D:, "2" an empty library,
    // and unless `withBroken` is false "3" a missing folder, "4" a folder without steamapps.
    static std::string realisticVdf(bool withBroken = true) {
        // Backslashes are doubled twice: the C++ literal "\\\\" becomes "\\" in the file, which is
        // the file's own escape for one backslash.
        return "\"libraryfolders\"\n{\n"
               "\t\"contentstatsid\"\t\t\"-1234567890123\"\n"
               "\t\"0\"\n\t{\n"
               "\t\t\"path\"\t\t\"c:\\\\program files (x86)\\\\steam\"\n"
               "\t\t\"label\"\t\t\"\"\n"
               "\t\t\"contentid\"\t\t\"8123456789\"\n"
               "\t\t\"totalsize\"\t\t\"0\"\n"
               "\t\t\"apps\"\n\t\t{\n\t\t\t\"570\"\t\t\"123\"\n\t\t\t\"228980\"\t\t\"9\"\n\t\t}\n"
               "\t}\n"
               "\t\"1\"\n\t{\n"
               "\t\t\"path\"\t\t\"D:\\\\SteamLibrary\"\n"
               "\t\t\"label\"\t\t\"games\"\n"
               "\t\t\"apps\"\n\t\t{\n\t\t\t\"10\"\t\t\"1\"\n\t\t}\n"
               "\t}\n"
               "\t\"2\"\n\t{\n\t\t\"path\"\t\t\"D:\\\\EmptyLibrary\"\n\t\t\"apps\"\n\t\t{\n\t\t}"
               "\n\t}\n" +
               std::string(withBroken ? "\t\"3\"\n\t{\n\t\t\"path\"\t\t\"E:\\\\Unplugged\"\n\t}\n"
                                        "\t\"4\"\n\t{\n\t\t\"path\"\t\t\"D:\\\\NoSteamapps\"\n\t}\n"
                                      : "") +
               "}\n";
    }

    // Library 0 holds a manifest without its folder (111), an upper-case .ACF, a non-manifest
    // file, the numeric name 1942, installdir 007, a non-numeric appid 57&x and three cache images
    // for 570. D: holds game 10, an EmptyLibrary with an empty steamapps and a NoSteamapps folder.
    // E:\Unplugged is never created.
    ScannerMachine& steamGames() {
        steamInstalled();
        libraryList(realisticVdf());
        const std::string c = steamRoot();
        manifest(c, "appmanifest_570.acf", "570", "Arena", "arena beta");
        manifest(c, "appmanifest_228980.acf", "228980", "Redist", "Redist");
        manifest(c, "appmanifest_111.acf", "111", "Uninstalled", "gone", false);
        manifest(c, "appmanifest_5.ACF", "5", "Capitals", "caps");
        writeNative(c + "/steamapps/notes.txt", "not a manifest");
        manifest(c, "appmanifest_1942.acf", "1942", "1942", "1942");
        manifest(c, "appmanifest_700.acf", "700", "Agent", "007");
        manifest(c, "appmanifest_57x.acf", "57&x", "Odd", "odd");
        const std::string cache = c + "/appcache/librarycache/";
        writeNative(cache + "570_library_600x900_schinese.jpg", "j");
        writeNative(cache + "570_icon.jpg", "j");
        writeNative(cache + "570_library_header.jpg", "j");
        const std::string d = driveD();
        manifest(d + "/SteamLibrary", "appmanifest_10.acf", "10", "Drive Game", "drive game");
        std::filesystem::create_directories(d + "/EmptyLibrary/steamapps");
        std::filesystem::create_directories(d + "/NoSteamapps");
        return *this;
    }

    // ---- Epic Games -------------------------------------------------------------------
    std::string programData() const { return m.driveC() + "/ProgramData"; }
    std::string manifests() const {
        return programData() + "/Epic/EpicGamesLauncher/Data/Manifests";
    }
    std::string installedDat() const {
        return programData() + "/Epic/UnrealEngineLauncher/LauncherInstalled.dat";
    }

    ScannerMachine& epicInstalled() {
        m.userKey("Software\\Epic Games\\EpicGamesLauncher");
        m.file("Epic/EOS/EOSModSdk.exe", "MZ");
        m.user("Software\\Epic Games\\EOS", "ModSdkCommand",
               MachineBuilder::sz("C:\\Epic\\EOS\\EOSModSdk.exe"));
        return *this;
    }
    static std::string entry(const std::string& ns, const std::string& item,
                             const std::string& artifact, const std::string& appName,
                             const std::string& version = "1.0") {
        // Values are inserted without escaping, so callers pass strings that need none.
        return "{\"NamespaceId\":\"" + ns + "\",\"ItemId\":\"" + item + "\",\"ArtifactId\":\"" +
               artifact + "\",\"AppName\":\"" + appName + "\",\"AppVersion\":\"" + version + "\"}";
    }
    ScannerMachine& installList(const std::vector<std::string>& entries) {
        std::string text = "{\"InstallationList\":[";
        // A comma goes before every entry except the first.
        for (std::size_t i = 0; i < entries.size(); ++i) text += (i ? "," : "") + entries[i];
        writeNative(installedDat(), text + "]}");
        return *this;
    }
    // A manifest file; `location` is a Windows path, `json` escaping done here.
    ScannerMachine& epicManifest(const std::string& file, const std::string& appName,
                                 const std::string& location, const std::string& exe,
                                 const std::string& displayName) {
        // location, exe and displayName pass through esc, but appName does not.
        writeNative(manifests() + "/" + file,
                    "{\"AppName\":\"" + appName + "\",\"InstallLocation\":\"" + esc(location) +
                        "\",\"LaunchExecutable\":\"" + esc(exe) + "\",\"DisplayName\":\"" +
                        esc(displayName) + "\"}");
        return *this;
    }
    // Escapes only the backslash and the double quote; for example C:\Games\What becomes
    // C:\\Games\\What. Other characters pass through unchanged.
    static std::string esc(const std::string& s) {
        std::string o;
        for (char c : s)
            o += c == '\\'  ? std::string("\\\\")
                 : c == '"' ? std::string("\\\"")
                            : std::string(1, c);
        return o;
    }

    ScannerMachine& epicGames() {
        epicInstalled();
        // The list includes What with an empty version, Twin twice with different artifacts, Gone,
        // and a second What under another namespace with the item id it/x.
        installList({entry("nsA", "itA", "artA", "What", ""), entry("nsB", "itB", "artB", "Dark"),
                     entry("nsE", "itE", "artE", "Evil"), entry("nsT", "itT", "artT1", "Twin"),
                     entry("nsT", "itT", "artT2", "Twin"), entry("nsG", "itG", "artG", "Gone"),
                     entry("ns", "it/x", "artX", "What")});
        // Next to the real manifests the folder holds an empty file, a subfolder and text that is
        // not valid JSON.
        writeNative(manifests() + "/0_empty.item", "");
        std::filesystem::create_directories(manifests() + "/Pending");
        writeNative(manifests() + "/1_corrupt.item", "{not json");
        epicManifest("2_what.item", "What", "C:\\Games\\What", "Bin\\GAME.EXE", "What?");
        epicManifest("3_dark.item", "Dark", "C:\\Games\\Dark", "dark.exe", "Dark: Reborn");
        // The display name holds parent-directory steps.
        epicManifest("4_evil.item", "Evil", "C:\\Games\\Evil", "evil.exe", "..\\..\\evil");
        epicManifest("5_twin.item", "Twin", "C:\\Games\\Twin", "twin.exe", "Twin");
        epicManifest("6_gone.item", "Gone", "C:\\Games\\Gone", "gone.exe", "Gone");
        // What's executable has an upper-case name under Bin, Dark's is not a PE file, and Gone
        // has no executable at all.
        m.file("Games/What/Bin/GAME.EXE", peExe());
        m.file("Games/Dark/dark.exe", "not a PE file");
        m.file("Games/Evil/evil.exe", peExe());
        m.file("Games/Twin/twin.exe", peExe());
        return *this;
    }

    // ---- Plorix -----------------------------------------------------------------------
    ScannerMachine& plorixInstalled() {
        // The launcher's presence is only this App Paths key.
        m.userKey("Software\\Microsoft\\Windows\\CurrentVersion\\App Paths\\Plorix.exe");
        return *this;
    }
    ScannerMachine& vordaApp(const std::string& sub, const std::string& installPath,
                             const std::string& setup = "", const std::string& setup64 = "") {
        const std::string key = "Software\\Vorda\\" + sub;
        m.user(key, "InstallPath", MachineBuilder::sz(installPath));
        if (!setup.empty()) m.user(key, "setup", MachineBuilder::sz(setup));
        if (!setup64.empty()) m.user(key, "setup_x64", MachineBuilder::sz(setup64));
        return *this;
    }
    std::string roamingList() const {
        return m.profile() + "/AppData/Roaming/pelm/3D Vantoria/plorix_list.json";
    }
    // Only reg_install and file_signatures are escaped; reg_uninstall is always empty.
    static std::string listItem(const std::string& regInstall, const std::string& zolk,
                                const std::string& sig, const std::string& gameId,
                                bool useSig = true, const std::string& regSetup = "",
                                const std::string& regLocation = "") {
        return "{\"reg_install\":\"" + esc(regInstall) + "\",\"reg_setup\":\"" + regSetup +
               "\",\"reg_location\":\"" + regLocation + "\",\"zolk_name\":\"" + zolk +
               "\",\"file_signatures\":\"" + esc(sig) + "\",\"game_id\":\"" + gameId +
               "\",\"reg_uninstall\":\"\",\"use_signatures\":" + (useSig ? "true" : "false") + "}";
    }
    static std::string listOf(const std::vector<std::string>& items) {
        // Wraps the items in a header holding data_version 2.9 and an update_time.
        std::string t = "{\"data_version\":2.9,\"update_time\":\"t\",\"data\":[";
        for (std::size_t i = 0; i < items.size(); ++i) t += (i ? "," : "") + items[i];
        return t + "]}";
    }

    ScannerMachine& plorixGames() {
        plorixInstalled();
        const std::string d = driveD();
        // "Foo卸载.exe" in "D:\Plorix\Foo (1234)".
        writeNative(d + "/Plorix/Foo (1234)/Foo" + kUninstallUtf8 + ".exe", "MZ");
        writeNative(d + "/Plorix/Foo (1234)/foo.exe", peExe());
        vordaApp("a1", "D:\\Plorix\\Foo (1234)", "D:\\Plorix\\Foo (1234)\\foo.exe");
        // No uninstaller.
        writeNative(d + "/Plorix/Bar (55)/bar.exe", peExe());
        vordaApp("a2", "D:\\Plorix\\Bar (55)", "D:\\Plorix\\Bar (55)\\bar.exe");
        // No parentheses.
        writeNative(d + "/Plorix/Baz/Baz" + kUninstallUtf8 + ".exe", "MZ");
        writeNative(d + "/Plorix/Baz/baz.exe", peExe());
        vordaApp("a3", "D:\\Plorix\\Baz", "D:\\Plorix\\Baz\\baz.exe");
        // setup missing, setup_x64 present.
        writeNative(d + "/Plorix/Qux (77)/Qux" + kUninstallUtf8 + ".exe", "MZ");
        writeNative(d + "/Plorix/Qux (77)/qux64.exe", peExe());
        // setup names a file that does not exist, while setup_x64 names an existing PE file.
        vordaApp("a4", "D:\\Plorix\\Qux (77)", "D:\\Plorix\\Qux (77)\\setup.exe",
                 "D:\\Plorix\\Qux (77)\\qux64.exe");
        // The game list's games.
        m.user("Software\\Plorix Games\\Ember", "InstallPath",
               MachineBuilder::sz("C:\\Games\\Ember"));
        m.file("Games/Ember/bin/ember.exe", peExe());
        m.user("Software\\Plorix Games\\Escape", "InstallPath",
               MachineBuilder::sz("C:\\Games\\Escape"));
        m.file("Games/Escape/bin/ok.exe", peExe());
        // A PE file at the root of C:, where the two signatures that leave the install folder,
        // ..\..\x.exe and C:\x.exe, both point.
        m.file("x.exe", peExe());
        // Ember's first entry is valid and its second has an empty game_id; the Escape entries
        // point outside the folder, and Missing has no registry key.
        writeNative(roamingList(),
                    listOf({listItem("Plorix Games\\Ember", "Ember", "bin\\ember.exe", "900"),
                            listItem("Plorix Games\\Ember", "NoId", "bin\\ember.exe", ""),
                            listItem("Plorix Games\\Escape", "Up", "..\\..\\x.exe", "901"),
                            listItem("Plorix Games\\Escape", "Drive", "C:\\x.exe", "902"),
                            listItem("Plorix Games\\Missing", "Missing", "m.exe", "903")}));
        return *this;
    }

    // A reference to the caller's builder, which must outlive this object.
    MachineBuilder& m;

private:
    std::string _d;
};

// The records' fields as one text each, for exact comparisons.
inline QString describe(const LocalApp& a) {
    // An absent value prints as "-" while an empty one prints as nothing, so the two stay
    // distinguishable.
    auto o = [](const std::optional<QString>& v) { return v ? *v : QStringLiteral("-"); };
    // Gives "id | name | version | installPath | launchCmd | exeBaseName".
    return a.appId + QStringLiteral(" | ") + a.appName + QStringLiteral(" | ") + a.version +
           QStringLiteral(" | ") + o(a.installPath) + QStringLiteral(" | ") + o(a.launchCmd) +
           QStringLiteral(" | ") + o(a.exeBaseName);
}

inline QStringList idsOf(const std::vector<LocalAppPtr>& apps) {
    QStringList out;
    for (const auto& a : apps) out << a->appId;
    return out;
}

// Returns the first record with this appId, or nullptr. The pointer stays valid only while apps
// holds the shared record.
inline const LocalApp* findApp(const std::vector<LocalAppPtr>& apps, const QString& id) {
    for (const auto& a : apps)
        if (a->appId == id) return a.get();
    return nullptr;
}

}  // namespace tavrel::test
