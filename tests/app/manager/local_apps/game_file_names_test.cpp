/*
 * Tests the name and path checks in game_names that guard game files. Names are sanitised into
 * Windows file names, icon files and relative paths are kept inside their folder, and install
 * folder text is classed as one folder name or a plain absolute path. Ids and store slugs are
 * checked, executable base names are taken from paths and commands, and paths are compared the way
 * Windows compares them. Each test is table-driven and prints the failing input.
 */
#include "manager/local_apps/game_file_names.h"

#include <gtest/gtest.h>

using namespace tavrel;

namespace {

// Forbidden and control characters become '_' and trailing dots and spaces are dropped, e.g.
// "Trailing. . " becomes "Trailing". A name left empty or made only of dots becomes "_". Device
// names get a leading '_' even with an extension, while COM10 and Console pass unchanged.
TEST(GameFileNames, SanitisedNamesAreSafeWindowsFileNames) {
    const std::vector<std::pair<QString, QString>> cases = {
        {QStringLiteral("Arena"), QStringLiteral("Arena")},
        {QStringLiteral("What?"), QStringLiteral("What_")},
        {QStringLiteral("Dark: Reborn"), QStringLiteral("Dark_ Reborn")},
        {QStringLiteral("..\\..\\evil"), QStringLiteral(".._.._evil")},
        {QStringLiteral("a/b|c*d<e>f\"g"), QStringLiteral("a_b_c_d_e_f_g")},
        {QStringLiteral("tab\there\x01"), QStringLiteral("tab_here_")},
        {QStringLiteral("Trailing. . "), QStringLiteral("Trailing")},
        {QStringLiteral("."), QStringLiteral("_")},
        {QStringLiteral(".."), QStringLiteral("_")},
        {QStringLiteral(""), QStringLiteral("_")},
        {QStringLiteral("   "), QStringLiteral("_")},
        {QStringLiteral("CON"), QStringLiteral("_CON")},
        {QStringLiteral("nul.txt"), QStringLiteral("_nul.txt")},
        {QStringLiteral("com1"), QStringLiteral("_com1")},
        {QStringLiteral("LPT9"), QStringLiteral("_LPT9")},
        {QStringLiteral("COM10"), QStringLiteral("COM10")},
        {QStringLiteral("Console"), QStringLiteral("Console")},
        {QStringLiteral("游戏"), QStringLiteral("游戏")},
    };
    for (const auto& [in, out] : cases)
        EXPECT_EQ(game_names::sanitizeFileName(in), out) << in.toStdString();
}

// Whatever the name, iconFileIn returns a file whose parent is exactly the folder. After the
// three-character "C:\" prefix there is no ':', so the file has no other drive and no stream part.
TEST(GameFileNames, IconFilesStayInTheirFolder) {
    for (const QString& name :
         std::vector<QString>{QStringLiteral("..\\..\\evil"), QStringLiteral("C:\\x"),
                              QStringLiteral("\\\\server\\share\\x"), QStringLiteral("a:b"),
                              QStringLiteral(".."), QString()}) {
        const auto file = game_names::iconFileIn(QStringLiteral("C:\\docs\\epic"), name);
        ASSERT_TRUE(file) << name.toStdString();
        EXPECT_EQ(file->section(u'\\', 0, -2), QStringLiteral("C:\\docs\\epic"))
            << name.toStdString();
        EXPECT_FALSE(file->mid(3).contains(u':'));
    }
}

// Forward slashes become backslashes and "." segments are dropped. Anything that could leave the
// folder gives nullopt: "..", "...", a drive, drive-relative or root-relative path, UNC, a stream
// suffix, empty or ".".
TEST(GameFileNames, JoinInsideKeepsPathsInTheGameFolder) {
    const QString folder = QStringLiteral("C:\\Games\\G");
    const std::vector<std::pair<QString, std::optional<QString>>> cases = {
        {QStringLiteral("game.exe"), QStringLiteral("C:\\Games\\G\\game.exe")},
        {QStringLiteral("bin\\win64\\game.exe"),
         QStringLiteral("C:\\Games\\G\\bin\\win64\\game.exe")},
        {QStringLiteral("bin/game.exe"), QStringLiteral("C:\\Games\\G\\bin\\game.exe")},
        {QStringLiteral(".\\game.exe"), QStringLiteral("C:\\Games\\G\\game.exe")},
        {QStringLiteral("..\\..\\x.exe"), std::nullopt},
        {QStringLiteral("bin\\..\\..\\x.exe"), std::nullopt},
        {QStringLiteral("bin\\...\\x.exe"), std::nullopt},
        {QStringLiteral("C:\\x.exe"), std::nullopt},
        {QStringLiteral("c:x.exe"), std::nullopt},
        {QStringLiteral("\\x.exe"), std::nullopt},
        {QStringLiteral("\\\\server\\share\\x.exe"), std::nullopt},
        {QStringLiteral("game.exe:stream"), std::nullopt},
        {QStringLiteral(""), std::nullopt},
        {QStringLiteral("."), std::nullopt},
    };
    for (const auto& [rel, want] : cases)
        EXPECT_EQ(game_names::joinInside(folder, rel), want) << rel.toStdString();
}

// Install folders from launcher files: one folder name (below a library) or a full path;
// none of them may lead out of where it points.
TEST(GameFileNames, InstallFoldersCannotLeadElsewhere) {
    // One folder name allows spaces, dots and brackets inside but not dot-only names or any
    // separator or colon. A full path needs a letter drive and separator, accepts either
    // separator, a trailing one or a bare root, and rejects dot segments, '|', UNC, "\\?\" and
    // digit drives.
    const struct {
        QString text;
        bool oneName;
        bool fullPath;
    } cases[] = {
        {QStringLiteral("Game"), true, false},
        {QStringLiteral("Game v1.2 (x64)"), true, false},
        {QStringLiteral("..\\.."), false, false},
        {QStringLiteral("a\\..\\..\\b"), false, false},
        {QStringLiteral(".."), false, false},
        {QStringLiteral("..."), false, false},
        {QStringLiteral(". ."), false, false},
        {QStringLiteral(""), false, false},
        {QStringLiteral("a/b"), false, false},
        {QStringLiteral("a:b"), false, false},
        {QStringLiteral("C:\\Games\\Game"), false, true},
        {QStringLiteral("d:/Games/Game/"), false, true},
        {QStringLiteral("C:\\"), false, true},
        {QStringLiteral("C:\\Games\\..\\..\\Windows"), false, false},
        {QStringLiteral("C:\\Games\\.\\Game"), false, false},
        {QStringLiteral("C:\\Games\\...\\Game"), false, false},
        {QStringLiteral("C:\\Games\\Ga|me"), false, false},
        {QStringLiteral("C:Games"), false, false},
        {QStringLiteral("\\Games\\Game"), false, false},
        {QStringLiteral("\\\\server\\share\\Game"), false, false},
        {QStringLiteral("\\\\?\\C:\\Games"), false, false},
        {QStringLiteral("1:\\Games"), false, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(game_names::isOneFolderName(c.text), c.oneName) << c.text.toStdString();
        EXPECT_EQ(game_names::isPlainAbsolutePath(c.text), c.fullPath) << c.text.toStdString();
    }
}

// Ids must be plain ASCII digits, so empty, sign, space and full-width forms fail. Launch ids
// allow letters, digits, '_', '-' and '.'. Store slugs allow lower-case letters, digits and
// hyphens.
TEST(GameFileNames, IdChecksAndExecutableNames) {
    EXPECT_TRUE(game_names::isAsciiDigits(QStringLiteral("570")));
    for (const QString& bad :
         std::vector<QString>{QString(), QStringLiteral("57&x"), QStringLiteral("5 7"),
                              QStringLiteral("-1"), QStringLiteral("５７")})
        EXPECT_FALSE(game_names::isAsciiDigits(bad)) << bad.toStdString();
    EXPECT_TRUE(game_names::isLaunchIdText(QStringLiteral("Fn_a-1.b")));
    for (const QString& bad :
         std::vector<QString>{QString(), QStringLiteral("a/b"), QStringLiteral("a?b"),
                              QStringLiteral("a%3Ab"), QStringLiteral("a b")})
        EXPECT_FALSE(game_names::isLaunchIdText(bad));
    EXPECT_TRUE(game_names::isStoreSlug(QStringLiteral("dark-reborn-2")));
    for (const QString& bad : std::vector<QString>{QString(), QStringLiteral("Dark"),
                                                   QStringLiteral("a/b"), QStringLiteral("a_b")})
        EXPECT_FALSE(game_names::isStoreSlug(bad));
    // The base name is taken after either separator, and quoted commands lose their arguments.
    // Upper-case "GAME.EXE" and a non-exe file both give an empty result.
    const std::vector<std::pair<QString, QString>> exes = {
        {QStringLiteral("D:\\Games\\X\\Binaries\\Win64\\Game.exe"), QStringLiteral("Game.exe")},
        {QStringLiteral("C:\\G\\GAME.EXE"), QStringLiteral("")},
        {QStringLiteral("bin/run.exe"), QStringLiteral("run.exe")},
        {QStringLiteral("\"C:\\a b\\c.exe\" -x"), QStringLiteral("c.exe")},
        {QStringLiteral("C:\\G\\readme.txt"), QStringLiteral("")},
    };
    for (const auto& [path, base] : exes) EXPECT_EQ(game_names::exeBaseName(path), base);
}

// A library path as the library list writes it (backslash pairs) holds the games below it,
// whatever separators or case a stored path has.
TEST(GameFileNames, LiesUnderComparesAsWindowsDoes) {
    // Doubled backslashes collapse, '/' matches '\' and case is ignored. A path equal to the
    // folder counts as under it, while "SteamLibrary2" does not, and an empty folder holds
    // nothing.
    const struct {
        const char* path;
        const char* folder;
        bool under;
    } cases[] = {
        {R"(D:\\SteamLibrary\steamapps\common\g)", R"(D:\\SteamLibrary)", true},
        {R"(d:/steamlibrary/steamapps/common/g)", R"(D:\\SteamLibrary)", true},
        {R"(D:\SteamLibrary)", R"(D:\\SteamLibrary\\)", true},
        {R"(D:\SteamLibrary2\steamapps\common\g)", R"(D:\\SteamLibrary)", false},
        {R"(E:\SteamLibrary\steamapps\common\g)", R"(D:\\SteamLibrary)", false},
        {R"(D:\g)", "", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(game_names::liesUnder(QString::fromUtf8(c.path), QString::fromUtf8(c.folder)),
                  c.under)
            << c.path << " in " << c.folder;
}

}  // namespace
