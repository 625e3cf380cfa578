/*
 * Builds a sample Windows machine as a Wine-style prefix under a root that must be empty. It holds
 * drive folders, dosdevices links, registry hives in Wine's text format, and a host/ tree of Linux
 * facts: DMI, CPU and a connected monitor with its EDID. The launcher program is copied once per
 * platform client and the game program once per installed sample game, along with the metadata
 * each client keeps: Steam library files, Epic manifests and install list, and Plorix registry
 * keys. Each launcher copy gets a sample_launcher.txt that maps launch needles to game programs.
 * Failures end up as error text in the result, not as exceptions.
 */
#include "standins/backend/sample_machine.h"

#include <pwd.h>
#include <unistd.h>

#include <cctype>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <vector>

#include "standins/backend/sample_games.h"

namespace tavrel::standin {

namespace fs = std::filesystem;

namespace {

const char* const kSteamLauncher = "C:\\Program Files (x86)\\Steam\\steam.exe";
const char* const kEpicLauncher =
    "C:\\Program Files (x86)\\Epic Games\\Launcher\\Portal\\Binaries\\Win64\\EpicGamesLauncher.exe";
const char* const kPlorixLauncher = "C:\\Program Files\\Plorix\\Plorix.exe";

// The effective user's account name, else $USER, else "user"; it names the profile folder under
// drive_c/users.
std::string userName() {
    if (const passwd* pw = ::getpwuid(::geteuid()); pw && pw->pw_name && *pw->pw_name)
        return pw->pw_name;
    if (const char* user = std::getenv("USER"); user && *user) return user;
    return "user";
}

// Makes the parent folders first. A failed write throws, and makeSampleMachine turns that into its
// error text.
void writeFile(const fs::path& p, const std::string& text) {
    fs::create_directories(p.parent_path());
    std::ofstream out(p, std::ios::binary | std::ios::trunc);
    out << text;
    if (!out.flush()) throw std::runtime_error("cannot write " + p.string());
}

void copyProgram(const fs::path& from, const fs::path& to) {
    fs::create_directories(to.parent_path());
    fs::copy_file(from, to, fs::copy_options::overwrite_existing);
}

// Wine's registry text: names with backslash and quote escaped.
std::string escaped(const std::string& s) {
    std::string out;
    for (char c : s) {
        if (c == '\\' || c == '"') out += '\\';
        out += c;
    }
    return out;
}

// Collects one registry hive as lines of values per key and prints it as a Wine registry file.
// std::map prints the keys in sorted order, whatever order they were added in.
class Hive {
public:
    // An empty name stands for the key's default value and is printed as @; for example, text(k,
    // "", "v") adds @="v".
    void text(const std::string& key, const std::string& name, const std::string& value) {
        _keys[key].push_back((name.empty() ? "@" : "\"" + escaped(name) + "\"") + "=\"" +
                             escaped(value) + "\"");
    }
    // Creates the key with no values so that it still appears in the file.
    void key(const std::string& key) { (void)_keys[key]; }
    std::string file() const {
        std::string t =
            "WINE REGISTRY Version 2\n;; All keys relative to the hive\n\n#arch=win64\n";
        for (const auto& [k, lines] : _keys) {
            t += "\n[" + escaped(k) + "] 1765843200\n#time=1dc6e0f00000000\n";
            for (const auto& l : lines) t += l + "\n";
        }
        return t;
    }

private:
    std::map<std::string, std::vector<std::string>> _keys;
};

// Makes scheme URIs open `program` with the URI as its one argument; for steam the command is
// "C:\Program Files (x86)\Steam\steam.exe" "%1". The empty "URL Protocol" value marks the key as a
// URI scheme.
void registerScheme(Hive& hive, const std::string& scheme, const std::string& program) {
    const std::string key = "Software\\Classes\\" + scheme;
    hive.text(key, "", "URL:" + scheme + " protocol");
    hive.text(key, "URL Protocol", "");
    hive.text(key + "\\shell\\open\\command", "", "\"" + program + "\" \"%1\"");
}

// Everything before the last backslash; for kSteamLauncher that is C:\Program Files (x86)\Steam. A
// path with no backslash comes back whole.
std::string folderOf(const std::string& windowsPath) {
    return windowsPath.substr(0, windowsPath.rfind('\\'));
}

}  // namespace

// Maps a drive-letter path into the root, lower-casing the letter and turning backslashes into
// slashes: root /r and D:\SteamLibrary give /r/drive_d/SteamLibrary. Anything that does not start
// with a letter and a colon gives an empty string.
std::string nativeOnSampleMachine(const std::string& root, const std::string& windowsPath) {
    if (windowsPath.size() < 2 || windowsPath[1] != ':') return {};
    std::string rest = windowsPath.substr(2);
    for (char& c : rest)
        if (c == '\\') c = '/';
    const char drive = static_cast<char>(std::tolower(static_cast<unsigned char>(windowsPath[0])));
    return root + "/drive_" + std::string(1, drive) + rest;
}

// Builds the 128-byte EDID block written for the sample monitor under host/sys/class/drm.
std::string sampleMonitorEdid() {
    std::uint8_t e[128] = {0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x00};
    const char* maker = "KDL";
    // Packs three letters at five bits each, with A as 1. K=11, D=4 and L=12 give
    // (11<<10)|(4<<5)|12 = 0x2C8C, stored high byte first.
    const std::uint16_t id = static_cast<std::uint16_t>(
        ((maker[0] - 'A' + 1) << 10) | ((maker[1] - 'A' + 1) << 5) | (maker[2] - 'A' + 1));
    e[8] = static_cast<std::uint8_t>(id >> 8);
    e[9] = static_cast<std::uint8_t>(id & 0xFF);
    e[10] = 0x27;  // product code 0x3D27
    e[11] = 0x3D;
    e[12] = 0x01;  // serial number 1
    e[16] = 12;    // week
    e[17] = 2025 - 1990;
    e[18] = 1;  // EDID 1.4
    e[19] = 4;
    e[20] = 0xA5;  // digital, 8 bits per colour, DisplayPort
    e[21] = 60;    // 60 x 34 cm
    e[22] = 34;
    e[23] = 0x78;  // gamma 2.2
    e[24] = 0x3A;
    for (int i = 38; i < 54; ++i) e[i] = 0x01;  // no standard timings
    // Descriptor 1: 3840 x 2160 at 60 Hz (594 MHz pixel clock).
    const std::uint8_t timing[18] = {0x08, 0xE8, 0x00, 0x30, 0xF2, 0x70, 0x5A, 0x80, 0xB0,
                                     0x58, 0x8A, 0x00, 0x58, 0x54, 0x21, 0x00, 0x00, 0x1E};
    for (int i = 0; i < 18; ++i) e[54 + i] = timing[i];
    // Fills an 18-byte display descriptor starting at `at`: the tag goes at offset 3 and 13 text
    // bytes start at offset 5. The text is the value, then one 0x0A, then 0x20 padding. "Kindrel
    // 3D27" has 12 characters, so its byte 12 is 0x0A and nothing is padded; longer values are cut
    // at 13.
    const auto text = [&e](int at, std::uint8_t tag, const std::string& value) {
        e[at + 3] = tag;
        for (int i = 0; i < 13; ++i)
            e[at + 5 + i] = i < int(value.size())    ? std::uint8_t(value[i])
                            : i == int(value.size()) ? 0x0A
                                                     : 0x20;
    };
    text(72, 0xFC, "Kindrel 3D27");
    text(90, 0xFF, "KD27S0001");
    text(108, 0xFE, "stereo 3D");
    // The last byte makes all 128 bytes add up to a multiple of 256. A sum of 300 over the first
    // 127 bytes gives (256 - 44) % 256 = 212; the outer % 256 turns a sum already divisible by 256
    // into 0.
    int sum = 0;
    for (int i = 0; i < 127; ++i) sum += e[i];
    e[127] = static_cast<std::uint8_t>((256 - sum % 256) % 256);
    return std::string(reinterpret_cast<const char*>(e), 128);
}

SampleMachineResult makeSampleMachine(const std::string& rootText, const std::string& programsDir) {
    SampleMachineResult result;
    try {
        const fs::path root(rootText);
        std::error_code ec;
        // A missing root or an empty folder is accepted; a folder with anything in it is refused,
        // so nothing is overwritten.
        if (fs::exists(root, ec) && !fs::is_empty(root, ec)) {
            result.error = rootText + " is not empty";
            return result;
        }
        const fs::path game = fs::path(programsDir) / "sample_game.exe";
        const fs::path launcher = fs::path(programsDir) / "sample_launcher.exe";
        // Both programs must already exist; they are only copied here, never built.
        for (const fs::path& p : {game, launcher}) {
            if (!fs::is_regular_file(p, ec)) {
                result.error = "missing " + p.string() + " (built with mingw-w64)";
                return result;
            }
        }
        const auto native = [&](const std::string& windowsPath) {
            return fs::path(nativeOnSampleMachine(rootText, windowsPath));
        };

        // The layout of a machine, as the app makes one, plus drive D: and Wine's Z: (the
        // Linux root), so programs that run in another Wine prefix are found on it too.
        const std::string user = userName();
        const fs::path profile = root / "drive_c" / "users" / user;
        for (const fs::path& dir :
             {profile / "AppData" / "Roaming", profile / "AppData" / "Local",
              profile / "AppData" / "LocalLow", profile / "AppData" / "Local" / "Temp",
              profile / "Documents", root / "drive_c" / "ProgramData",
              root / "drive_c" / "users" / "Public", root / "drive_c" / "windows" / "system32",
              root / "drive_d", root / "dosdevices", root / "certs"})
            fs::create_directories(dir);
        // Relative targets keep c: and d: pointing into this root even if the root is moved; z:
        // points at the Linux root.
        fs::create_directory_symlink("../drive_c", root / "dosdevices" / "c:");
        fs::create_directory_symlink("../drive_d", root / "dosdevices" / "d:");
        fs::create_directory_symlink("/", root / "dosdevices" / "z:");

        Hive system, currentUser;
        // Windows and the PC.
        const std::string nt = "Software\\Microsoft\\Windows NT\\CurrentVersion";
        system.text(nt, "ProductName", "Windows 10 Pro");
        system.text(nt, "DisplayVersion", "23H2");
        system.text(nt, "CurrentBuildNumber", "22631");
        system.text(nt, "CurrentBuild", "22631");
        system.text("Software\\Ostrel", "MACHINE_MCU_UUID", "MCU-SAMPLE-0001");
        const std::string bios = "Hardware\\Description\\System\\BIOS";
        system.text(bios, "SystemManufacturer", "Kindrel");
        system.text(bios, "SystemProductName", "Kindrel Stereo PC");
        system.text(bios, "BaseBoardManufacturer", "Kindrel");
        system.text(bios, "BaseBoardProduct", "KD-B1");
        system.text(bios, "BIOSVendor", "Kindrel");
        system.text(bios, "BIOSVersion", "1.0");

        // Linux facts: read from host/ in place of the running system.
        const fs::path host = root / "host";
        const fs::path dmi = host / "sys/class/dmi/id";
        writeFile(dmi / "sys_vendor", "Kindrel\n");
        writeFile(dmi / "product_name", "Kindrel Stereo PC\n");
        writeFile(dmi / "board_serial", "KDB1-000123\n");
        writeFile(dmi / "board_vendor", "Kindrel\n");
        writeFile(dmi / "board_name", "KD-B1\n");
        writeFile(host / "proc/cpuinfo",
                  "processor\t: 0\nvendor_id\t: GenuineIntel\nmodel name\t: Sample 8-core "
                  "processor @ 3.60GHz\ncpu MHz\t\t: 3600.000\ncpu cores\t: 8\n\n");
        const fs::path connector = host / "sys/class/drm/card0-DP-1";
        writeFile(connector / "status", "connected\n");
        writeFile(connector / "edid", sampleMonitorEdid());
        writeFile(host / "sys/class/drm/card0/device/vendor", "0x10de\n");
        writeFile(host / "sys/class/drm/card0/device/device", "0x2684\n");

        // The launchers: one sample launcher program per client, each with its games.
        std::map<std::string, std::string> lists;  // launcher -> its list
        // On its first use, a launcher's list starts with a self line naming that launcher's
        // Windows path; later lines are a needle, a tab and a game program.
        const auto listFor = [&lists](const char* launcherPath) -> std::string& {
            std::string& l = lists[launcherPath];
            if (l.empty()) l = std::string("self\t") + launcherPath + "\n";
            return l;
        };
        // Every launcher gets its program copy and its list here, even one with no installed game.
        for (const char* l : {kSteamLauncher, kEpicLauncher, kPlorixLauncher}) {
            copyProgram(launcher, native(l));
            (void)listFor(l);
        }
        registerScheme(system, "steam", kSteamLauncher);
        registerScheme(system, "com.epicgames.launcher", kEpicLauncher);
        registerScheme(system, "plorix", kPlorixLauncher);

        // Steam: its folder on C: with an empty library, the game in a second library on D:.
        currentUser.text("Software\\Valve\\Steam", "SteamExe",
                         "c:/program files (x86)/steam/steam.exe");
        currentUser.text("Software\\Valve\\Steam", "SteamPath", "c:/program files (x86)/steam");
        std::string steamApps;
        const fs::path steamRoot = native("C:\\Program Files (x86)\\Steam");
        fs::create_directories(steamRoot / "steamapps" / "common");
        const fs::path library = native("D:\\SteamLibrary");

        // Epic: the launcher's install list and one manifest per game.
        std::string epicList;
        // Plorix: the client's key; the game by the app's own game list.
        currentUser.text("Software\\Microsoft\\Windows\\CurrentVersion\\App Paths\\Plorix.exe", "",
                         kPlorixLauncher);
        int manifestNumber = 0;
        // Only installed games get a program copy and a launcher entry, each listed by the
        // launcher of its own platform.
        for (const SampleGame& g : sampleGames()) {
            if (!g.installed) continue;
            const std::string exe = g.installFolder + "\\" + g.exeName;
            copyProgram(game, native(exe));
            switch (g.platform) {
            case SamplePlatform::steam: {
                // Each Steam game adds one app line with its id and a size of 52428800 bytes (50
                // MiB). These lines are later spliced into the D: library of libraryfolders.vdf.
                steamApps += "\t\t\t\"" + g.platformId + "\"\t\t\"52428800\"\n";
                // The last folder of the install path, such as "Skyward Drift" for the sample
                // Steam game. The manifest goes into the D: library, where that folder lies.
                const std::string installdir =
                    g.installFolder.substr(g.installFolder.rfind('\\') + 1);
                writeFile(library / "steamapps" / ("appmanifest_" + g.platformId + ".acf"),
                          "\"AppState\"\n{\n\t\"appid\"\t\t\"" + g.platformId +
                              "\"\n\t\"Universe\"\t\t\"1\"\n\t\"name\"\t\t\"" + g.name +
                              "\"\n\t\"StateFlags\"\t\t\"4\"\n\t\"installdir\"\t\t\"" + installdir +
                              "\"\n\t\"SizeOnDisk\"\t\t\"52428800\"\n}\n");
                listFor(kSteamLauncher) += launchNeedle(g) + "\t" + exe + "\n";
                break;
            }
            case SamplePlatform::epic: {
                // Entries are joined by commas to form the InstallationList array, and
                // manifestNumber numbers the .item files 1, 2, ... in table order.
                if (!epicList.empty()) epicList += ",";
                epicList += "{\"InstallLocation\":\"" + escaped(g.installFolder) +
                            "\",\"NamespaceId\":\"" + g.epicNamespace + "\",\"ItemId\":\"" +
                            g.epicItem + "\",\"ArtifactId\":\"" + g.platformId +
                            "\",\"AppVersion\":\"1.0.0\",\"AppName\":\"" + g.platformId + "\"}";
                writeFile(native("C:\\ProgramData\\Epic\\EpicGamesLauncher\\Data\\Manifests") /
                              (std::to_string(++manifestNumber) + "_" + g.platformId + ".item"),
                          "{\"FormatVersion\":0,\"AppName\":\"" + g.platformId +
                              "\",\"DisplayName\":\"" + g.name + "\",\"InstallLocation\":\"" +
                              escaped(g.installFolder) + "\",\"LaunchExecutable\":\"" + g.exeName +
                              "\",\"CatalogNamespace\":\"" + g.epicNamespace +
                              "\",\"CatalogItemId\":\"" + g.epicItem + "\"}");
                listFor(kEpicLauncher) += launchNeedle(g) + "\t" + exe + "\n";
                break;
            }
            case SamplePlatform::plorix:
                currentUser.text("Software\\Plorix Games\\" + g.name, "InstallPath",
                                 g.installFolder);
                listFor(kPlorixLauncher) += launchNeedle(g) + "\t" + exe + "\n";
                break;
            }
        }
        // Written after the loop so that library 1 holds every Steam app line. Backslashes in the
        // paths are doubled as VDF text needs, and library 0 keeps an empty app list.
        writeFile(steamRoot / "steamapps" / "libraryfolders.vdf",
                  "\"libraryfolders\"\n{\n\t\"contentstatsid\"\t\t\"-4811538862418371044\"\n"
                  "\t\"0\"\n\t{\n\t\t\"path\"\t\t\"C:\\\\Program Files (x86)\\\\Steam\"\n"
                  "\t\t\"label\"\t\t\"\"\n\t\t\"apps\"\n\t\t{\n\t\t}\n\t}\n"
                  "\t\"1\"\n\t{\n\t\t\"path\"\t\t\"D:\\\\SteamLibrary\"\n\t\t\"label\"\t\t\"\"\n"
                  "\t\t\"apps\"\n\t\t{\n" +
                      steamApps + "\t\t}\n\t}\n}\n");
        currentUser.key("Software\\Epic Games\\EpicGamesLauncher");
        currentUser.text("Software\\Epic Games\\EOS", "ModSdkCommand", kEpicLauncher);
        writeFile(native("C:\\ProgramData\\Epic\\UnrealEngineLauncher\\LauncherInstalled.dat"),
                  "{\"InstallationList\":[" + epicList + "]}");
        // Each list goes next to its launcher's copy, for example C:\Program
        // Files\Plorix\sample_launcher.txt.
        for (const auto& [path, list] : lists)
            writeFile(native(folderOf(path)) / "sample_launcher.txt", list);

        // The hives are written only after every key and value has been added.
        writeFile(root / "system.reg", system.file());
        writeFile(root / "user.reg", currentUser.file());
        writeFile(root / "README.txt",
                  "The sample machine of scripts/run: a Steam, an Epic Games and a Plorix game "
                  "(sample Windows programs run through Wine), the launchers' URI schemes, a 3D "
                  "monitor. Remake it with: scripts/run --new-sample-machine\n");
        result.ok = true;
    } catch (const std::exception& e) {
        result.error = e.what();
    }
    return result;
}

}  // namespace tavrel::standin
