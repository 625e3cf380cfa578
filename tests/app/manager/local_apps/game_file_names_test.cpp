#include "manager/local_apps/game_file_names.h"

#include <gtest/gtest.h>

using namespace tavrel;

namespace {

TEST(GameFileNames, SanitisedNamesAreSafeWindowsFileNames) {
    const std::vector<std::pair<QString, QString>> cases = {
        {"Arena", "Arena"},
        {"What?", "What_"},
        {"Dark: Reborn", "Dark_ Reborn"},
        {"..\\..\\evil", ".._.._evil"},
        {"a/b|c*d<e>f\"g", "a_b_c_d_e_f_g"},
        {QStringLiteral("tab\there\x01"), "tab_here_"},
        {"Trailing. . ", "Trailing"},
        {".", "_"},
        {"..", "_"},
        {"", "_"},
        {"   ", "_"},
        {"CON", "_CON"},
        {"nul.txt", "_nul.txt"},
        {"com1", "_com1"},
        {"LPT9", "_LPT9"},
        {"COM10", "COM10"},
        {"Console", "Console"},
        {QStringLiteral("游戏"), QStringLiteral("游戏")},
    };
    for (const auto& [in, out] : cases)
        EXPECT_EQ(game_names::sanitizeFileName(in), out) << in.toStdString();
}

TEST(GameFileNames, IconFilesStayInTheirFolder) {
    for (const QString& name : std::vector<QString>{"..\\..\\evil", "C:\\x", "\\\\server\\share\\x",
                                                    "a:b", "..", QString()}) {
        const auto file = game_names::iconFileIn(QStringLiteral("C:\\docs\\epic"), name);
        ASSERT_TRUE(file) << name.toStdString();
        EXPECT_EQ(file->section('\\', 0, -2), QStringLiteral("C:\\docs\\epic"))
            << name.toStdString();
        EXPECT_FALSE(file->mid(3).contains(':'));
    }
}

TEST(GameFileNames, JoinInsideKeepsPathsInTheGameFolder) {
    const QString folder = QStringLiteral("C:\\Games\\G");
    const std::vector<std::pair<QString, std::optional<QString>>> cases = {
        {"game.exe", "C:\\Games\\G\\game.exe"},
        {"bin\\win64\\game.exe", "C:\\Games\\G\\bin\\win64\\game.exe"},
        {"bin/game.exe", "C:\\Games\\G\\bin\\game.exe"},
        {".\\game.exe", "C:\\Games\\G\\game.exe"},
        {"..\\..\\x.exe", std::nullopt},
        {"bin\\..\\..\\x.exe", std::nullopt},
        {"bin\\...\\x.exe", std::nullopt},
        {"C:\\x.exe", std::nullopt},
        {"c:x.exe", std::nullopt},
        {"\\x.exe", std::nullopt},
        {"\\\\server\\share\\x.exe", std::nullopt},
        {"game.exe:stream", std::nullopt},
        {"", std::nullopt},
        {".", std::nullopt},
    };
    for (const auto& [rel, want] : cases)
        EXPECT_EQ(game_names::joinInside(folder, rel), want) << rel.toStdString();
}

// Install folders from launcher files: one folder name (below a library) or a full path;
// none of them may lead out of where it points.
TEST(GameFileNames, InstallFoldersCannotLeadElsewhere) {
    const struct {
        QString text;
        bool oneName;
        bool fullPath;
    } cases[] = {
        {"Game", true, false},
        {"Game v1.2 (x64)", true, false},
        {"..\\..", false, false},
        {"a\\..\\..\\b", false, false},
        {"..", false, false},
        {"...", false, false},
        {". .", false, false},
        {"", false, false},
        {"a/b", false, false},
        {"a:b", false, false},
        {"C:\\Games\\Game", false, true},
        {"d:/Games/Game/", false, true},
        {"C:\\", false, true},
        {"C:\\Games\\..\\..\\Windows", false, false},
        {"C:\\Games\\.\\Game", false, false},
        {"C:\\Games\\...\\Game", false, false},
        {"C:\\Games\\Ga|me", false, false},
        {"C:Games", false, false},
        {"\\Games\\Game", false, false},
        {"\\\\server\\share\\Game", false, false},
        {"\\\\?\\C:\\Games", false, false},
        {"1:\\Games", false, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(game_names::isOneFolderName(c.text), c.oneName) << c.text.toStdString();
        EXPECT_EQ(game_names::isPlainAbsolutePath(c.text), c.fullPath) << c.text.toStdString();
    }
}

TEST(GameFileNames, IdChecksAndExecutableNames) {
    EXPECT_TRUE(game_names::isAsciiDigits("570"));
    for (const QString& bad :
         std::vector<QString>{QString(), "57&x", "5 7", "-1", QStringLiteral("５７")})
        EXPECT_FALSE(game_names::isAsciiDigits(bad)) << bad.toStdString();
    EXPECT_TRUE(game_names::isLaunchIdText("Fn_a-1.b"));
    for (const QString& bad : std::vector<QString>{QString(), "a/b", "a?b", "a%3Ab", "a b"})
        EXPECT_FALSE(game_names::isLaunchIdText(bad));
    EXPECT_TRUE(game_names::isStoreSlug("dark-reborn-2"));
    for (const QString& bad : std::vector<QString>{QString(), "Dark", "a/b", "a_b"})
        EXPECT_FALSE(game_names::isStoreSlug(bad));
    const std::vector<std::pair<QString, QString>> exes = {
        {"D:\\Games\\X\\Binaries\\Win64\\Game.exe", "Game.exe"},
        {"C:\\G\\GAME.EXE", ""},
        {"bin/run.exe", "run.exe"},
        {"\"C:\\a b\\c.exe\" -x", "c.exe"},
        {"C:\\G\\readme.txt", ""},
    };
    for (const auto& [path, base] : exes) EXPECT_EQ(game_names::exeBaseName(path), base);
}

// A library path as the library list writes it (backslash pairs) holds the games below it,
// whatever separators or case a stored path has.
TEST(GameFileNames, LiesUnderComparesAsWindowsDoes) {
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
