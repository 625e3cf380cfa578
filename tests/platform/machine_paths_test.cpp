/*
 * Checks the files and folders layer of the Linux backend against Windows path rules and Win32
 * return conventions. winpath::parse turns path text into a drive letter and a list of names, or
 * into an error. The layer maps those paths onto folders of a test machine and matches existing
 * names without regard to case. Each test lays out files with MachineBuilder and then calls the
 * layer through systemFilesApi() or systemFoldersApi(). Some tests also change the tree behind the
 * layer's back, to check that its kept folder listings still notice the change.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <functional>

#include "platform/linux/machine.h"
#include "platform/path/win_path.h"
#include "platform/seam/files.h"
#include "platform/seam/folders.h"
#include "support/machine_fixture.h"

namespace tavrel::platform {
namespace {

using test::MachineBuilder;

// Dots and spaces at the end of a name are trimmed, so "name. . " becomes "name". "." is dropped
// and ".." removes the name before it. A leading backslash means drive C. Device names are refused
// even with an extension, with a blank before the dot, or with a superscript digit. "console",
// "com0" and "com10" show that only the exact device forms count.
TEST(WindowsPathText, ParsesAsWindowsReadsIt) {
    struct Case {
        std::u16string text;
        // When drive is empty, the case must be refused with the error below; otherwise error is
        // ignored.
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
        // The path text is printed with every failed expectation, so a failure names its case.
        const std::string shown = winpath::toUtf8(c.text);
        if (!c.drive) {
            EXPECT_FALSE(r.path) << shown;
            EXPECT_EQ(r.error, c.error) << shown;
            continue;
        }
        // ASSERT ends the test here, because the lines below dereference r.path.
        ASSERT_TRUE(r.path) << shown;
        EXPECT_EQ(r.path->drive, *c.drive) << shown;
        EXPECT_EQ(r.path->names, c.names) << shown;
    }
}

// Every test gets a fresh MachineBuilder. files is the process-wide layer, and the tests expect
// its drive C to be machine.driveC().
class MachinePaths : public ::testing::Test {
protected:
    MachineBuilder machine;
    FilesApi& files = systemFilesApi();

    // Returns the Linux path that a Windows path maps to, or nullopt when the text is refused or
    // its drive is not mapped.
    std::optional<std::string> native(const std::u16string& text) {
        return files.nativePath(text.c_str());
    }
};

// Existing names come back in their on-disk spelling, whatever case was asked for. Names that do
// not exist, such as new\File.txt, are kept as given. Drive E has no folder, so its paths map to
// nothing, just like refused text.
TEST_F(MachinePaths, MapsDrivesAndFindsExistingNamesWithoutRegardToCase) {
    machine.file("Program Files/Steam/Steam.exe");
    // drive('d') gives the Linux folder behind D:, so D:\games finds the Games folder made here.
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
            // Both sides are normalised, so separators or dot segments left in the mapped path do
            // not count as a difference.
            EXPECT_EQ(std::filesystem::path(*n).lexically_normal(),
                      std::filesystem::path(*k.expected).lexically_normal())
                << shown;
        }
    }
    // The three possible answers are checked: normal file, directory, and not found. Only the
    // not-found answer sets the last error.
    EXPECT_EQ(files.getFileAttributesW(u"c:\\program files\\STEAM\\steam.exe"),
              kFILE_ATTRIBUTE_NORMAL);
    EXPECT_EQ(files.getFileAttributesW(u"C:\\PROGRAM FILES"), kFILE_ATTRIBUTE_DIRECTORY);
    EXPECT_EQ(files.getFileAttributesW(u"C:\\missing"), kINVALID_FILE_ATTRIBUTES);
    EXPECT_EQ(files.getLastError(), std::uint32_t(kERROR_FILE_NOT_FOUND));
    // The two refusals give different codes: a relative path is a bad path name, while the
    // reserved name "aux" is an invalid name.
    EXPECT_EQ(files.shCreateDirectoryExW(0, u"relative\\x"), kERROR_BAD_PATHNAME);
    EXPECT_EQ(files.shCreateDirectoryExW(0, u"C:\\a\\aux"), kERROR_INVALID_NAME);
}

// If the file is missing, the stream fails and the range is empty, so the result is "". The cases
// below rely on this to mean "absent".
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
        // The last error is checked only for failed calls. A successful call may leave it at any
        // value.
        if (!c.ok) {
            EXPECT_EQ(files.getLastError(), c.error);
        }
        EXPECT_EQ(contentOf(machine.driveC() + "/" + c.target), c.content);
    }
    // No copy, failed or not, changed the source.
    EXPECT_EQ(contentOf(machine.driveC() + "/src/a.txt"), "new");
}

// OPEN_ALWAYS with FILE_APPEND_DATA creates the file on the first pass and reports
// ERROR_ALREADY_EXISTS on the second. Both writes land at the end, giving "one\ntwo\n". Missing
// folders are not created: that open fails with PATH_NOT_FOUND.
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
        // 4 is the length of each line, newline included.
        EXPECT_EQ(files.writeFile(h, line, 4, &written), 1);
        EXPECT_EQ(written, 4u);
        EXPECT_EQ(files.closeHandle(h), 1);
    }
    EXPECT_EQ(contentOf(machine.driveC() + "/logs/app.log"), "one\ntwo\n");
    EXPECT_EQ(files.createFileW(u"C:\\nowhere\\app.log", kFILE_APPEND_DATA, 0, kOPEN_ALWAYS, 0),
              kINVALID_FILE_HANDLE);
    EXPECT_EQ(files.getLastError(), std::uint32_t(kERROR_PATH_NOT_FOUND));
}

// "." and ".." come first. The rest match a comparison of upper-cased names. For example, "A1"
// sorts before "AL" because '1' (0x31) is below 'L' (0x4C). "_last" sorts after "Zed" because '_'
// (0x5F) is above 'Z' (0x5A).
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
    // The first entry comes from findFirstFileW itself, so it is collected before findNextFileW is
    // ever called. The loop ends when findNextFileW returns 0 and sets NO_MORE_FILES.
    do names.push_back(data.cFileName);
    while (files.findNextFileW(h, &data));
    EXPECT_EQ(files.getLastError(), std::uint32_t(kERROR_NO_MORE_FILES));
    EXPECT_EQ(files.findClose(h), 1);
    EXPECT_EQ(names, (std::vector<std::u16string>{u".", u"..", u"a10.txt", u"Alpha.log",
                                                  u"beta.txt", u"Zed", u"_last.txt"}));

    names.clear();
    // The pattern's extension matches regardless of case. The folder Zed, Alpha.log, ".", and ".."
    // are left out, and the matching names keep the same order.
    const Handle t = files.findFirstFileW(u"C:\\list\\*.TXT", &data);
    ASSERT_NE(t, kINVALID_FILE_HANDLE);
    do names.push_back(data.cFileName);
    while (files.findNextFileW(t, &data));
    files.findClose(t);
    EXPECT_EQ(names, (std::vector<std::u16string>{u"a10.txt", u"beta.txt", u"_last.txt"}));
    EXPECT_EQ(files.findFirstFileW(u"C:\\nowhere\\*", &data), kINVALID_FILE_HANDLE);
    EXPECT_EQ(files.getLastError(), std::uint32_t(kERROR_PATH_NOT_FOUND));
}

// Covers a write-to-temporary-then-rename sequence. A second shCreateDirectoryExW, with a
// different case or over a file, reports ALREADY_EXISTS. moveFileExW refuses an existing target
// unless kMOVEFILE_REPLACE_EXISTING is passed. Deleting works by any case, fails with
// FILE_NOT_FOUND once the file is gone, and never removes a folder.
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
    // The handle was closed on the line before, so closing it again fails.
    EXPECT_EQ(files.closeHandle(h), 0);
    EXPECT_EQ(files.moveFileExW(u"C:\\data\\store.json.tmp", target, 0), 1);
    machine.file("Data/other.tmp", "x");
    EXPECT_EQ(files.moveFileExW(u"C:\\data\\other.tmp", target, 0), 0);
    EXPECT_EQ(files.getLastError(), std::uint32_t(kERROR_ALREADY_EXISTS));
    EXPECT_EQ(files.moveFileExW(u"C:\\data\\other.tmp", target, kMOVEFILE_REPLACE_EXISTING), 1);
    // The folder was created as C:\Data, and that spelling is what exists on Linux, even though
    // later calls used "data".
    std::ifstream in(machine.driveC() + "/Data/store.json");
    EXPECT_EQ(std::string((std::istreambuf_iterator<char>(in)), {}), "x");
    EXPECT_EQ(files.deleteFileW(u"C:\\DATA\\STORE.JSON"), 1);
    EXPECT_EQ(files.deleteFileW(target), 0);
    EXPECT_EQ(files.getLastError(), std::uint32_t(kERROR_FILE_NOT_FOUND));
    EXPECT_EQ(files.deleteFileW(u"C:\\data"), 0);
}

// Sets a folder's modification time to a fixed old value, so a later change of the folder
// gives it a different one however coarse the file system's clock is.
void ageFolder(const std::string& dir) {
    // Both the access time and the modification time are set to 1000 seconds after the epoch. A
    // failed ASSERT here returns only from this helper, not from the calling test.
    const struct timespec old[2] = {{1000, 0}, {1000, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, dir.c_str(), old, 0), 0) << dir;
}

// Looked-up names come from a kept listing of the folder: it must follow our own writes and
// changes made from outside.
TEST_F(MachinePaths, FolderLookUpsFollowOurWritesAndOutsideChanges) {
    // Box is aged before the first look-up, so the kept listing is taken at a known time.
    machine.file("Box/Keep.txt", "k").file("Box/Old.txt", "o");
    const std::string box = machine.driveC() + "/Box";
    ageFolder(box);
    // "keep.TXT" finds Keep.txt in its on-disk spelling.
    EXPECT_EQ(native(u"C:\\box\\keep.TXT"), box + "/Keep.txt");
    // Missing names are kept as given (and the listing is now kept).
    EXPECT_EQ(native(u"C:\\box\\Data.bin"), box + "/Data.bin");

    // Through the layer: each change is seen by the very next look-up.
    struct Step {
        const char* what;
        // Returns whether the write went through. The step asserts on it before the look-up.
        std::function<bool()> write;
        std::u16string lookUp;
        std::string expected;  // below Box
    };
    const Step steps[] = {
        {"create",
         [&] {
             const Handle h =
                 files.createFileW(u"C:\\BOX\\Data.bin", kGENERIC_WRITE, 0, kCREATE_ALWAYS, 0);
             return h != kINVALID_FILE_HANDLE && files.closeHandle(h) == 1;
         },
         u"C:\\box\\DATA.BIN", "Data.bin"},
        {"delete", [&] { return files.deleteFileW(u"C:\\box\\data.bin") == 1; },
         u"C:\\box\\dATA.bin", "dATA.bin"},
        {"rename away",
         [&] { return files.moveFileExW(u"C:\\box\\old.txt", u"C:\\box\\New.txt", 0); },
         u"C:\\box\\OLD.txt", "OLD.txt"},
        {"rename to", [] { return true; }, u"C:\\box\\new.TXT", "New.txt"},
        {"copy", [&] { return files.copyFileW(u"C:\\box\\keep.txt", u"C:\\box\\Copy.txt", 1); },
         u"C:\\box\\COPY.txt", "Copy.txt"},
        {"folder", [&] { return files.shCreateDirectoryExW(0, u"C:\\box\\Sub") == kERROR_SUCCESS; },
         u"C:\\box\\sub\\x.txt", "Sub/x.txt"},
        {"folder removed", [&] { return files.removeDirectoryW(u"C:\\box\\SUB") == 1; },
         u"C:\\box\\sub", "sub"},
    };
    // The steps depend on each other. "delete" removes the file that "create" made, and "rename
    // to" has no write: it only looks up the name that "rename away" produced.
    for (const auto& step : steps) {
        SCOPED_TRACE(step.what);
        ASSERT_TRUE(step.write());
        EXPECT_EQ(native(step.lookUp), box + "/" + step.expected);
    }

    // From outside: a new name, a removed one and a renamed one, seen by the folder's time.
    ageFolder(box);
    EXPECT_EQ(native(u"C:\\box\\keep.txt"), box + "/Keep.txt");
    std::ofstream(box + "/Outside.TXT") << "x";
    EXPECT_EQ(native(u"C:\\box\\outside.txt"), box + "/Outside.TXT");
    ageFolder(box);
    EXPECT_EQ(native(u"C:\\box\\outside.txt"), box + "/Outside.TXT");
    std::filesystem::rename(box + "/Keep.txt", box + "/KEPT.txt");
    // Keep.txt no longer exists, so the asked spelling comes back unchanged.
    EXPECT_EQ(native(u"C:\\box\\keep.txt"), box + "/keep.txt");
    EXPECT_EQ(native(u"C:\\box\\kept.txt"), box + "/KEPT.txt");
    ageFolder(box);
    EXPECT_EQ(native(u"C:\\box\\kept.txt"), box + "/KEPT.txt");
    std::filesystem::remove(box + "/KEPT.txt");
    // After the removal, the name is again kept as given.
    EXPECT_EQ(native(u"C:\\box\\kept.txt"), box + "/kept.txt");

    // A folder replaced by another under its name, with the same time, is listed anew.
    machine.file("Swap/One.txt").file("Other/Two.txt");
    const std::string swap = machine.driveC() + "/Swap";
    const std::string other = machine.driveC() + "/Other";
    // Both folders get the same time, so after the swap the time alone cannot tell the new Swap
    // from the old one.
    ageFolder(swap);
    ageFolder(other);
    EXPECT_EQ(native(u"C:\\swap\\one.txt"), swap + "/One.txt");
    std::filesystem::rename(swap, machine.driveC() + "/Gone");
    std::filesystem::rename(other, swap);
    // Swap is aged again after the renames, to the time its old listing was kept at.
    ageFolder(swap);
    // one.txt lived only in the old folder, so it is now kept as given, while Two.txt is found.
    EXPECT_EQ(native(u"C:\\swap\\one.txt"), swap + "/one.txt");
    EXPECT_EQ(native(u"C:\\swap\\two.txt"), swap + "/Two.txt");

    // Listings stay in Windows order after the writes.
    FindData data;
    std::vector<std::u16string> names;
    const Handle h = files.findFirstFileW(u"C:\\Box\\*", &data);
    ASSERT_NE(h, kINVALID_FILE_HANDLE);
    do names.push_back(data.cFileName);
    while (files.findNextFileW(h, &data));
    files.findClose(h);
    // Keep.txt was renamed and then removed, Old.txt became New.txt, and Data.bin and Sub are
    // gone. That leaves Copy.txt, New.txt, and Outside.TXT, in upper-cased order.
    EXPECT_EQ(names,
              (std::vector<std::u16string>{u".", u"..", u"Copy.txt", u"New.txt", u"Outside.TXT"}));
}

// The asked names differ from the stored ones only in letter case: ü against Ü, σ against Σ, and
// жУК against Жук. "Ubertxt" finds nothing and is kept as given. dup.txt and DUP.txt both exist,
// so the look-up may pick either one; after deleting through the layer, the same look-up reaches
// the other.
TEST_F(MachinePaths, FolderLookUpsFoldCaseBeyondAscii) {
    // Latin-1, Greek and Cyrillic letters fold as Windows folds them; names that differ only
    // in case on Linux both stay reachable when one goes.
    machine
        .file(
            "Fold/\xc3\x9c"
            "ber.txt")                                          // "Über.txt"
        .file("Fold/\xce\xa3\xce\xb9\xce\xb3\xce\xbc\xce\xb1")  // "Σιγμα"
        .file("Fold/\xd0\x96\xd1\x83\xd0\xba")                  // "Жук"
        .file("Fold/dup.txt", "lower")
        .file("Fold/DUP.txt", "upper");
    const std::string fold = machine.driveC() + "/Fold";
    const struct {
        std::u16string lookUp;
        std::string expected;
    } cases[] = {
        {u"C:\\fold\\\u00fcBER.TXT", fold + "/\xc3\x9c"
                                            "ber.txt"},
        {u"C:\\FOLD\\\u03c3\u0399\u0393\u039c\u0391",
         fold + "/\xce\xa3\xce\xb9\xce\xb3\xce\xbc\xce\xb1"},
        {u"C:\\fold\\\u0436\u0423\u041a", fold + "/\xd0\x96\xd1\x83\xd0\xba"},
        {u"C:\\fold\\Ubertxt", fold + "/Ubertxt"},
    };
    for (const auto& c : cases) EXPECT_EQ(native(c.lookUp), c.expected);

    const auto first = native(u"C:\\fold\\Dup.TXT");
    ASSERT_TRUE(first == fold + "/dup.txt" || first == fold + "/DUP.txt");
    // left is whichever of the two spellings the first look-up did not pick.
    const std::string left = *first == fold + "/dup.txt" ? "/DUP.txt" : "/dup.txt";
    EXPECT_EQ(files.deleteFileW(u"C:\\fold\\Dup.TXT"), 1);
    EXPECT_EQ(native(u"C:\\fold\\Dup.TXT"), fold + left);
}

// Variable names are matched regardless of case. On success the length returned excludes the NUL;
// 0 means unset. The values come from the machine's environment, set with setEnv and unsetEnv, not
// from the Linux process.
TEST_F(MachinePaths, EnvironmentAndSpecialFoldersBelongToTheMachine) {
    FoldersApi& folders = systemFoldersApi();
    const std::u16string user = winpath::fromUtf8(linuxdev::linuxUserName());
    char16_t buf[260];
    // Reads into the shared 260-unit buffer and copies out exactly the n units returned.
    const auto env = [&](const char16_t* name) -> std::optional<std::u16string> {
        const auto n = folders.getEnvironmentVariableW(name, buf, 260);
        if (n == 0) return std::nullopt;
        return std::u16string(buf, n);
    };
    EXPECT_EQ(env(u"USERPROFILE"), u"C:\\users\\" + user);
    EXPECT_EQ(env(u"systemdrive"), u"C:");
    // A buffer of 3 units is too small, so the call returns the size it needs. For a 4-unit user
    // name that is 9 + 4 + 1 = 14.
    EXPECT_EQ(folders.getEnvironmentVariableW(u"USERPROFILE", buf, 3),
              user.size() + 10);  // units + NUL
    ASSERT_EQ(folders.shGetFolderPathW(0, kCSIDL_APPDATA, 0, 0, buf), 0);
    EXPECT_EQ(std::u16string(buf), u"C:\\users\\" + user + u"\\AppData\\Roaming");
    ASSERT_EQ(folders.shGetFolderPathW(0, kCSIDL_LOCAL_APPDATA, 0, 0, buf), 0);
    EXPECT_EQ(std::u16string(buf), u"C:\\users\\" + user + u"\\AppData\\Local");
    ASSERT_EQ(folders.shGetFolderPathW(0, kCSIDL_COMMON_APPDATA, 0, 0, buf), 0);
    EXPECT_EQ(std::u16string(buf), u"C:\\ProgramData");
    // The common folder reported for the machine also exists as a directory on the Linux side.
    EXPECT_TRUE(std::filesystem::is_directory(*systemFilesApi().nativePath(buf)));

    // The calls are chained; each changes the machine's environment before the next one reads it.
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
