#include <gtest/gtest.h>

#include <fstream>

#include "platform/linux/machine.h"
#include "platform/path/win_path.h"
#include "platform/seam/files.h"
#include "platform/seam/folders.h"
#include "support/machine_fixture.h"

namespace tavrel::platform {
namespace {

using test::MachineBuilder;

TEST(WindowsPathText, ParsesAsWindowsReadsIt) {
    struct Case {
        std::u16string text;
        std::optional<char16_t> drive;  // nullopt: refused
        std::vector<std::u16string> names;
        winpath::PathError error = winpath::PathError::empty;
    };
    using E = winpath::PathError;
    const Case cases[] = {
        {u"C:\\Games\\x.exe", u'C', {u"Games", u"x.exe"}},
        {u"d:/mixed\\seps//doubled\\\\x", u'D', {u"mixed", u"seps", u"doubled", u"x"}},
        {u"C:\\a\\.\\b\\..\\c", u'C', {u"a", u"c"}},
        {u"C:\\", u'C', {}},
        {u"\\Documents\\TavrelLite\\log", u'C', {u"Documents", u"TavrelLite", u"log"}},
        {u"C:\\name. . \\file.txt.", u'C', {u"name", u"file.txt"}},
        {u"Documents\\x", std::nullopt, {}, E::relative},
        {u"C:relative", std::nullopt, {}, E::relative},
        {u"\\\\server\\share\\x", std::nullopt, {}, E::unc},
        {u"//server/share", std::nullopt, {}, E::unc},
        {u"\\\\?\\C:\\x", std::nullopt, {}, E::unc},
        {u"", std::nullopt, {}, E::empty},
        {u"C:\\a<b", std::nullopt, {}, E::refusedName},
        {u"C:\\what?", std::nullopt, {}, E::refusedName},
        {u"C:\\a\\b:stream", std::nullopt, {}, E::refusedName},
        {u"C:\\pipe|x", std::nullopt, {}, E::refusedName},
        {u"C:\\dir\\CON", std::nullopt, {}, E::refusedName},
        {u"C:\\dir\\nul.txt", std::nullopt, {}, E::refusedName},
        {u"C:\\dir\\com1 .log", std::nullopt, {}, E::refusedName},
        {u"C:\\dir\\lpt9", std::nullopt, {}, E::refusedName},
        {u"C:\\dir\\console", u'C', {u"dir", u"console"}},
        {u"C:\\dir\\com0", std::nullopt, {}, E::refusedName},
        {u"C:\\dir\\LPT\u00B9.txt", std::nullopt, {}, E::refusedName},
        {u"C:\\dir\\com10", u'C', {u"dir", u"com10"}},
    };
    for (const auto& c : cases) {
        const auto r = winpath::parse(c.text);
        const std::string shown = winpath::toUtf8(c.text);
        if (!c.drive) {
            EXPECT_FALSE(r.path) << shown;
            EXPECT_EQ(r.error, c.error) << shown;
            continue;
        }
        ASSERT_TRUE(r.path) << shown;
        EXPECT_EQ(r.path->drive, *c.drive) << shown;
        EXPECT_EQ(r.path->names, c.names) << shown;
    }
}

class MachinePaths : public ::testing::Test {
protected:
    MachineBuilder machine;
    FilesApi& files = systemFilesApi();

    std::optional<std::string> native(const std::u16string& text) {
        return files.nativePath(text.c_str());
    }
};

TEST_F(MachinePaths, MapsDrivesAndFindsExistingNamesWithoutRegardToCase) {
    machine.file("Program Files/Steam/Steam.exe");
    const std::string d = machine.drive('d');
    std::filesystem::create_directories(d + "/Games");
    const std::string c = machine.driveC();
    struct Case {
        std::u16string text;
        std::optional<std::string> expected;
    };
    const Case cases[] = {
        {u"C:\\Program Files\\Steam\\Steam.exe", c + "/Program Files/Steam/Steam.exe"},
        {u"c:/PROGRAM FILES//steam\\\\STEAM.EXE", c + "/Program Files/Steam/Steam.exe"},
        {u"\\program files\\steam", c + "/Program Files/Steam"},
        {u"C:\\Program Files\\Steam\\new\\File.txt", c + "/Program Files/Steam/new/File.txt"},
        {u"C:\\Program Files.\\Steam ", c + "/Program Files/Steam"},
        {u"D:\\games", d + "/Games"},
        {u"E:\\x", std::nullopt},
        {u"relative\\x", std::nullopt},
        {u"\\\\server\\share", std::nullopt},
        {u"C:\\bad|name", std::nullopt},
    };
    for (const auto& k : cases) {
        const auto n = native(k.text);
        const std::string shown = winpath::toUtf8(k.text);
        ASSERT_EQ(n.has_value(), k.expected.has_value()) << shown;
        if (n) {
            EXPECT_EQ(std::filesystem::path(*n).lexically_normal(),
                      std::filesystem::path(*k.expected).lexically_normal())
                << shown;
        }
    }
    EXPECT_EQ(files.getFileAttributesW(u"c:\\program files\\STEAM\\steam.exe"),
              kFILE_ATTRIBUTE_NORMAL);
    EXPECT_EQ(files.getFileAttributesW(u"C:\\PROGRAM FILES"), kFILE_ATTRIBUTE_DIRECTORY);
    EXPECT_EQ(files.getFileAttributesW(u"C:\\missing"), kINVALID_FILE_ATTRIBUTES);
    EXPECT_EQ(files.getLastError(), std::uint32_t(kERROR_FILE_NOT_FOUND));
    EXPECT_EQ(files.shCreateDirectoryExW(0, u"relative\\x"), kERROR_BAD_PATHNAME);
    EXPECT_EQ(files.shCreateDirectoryExW(0, u"C:\\a\\aux"), kERROR_INVALID_NAME);
}

std::string contentOf(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

TEST_F(MachinePaths, CopyFileOverOrBesideWhatIsThere) {
    machine.file("src/a.txt", "new").file("dst/old.txt", "old");
    struct Case {
        const char* what;
        const char16_t* from;
        const char16_t* to;
        std::int32_t failIfExists;
        std::int32_t ok;
        std::uint32_t error;
        const char* target;  // below drive C, and what it holds afterwards ("" when absent)
        const char* content;
    };
    const Case cases[] = {
        {"to a new name", u"C:\\src\\A.TXT", u"C:\\dst\\copy.txt", 1, 1, 0, "dst/copy.txt", "new"},
        {"over a file, replacing", u"C:\\src\\a.txt", u"C:\\dst\\OLD.txt", 0, 1, 0, "dst/old.txt",
         "new"},
        {"over a file, refused", u"C:\\src\\a.txt", u"C:\\dst\\copy.txt", 1, 0, kERROR_FILE_EXISTS,
         "dst/copy.txt", "new"},
        {"missing source", u"C:\\src\\gone.txt", u"C:\\dst\\gone.txt", 0, 0, kERROR_FILE_NOT_FOUND,
         "dst/gone.txt", ""},
        {"missing target folder", u"C:\\src\\a.txt", u"C:\\nowhere\\a.txt", 0, 0,
         kERROR_PATH_NOT_FOUND, "nowhere/a.txt", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(files.copyFileW(c.from, c.to, c.failIfExists), c.ok);
        if (!c.ok) {
            EXPECT_EQ(files.getLastError(), c.error);
        }
        EXPECT_EQ(contentOf(machine.driveC() + "/" + c.target), c.content);
    }
    EXPECT_EQ(contentOf(machine.driveC() + "/src/a.txt"), "new");
}

TEST_F(MachinePaths, AppendOpenCreatesThenAppends) {
    const char16_t* log = u"C:\\logs\\app.log";
    machine.folder("logs");
    for (const char* line : {"one\n", "two\n"}) {
        const Handle h =
            files.createFileW(log, kFILE_APPEND_DATA, kFILE_SHARE_READ, kOPEN_ALWAYS, 0);
        ASSERT_NE(h, kINVALID_FILE_HANDLE);
        // The first open made the file; the second found it.
        EXPECT_EQ(files.getLastError(),
                  std::string(line) == "one\n" ? 0u : std::uint32_t(kERROR_ALREADY_EXISTS));
        std::uint32_t written = 0;
        EXPECT_EQ(files.writeFile(h, line, 4, &written), 1);
        EXPECT_EQ(written, 4u);
        EXPECT_EQ(files.closeHandle(h), 1);
    }
    EXPECT_EQ(contentOf(machine.driveC() + "/logs/app.log"), "one\ntwo\n");
    EXPECT_EQ(files.createFileW(u"C:\\nowhere\\app.log", kFILE_APPEND_DATA, 0, kOPEN_ALWAYS, 0),
              kINVALID_FILE_HANDLE);
    EXPECT_EQ(files.getLastError(), std::uint32_t(kERROR_PATH_NOT_FOUND));
}

TEST_F(MachinePaths, FolderListingsInWindowsOrder) {
    machine.file("list/beta.txt")
        .file("list/Alpha.log")
        .file("list/_last.txt")
        .folder("list/Zed")
        .file("list/a10.txt");
    FindData data;
    std::vector<std::u16string> names;
    const Handle h = files.findFirstFileW(u"C:\\LIST\\*", &data);
    ASSERT_NE(h, kINVALID_FILE_HANDLE);
    do names.push_back(data.cFileName);
    while (files.findNextFileW(h, &data));
    EXPECT_EQ(files.getLastError(), std::uint32_t(kERROR_NO_MORE_FILES));
    EXPECT_EQ(files.findClose(h), 1);
    EXPECT_EQ(names, (std::vector<std::u16string>{u".", u"..", u"a10.txt", u"Alpha.log",
                                                  u"beta.txt", u"Zed", u"_last.txt"}));

    names.clear();
    const Handle t = files.findFirstFileW(u"C:\\list\\*.TXT", &data);
    ASSERT_NE(t, kINVALID_FILE_HANDLE);
    do names.push_back(data.cFileName);
    while (files.findNextFileW(t, &data));
    files.findClose(t);
    EXPECT_EQ(names, (std::vector<std::u16string>{u"a10.txt", u"beta.txt", u"_last.txt"}));
    EXPECT_EQ(files.findFirstFileW(u"C:\\nowhere\\*", &data), kINVALID_FILE_HANDLE);
    EXPECT_EQ(files.getLastError(), std::uint32_t(kERROR_PATH_NOT_FOUND));
}

TEST_F(MachinePaths, WriteReplaceAndDeleteThroughHandles) {
    const char16_t* target = u"C:\\data\\store.json";
    ASSERT_EQ(files.shCreateDirectoryExW(0, u"C:\\Data"), kERROR_SUCCESS);
    EXPECT_EQ(files.shCreateDirectoryExW(0, u"c:\\data"), kERROR_ALREADY_EXISTS);
    // A file in the way gives the same answer as a folder, as on Windows.
    machine.file("taken", "x");
    EXPECT_EQ(files.shCreateDirectoryExW(0, u"C:\\Taken"), kERROR_ALREADY_EXISTS);
    EXPECT_EQ(files.getFileAttributesW(u"C:\\taken"), kFILE_ATTRIBUTE_NORMAL);
    const Handle h =
        files.createFileW(u"C:\\data\\store.json.tmp", kGENERIC_WRITE, 0, kCREATE_ALWAYS, 0);
    ASSERT_NE(h, kINVALID_FILE_HANDLE);
    std::uint32_t written = 0;
    EXPECT_EQ(files.writeFile(h, "{}", 2, &written), 1);
    EXPECT_EQ(files.flushFileBuffers(h), 1);
    EXPECT_EQ(files.closeHandle(h), 1);
    EXPECT_EQ(files.closeHandle(h), 0);
    EXPECT_EQ(files.moveFileExW(u"C:\\data\\store.json.tmp", target, 0), 1);
    machine.file("Data/other.tmp", "x");
    EXPECT_EQ(files.moveFileExW(u"C:\\data\\other.tmp", target, 0), 0);
    EXPECT_EQ(files.getLastError(), std::uint32_t(kERROR_ALREADY_EXISTS));
    EXPECT_EQ(files.moveFileExW(u"C:\\data\\other.tmp", target, kMOVEFILE_REPLACE_EXISTING), 1);
    std::ifstream in(machine.driveC() + "/Data/store.json");
    EXPECT_EQ(std::string((std::istreambuf_iterator<char>(in)), {}), "x");
    EXPECT_EQ(files.deleteFileW(u"C:\\DATA\\STORE.JSON"), 1);
    EXPECT_EQ(files.deleteFileW(target), 0);
    EXPECT_EQ(files.getLastError(), std::uint32_t(kERROR_FILE_NOT_FOUND));
    EXPECT_EQ(files.deleteFileW(u"C:\\data"), 0);
}

TEST_F(MachinePaths, EnvironmentAndSpecialFoldersBelongToTheMachine) {
    FoldersApi& folders = systemFoldersApi();
    const std::u16string user = winpath::fromUtf8(linuxdev::linuxUserName());
    char16_t buf[260];
    const auto env = [&](const char16_t* name) -> std::optional<std::u16string> {
        const auto n = folders.getEnvironmentVariableW(name, buf, 260);
        if (n == 0) return std::nullopt;
        return std::u16string(buf, n);
    };
    EXPECT_EQ(env(u"USERPROFILE"), u"C:\\users\\" + user);
    EXPECT_EQ(env(u"systemdrive"), u"C:");
    EXPECT_EQ(folders.getEnvironmentVariableW(u"USERPROFILE", buf, 3),
              user.size() + 10);  // units + NUL
    ASSERT_EQ(folders.shGetFolderPathW(0, kCSIDL_APPDATA, 0, 0, buf), 0);
    EXPECT_EQ(std::u16string(buf), u"C:\\users\\" + user + u"\\AppData\\Roaming");
    ASSERT_EQ(folders.shGetFolderPathW(0, kCSIDL_LOCAL_APPDATA, 0, 0, buf), 0);
    EXPECT_EQ(std::u16string(buf), u"C:\\users\\" + user + u"\\AppData\\Local");
    ASSERT_EQ(folders.shGetFolderPathW(0, kCSIDL_COMMON_APPDATA, 0, 0, buf), 0);
    EXPECT_EQ(std::u16string(buf), u"C:\\ProgramData");
    EXPECT_TRUE(std::filesystem::is_directory(*systemFilesApi().nativePath(buf)));

    machine.unsetEnv("USERPROFILE").setEnv("SystemDrive", "D:").setEnv("APPDATA", "C:\\nowhere");
    EXPECT_EQ(env(u"USERPROFILE"), std::nullopt);
    EXPECT_EQ(env(u"SYSTEMDRIVE"), u"D:");
    // Without the create flag a folder that is not there is a failure.
    EXPECT_EQ(static_cast<std::uint32_t>(folders.shGetFolderPathW(0, kCSIDL_APPDATA, 0, 0, buf)),
              0x80070003u);
    // The Linux process's own environment plays no part.
    EXPECT_EQ(env(u"HOME"), std::nullopt);
}

}  // namespace
}  // namespace tavrel::platform
