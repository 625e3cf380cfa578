// Files and folders through the seam: creating folders, the life of a file, replacing and
// deleting, attributes, a file held open by another handle, and listing a folder.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "contract/contract_fixture.h"
#include "platform/path/win_path.h"
#include "platform/seam/files.h"

namespace tavrel::contract {
namespace {

using namespace platform;

// Every test starts from a fresh machine whose scratch folder holds file.txt ("content"),
// other.txt ("other") and an empty folder named folder.
class FilesContract : public ::testing::Test {
protected:
    void SetUp() override {
        m = makeMachine();
        s = m->scratch();
        m->file(s + u"\\file.txt", textBytes("content"));
        m->file(s + u"\\other.txt", textBytes("other"));
        m->folder(s + u"\\folder");
    }
    std::u16string at(const std::u16string& name) const { return s + u"\\" + name; }
    // Reads the whole file in 64-byte pieces. A failed open returns the error code in angle
    // brackets, so a mismatch shows the code in the compared text.
    std::string read(const std::u16string& path) {
        auto& f = filesApi();
        const Handle h =
            f.createFileW(path.c_str(), kGENERIC_READ, kFILE_SHARE_READ, kOPEN_EXISTING, 0);
        if (h == kINVALID_FILE_HANDLE) return "<" + std::to_string(f.getLastError()) + ">";
        std::string out;
        char buffer[64];
        std::uint32_t n = 0;
        while (f.readFile(h, buffer, sizeof buffer, &n) && n > 0) out.append(buffer, n);
        f.closeHandle(h);
        return out;
    }
    std::unique_ptr<Machine> m;
    std::u16string s;
};

TEST_F(FilesContract, CreateDirectoryAnswersLikeTheShell) {
    struct Row {
        const char* what;
        std::u16string path;
        std::int32_t status;
    };
    // An existing folder and a file in the way give the same code, and a relative path is refused.
    // Only the first row creates anything, with all its missing parents.
    const Row rows[] = {
        {"new, with missing parents", at(u"new\\a\\b"), kERROR_SUCCESS},
        {"existing folder", at(u"folder"), kERROR_ALREADY_EXISTS},
        {"a file in the way", at(u"file.txt"), kERROR_ALREADY_EXISTS},
        {"relative path", u"relative\\path", kERROR_BAD_PATHNAME},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        EXPECT_EQ(filesApi().shCreateDirectoryExW(0, r.path.c_str()), r.status);
    }
    // The nested folder made by the first row exists and is a folder.
    EXPECT_EQ(filesApi().getFileAttributesW(at(u"new\\a\\b").c_str()) & kFILE_ATTRIBUTE_DIRECTORY,
              kFILE_ATTRIBUTE_DIRECTORY);
}

TEST_F(FilesContract, AttributesTellFilesFoldersAndWhatIsMissing) {
    auto& f = filesApi();
    const std::uint32_t file = f.getFileAttributesW(at(u"file.txt").c_str());
    ASSERT_NE(file, kINVALID_FILE_ATTRIBUTES);
    EXPECT_EQ(file & kFILE_ATTRIBUTE_DIRECTORY, 0u);
    const std::uint32_t folder = f.getFileAttributesW(at(u"FOLDER").c_str());
    ASSERT_NE(folder, kINVALID_FILE_ATTRIBUTES) << "names compare without regard to case";
    EXPECT_EQ(folder & kFILE_ATTRIBUTE_DIRECTORY, kFILE_ATTRIBUTE_DIRECTORY);

    // A missing name gives FILE_NOT_FOUND, but a missing parent gives PATH_NOT_FOUND, so callers
    // can tell which part is absent.
    EXPECT_EQ(f.getFileAttributesW(at(u"missing.txt").c_str()), kINVALID_FILE_ATTRIBUTES);
    EXPECT_EQ(f.getLastError(), std::uint32_t(kERROR_FILE_NOT_FOUND));
    EXPECT_EQ(f.getFileAttributesW(at(u"missing\\x.txt").c_str()), kINVALID_FILE_ATTRIBUTES);
    EXPECT_EQ(f.getLastError(), std::uint32_t(kERROR_PATH_NOT_FOUND));
}

TEST_F(FilesContract, FileIsWrittenReadAndTruncated) {
    auto& f = filesApi();
    const std::u16string p = at(u"made.bin");
    // CREATE_ALWAYS with no sharing: the file is made new.
    Handle h = f.createFileW(p.c_str(), kGENERIC_WRITE, 0, kCREATE_ALWAYS, 0);
    ASSERT_NE(h, kINVALID_FILE_HANDLE);
    std::uint32_t n = 0;
    EXPECT_TRUE(f.writeFile(h, "hello world", 11, &n));
    EXPECT_EQ(n, 11u);
    // Flush and close must both succeed before the bytes are read back through a second handle.
    EXPECT_TRUE(f.flushFileBuffers(h));
    EXPECT_TRUE(f.closeHandle(h));
    EXPECT_EQ(read(p), "hello world");

    h = f.createFileW(p.c_str(), kGENERIC_WRITE, 0, kCREATE_ALWAYS, 0);
    ASSERT_NE(h, kINVALID_FILE_HANDLE);
    // The second CREATE_ALWAYS succeeds on the existing file, truncates it, and still sets
    // ALREADY_EXISTS. "hi" then replaces all eleven bytes, not just the first two.
    EXPECT_EQ(f.getLastError(), std::uint32_t(kERROR_ALREADY_EXISTS)) << "it replaced a file";
    EXPECT_TRUE(f.writeFile(h, "hi", 2, &n));
    f.closeHandle(h);
    EXPECT_EQ(read(p), "hi");

    h = f.createFileW(p.c_str(), kGENERIC_READ, kFILE_SHARE_READ, kOPEN_EXISTING, 0);
    ASSERT_NE(h, kINVALID_FILE_HANDLE);
    char buffer[8];
    // The first read returns both bytes; the second returns true with 0 bytes, which is how the
    // end of the file shows.
    EXPECT_TRUE(f.readFile(h, buffer, 8, &n));
    EXPECT_EQ(n, 2u);
    EXPECT_TRUE(f.readFile(h, buffer, 8, &n)) << "the end of the file is not a failure";
    EXPECT_EQ(n, 0u);
    f.closeHandle(h);
}

TEST_F(FilesContract, OpeningWhatIsNotAFileFails) {
    struct Row {
        const char* what;
        std::u16string path;
        std::uint32_t access;
        std::uint32_t disposition;
        std::uint32_t error;
    };
    // Opening a folder as a file, or creating a file over a folder, is denied access rather than
    // reported missing.
    const Row rows[] = {
        {"missing file", at(u"missing.txt"), kGENERIC_READ, kOPEN_EXISTING, kERROR_FILE_NOT_FOUND},
        {"missing folder", at(u"missing\\x.txt"), kGENERIC_READ, kOPEN_EXISTING,
         kERROR_PATH_NOT_FOUND},
        {"create in a missing folder", at(u"missing\\x.txt"), kGENERIC_WRITE, kCREATE_ALWAYS,
         kERROR_PATH_NOT_FOUND},
        {"a folder opened as a file", at(u"folder"), kGENERIC_READ, kOPEN_EXISTING,
         kERROR_ACCESS_DENIED},
        {"a folder replaced by a file", at(u"folder"), kGENERIC_WRITE, kCREATE_ALWAYS,
         kERROR_ACCESS_DENIED},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        const Handle h =
            filesApi().createFileW(r.path.c_str(), r.access, kFILE_SHARE_READ, r.disposition, 0);
        EXPECT_EQ(h, kINVALID_FILE_HANDLE);
        EXPECT_EQ(filesApi().getLastError(), r.error);
        // Closed only if the open unexpectedly succeeded, so a failing row leaks no handle.
        if (h != kINVALID_FILE_HANDLE) filesApi().closeHandle(h);
    }
}

// The calls a resumable download needs: the real length, a move to any place, and cutting
// the file at the pointer.
TEST_F(FilesContract, PointerSizeAndEndOfFile) {
    auto& f = filesApi();
    const std::u16string p = at(u"resume.bin");
    // Opened for reading and writing so that one handle can seek, truncate and write.
    const Handle h = f.createFileW(p.c_str(), kGENERIC_READ | kGENERIC_WRITE, 0, kCREATE_ALWAYS, 0);
    ASSERT_NE(h, kINVALID_FILE_HANDLE);
    std::uint32_t n = 0;
    ASSERT_TRUE(f.writeFile(h, "0123456789", 10, &n));
    struct Row {
        const char* what;
        std::int64_t distance;
        std::uint32_t method;
        bool ok;
        std::int64_t at;  // the place after the call (unchanged after a failure)
        std::uint32_t error;
    };
    // Traced on the 10-byte file: from the beginning +4 gives 4, +2 from the current place gives
    // 6, -3 from the end gives 7, and +5 from the end gives 15, past the end. Then -1 from the
    // beginning fails with NEGATIVE_SEEK and leaves the pointer at 15.
    const Row rows[] = {
        {"from the start", 4, kFILE_BEGIN, true, 4, 0},
        {"from the current place", 2, kFILE_CURRENT, true, 6, 0},
        {"from the end", -3, kFILE_END, true, 7, 0},
        {"beyond the end is allowed", 5, kFILE_END, true, 15, 0},
        {"before the start", -1, kFILE_BEGIN, false, 15, kERROR_NEGATIVE_SEEK},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        std::int64_t at = -1;
        EXPECT_EQ(f.setFilePointerEx(h, r.distance, &at, r.method) != 0, r.ok);
        if (r.ok) {
            EXPECT_EQ(at, r.at);
        } else {
            EXPECT_EQ(f.getLastError(), r.error);
            // A zero move from the current place reads the pointer back without changing it.
            std::int64_t now = -1;
            EXPECT_TRUE(f.setFilePointerEx(h, 0, &now, kFILE_CURRENT));
            EXPECT_EQ(now, r.at);
        }
    }
    std::int64_t size = -1;
    EXPECT_TRUE(f.getFileSizeEx(h, &size));
    EXPECT_EQ(size, 10) << "moving the pointer alone does not change the length";

    // Cutting at 4 leaves "0123", and "xy" written at the end makes 6 bytes. Moving to 8 and
    // setting the end then extends the file with two zero bytes: "0123xy\0\0".
    ASSERT_TRUE(f.setFilePointerEx(h, 4, nullptr, kFILE_BEGIN));
    EXPECT_TRUE(f.setEndOfFile(h));
    EXPECT_TRUE(f.getFileSizeEx(h, &size));
    EXPECT_EQ(size, 4);
    ASSERT_TRUE(f.setFilePointerEx(h, 0, nullptr, kFILE_END));
    ASSERT_TRUE(f.writeFile(h, "xy", 2, &n));
    ASSERT_TRUE(f.setFilePointerEx(h, 8, nullptr, kFILE_BEGIN));
    EXPECT_TRUE(f.setEndOfFile(h)) << "the end may also move outwards";
    EXPECT_TRUE(f.getFileSizeEx(h, &size));
    EXPECT_EQ(size, 8);
    f.closeHandle(h);
    EXPECT_EQ(read(p), std::string("0123xy\0\0", 8));

    // The handle was closed just above, so the size query must fail with INVALID_HANDLE.
    EXPECT_FALSE(f.getFileSizeEx(h, &size)) << "a closed handle";
    EXPECT_EQ(f.getLastError(), std::uint32_t(kERROR_INVALID_HANDLE));
}

TEST_F(FilesContract, FileHeldWithoutSharingRefusesOtherOpens) {
    auto& f = filesApi();
    const std::u16string p = at(u"file.txt");
    // A writer opened with share mode 0 blocks every other open, even one that offers to share
    // everything.
    const Handle held = f.createFileW(p.c_str(), kGENERIC_WRITE, 0, kOPEN_EXISTING, 0);
    ASSERT_NE(held, kINVALID_FILE_HANDLE);
    const Handle second = f.createFileW(p.c_str(), kGENERIC_READ,
                                        kFILE_SHARE_READ | kFILE_SHARE_WRITE, kOPEN_EXISTING, 0);
    EXPECT_EQ(second, kINVALID_FILE_HANDLE);
    EXPECT_EQ(f.getLastError(), 32u /* ERROR_SHARING_VIOLATION */);
    if (second != kINVALID_FILE_HANDLE) f.closeHandle(second);
    f.closeHandle(held);

    const Handle reader =
        f.createFileW(p.c_str(), kGENERIC_READ, kFILE_SHARE_READ, kOPEN_EXISTING, 0);
    ASSERT_NE(reader, kINVALID_FILE_HANDLE);
    // The reader shares only reading, so a writer is refused even though the writer itself offers
    // read sharing.
    const Handle writer =
        f.createFileW(p.c_str(), kGENERIC_WRITE, kFILE_SHARE_READ, kOPEN_EXISTING, 0);
    EXPECT_EQ(writer, kINVALID_FILE_HANDLE) << "the reader shares reading only";
    EXPECT_EQ(f.getLastError(), 32u);
    if (writer != kINVALID_FILE_HANDLE) f.closeHandle(writer);
    const Handle another =
        f.createFileW(p.c_str(), kGENERIC_READ, kFILE_SHARE_READ, kOPEN_EXISTING, 0);
    EXPECT_NE(another, kINVALID_FILE_HANDLE) << "readers share with readers";
    if (another != kINVALID_FILE_HANDLE) f.closeHandle(another);
    f.closeHandle(reader);
}

TEST_F(FilesContract, ExclusiveLockHoldsAgainstEveryOtherHandleUntilReleased) {
    auto& f = filesApi();
    const std::u16string p = at(u"file.txt");
    const auto open = [&] {
        return f.createFileW(p.c_str(), kGENERIC_READ | kGENERIC_WRITE,
                             kFILE_SHARE_READ | kFILE_SHARE_WRITE | kFILE_SHARE_DELETE,
                             kOPEN_EXISTING, 0);
    };
    // Two handles to one file, both sharing everything, so only the lock can refuse anything.
    const Handle a = open(), b = open();
    ASSERT_NE(a, kINVALID_FILE_HANDLE);
    ASSERT_NE(b, kINVALID_FILE_HANDLE);
    // Asks for the exclusive lock without waiting: a held lock gives LOCK_VIOLATION at once
    // instead of blocking.
    const auto now = kLOCKFILE_EXCLUSIVE_LOCK | kLOCKFILE_FAIL_IMMEDIATELY;
    EXPECT_TRUE(f.lockFileEx(a, kLOCKFILE_EXCLUSIVE_LOCK));
    EXPECT_FALSE(f.lockFileEx(b, now));
    EXPECT_EQ(f.getLastError(), kERROR_LOCK_VIOLATION);
    EXPECT_TRUE(f.unlockFileEx(a));
    EXPECT_TRUE(f.lockFileEx(b, now)) << "released";
    f.closeHandle(b);
    // b was closed while holding the lock, and a can take it again without any unlock.
    EXPECT_TRUE(f.lockFileEx(a, now)) << "closing a handle releases its lock";
    f.closeHandle(a);
}

TEST_F(FilesContract, MoveCopyAndDeleteAnswerAsKernel32) {
    auto& f = filesApi();
    // Without REPLACE_EXISTING, a move onto an existing name fails. With it, other.txt takes
    // file.txt's content and file.txt is gone.
    EXPECT_FALSE(f.moveFileExW(at(u"file.txt").c_str(), at(u"other.txt").c_str(), 0));
    EXPECT_EQ(f.getLastError(), std::uint32_t(kERROR_ALREADY_EXISTS));
    EXPECT_TRUE(f.moveFileExW(at(u"file.txt").c_str(), at(u"other.txt").c_str(),
                              kMOVEFILE_REPLACE_EXISTING | kMOVEFILE_WRITE_THROUGH));
    EXPECT_EQ(read(at(u"other.txt")), "content");
    EXPECT_EQ(f.getFileAttributesW(at(u"file.txt").c_str()), kINVALID_FILE_ATTRIBUTES);
    EXPECT_FALSE(f.moveFileExW(at(u"file.txt").c_str(), at(u"again.txt").c_str(), 0));
    EXPECT_EQ(f.getLastError(), std::uint32_t(kERROR_FILE_NOT_FOUND));
    // Replacing does not extend to a folder as the destination.
    EXPECT_FALSE(
        f.moveFileExW(at(u"other.txt").c_str(), at(u"folder").c_str(), kMOVEFILE_REPLACE_EXISTING));
    EXPECT_EQ(f.getLastError(), std::uint32_t(kERROR_ACCESS_DENIED))
        << "a folder is not replaced by a file";

    // With a third argument of 1, an existing destination is refused (here the source itself) with
    // FILE_EXISTS, not ALREADY_EXISTS.
    EXPECT_FALSE(f.copyFileW(at(u"other.txt").c_str(), at(u"other.txt").c_str(), 1));
    EXPECT_EQ(f.getLastError(), std::uint32_t(kERROR_FILE_EXISTS));
    EXPECT_TRUE(f.copyFileW(at(u"other.txt").c_str(), at(u"copy.txt").c_str(), 1));
    EXPECT_EQ(read(at(u"copy.txt")), "content");

    EXPECT_TRUE(f.deleteFileW(at(u"copy.txt").c_str()));
    EXPECT_FALSE(f.deleteFileW(at(u"copy.txt").c_str()));
    EXPECT_EQ(f.getLastError(), std::uint32_t(kERROR_FILE_NOT_FOUND));
    // deleteFileW does not remove a folder; it answers access denied.
    EXPECT_FALSE(f.deleteFileW(at(u"folder").c_str()));
    EXPECT_EQ(f.getLastError(), std::uint32_t(kERROR_ACCESS_DENIED));
}

TEST_F(FilesContract, HardLinkIsASecondNameThatOutlivesAReplacedOriginal) {
    auto& f = filesApi();
    m->file(at(u"orig.txt"), textBytes("old bytes"));
    m->file(at(u"new.txt"), textBytes("new"));
    // The link is a second name for the same bytes, so reading it gives the original content.
    ASSERT_TRUE(f.createHardLinkW(at(u"link.txt").c_str(), at(u"orig.txt").c_str()));
    EXPECT_EQ(read(at(u"link.txt")), "old bytes");
    // The original name replaced by a rename: the second name keeps the old file.
    ASSERT_TRUE(
        f.moveFileExW(at(u"new.txt").c_str(), at(u"orig.txt").c_str(), kMOVEFILE_REPLACE_EXISTING));
    EXPECT_EQ(read(at(u"orig.txt")), "new");
    EXPECT_EQ(read(at(u"link.txt")), "old bytes");

    // A hard link is not made over an existing name, to a folder, or to a missing source, and each
    // case has its own code.
    EXPECT_FALSE(f.createHardLinkW(at(u"link.txt").c_str(), at(u"orig.txt").c_str()));
    EXPECT_EQ(f.getLastError(), std::uint32_t(kERROR_ALREADY_EXISTS));
    EXPECT_EQ(read(at(u"link.txt")), "old bytes") << "an existing name is not replaced";
    EXPECT_FALSE(f.createHardLinkW(at(u"flink").c_str(), at(u"folder").c_str()));
    EXPECT_EQ(f.getLastError(), std::uint32_t(kERROR_ACCESS_DENIED));
    EXPECT_FALSE(f.createHardLinkW(at(u"none-link").c_str(), at(u"absent.txt").c_str()));
    EXPECT_EQ(f.getLastError(), std::uint32_t(kERROR_FILE_NOT_FOUND));
}

TEST_F(FilesContract, RemoveDirectoryTakesOnlyAnEmptyFolder) {
    m->folder(at(u"empty"));
    m->file(at(u"full\\x.txt"), textBytes("x"));
    struct Row {
        const char* what;
        std::u16string path;
        bool removed;
        std::uint32_t error;
    };
    // "EMPTY" in capitals still removes the folder named empty. A file gives ERROR_DIRECTORY here,
    // unlike deleteFileW on a folder, which gives access denied.
    const Row rows[] = {
        {"an empty folder", at(u"EMPTY"), true, 0},
        {"a folder with a file", at(u"full"), false, kERROR_DIR_NOT_EMPTY},
        {"a file", at(u"file.txt"), false, kERROR_DIRECTORY},
        {"a missing name", at(u"missing"), false, kERROR_FILE_NOT_FOUND},
        {"below a missing folder", at(u"missing\\below"), false, kERROR_PATH_NOT_FOUND},
    };
    auto& f = filesApi();
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        EXPECT_EQ(f.removeDirectoryW(r.path.c_str()) != 0, r.removed);
        if (!r.removed) {
            EXPECT_EQ(f.getLastError(), r.error);
        }
    }
    // Only the empty folder went; the full folder's file and the plain file remain.
    EXPECT_EQ(f.getFileAttributesW(at(u"empty").c_str()), kINVALID_FILE_ATTRIBUTES);
    EXPECT_EQ(read(at(u"full\\x.txt")), "x");
    EXPECT_EQ(read(at(u"file.txt")), "content");
}

// A folder link is seen as a link (the folder attribute and the reparse mark), leads to its
// target, and removing it never takes what it points to.
TEST_F(FilesContract, AFolderLinkShowsAsALinkAndNeverTakesItsTarget) {
    m->file(at(u"target\\inside.txt"), textBytes("kept"));
    m->folderLink(at(u"link"), at(u"target"));
    auto& f = filesApi();
    const std::uint32_t link = f.getFileAttributesW(at(u"link").c_str());
    ASSERT_NE(link, kINVALID_FILE_ATTRIBUTES);
    EXPECT_EQ(link & (kFILE_ATTRIBUTE_DIRECTORY | kFILE_ATTRIBUTE_REPARSE_POINT),
              kFILE_ATTRIBUTE_DIRECTORY | kFILE_ATTRIBUTE_REPARSE_POINT);
    // The target itself is a plain folder with no reparse mark.
    EXPECT_EQ(f.getFileAttributesW(at(u"target").c_str()) & kFILE_ATTRIBUTE_REPARSE_POINT, 0u);
    FindData d;
    // Listing shows the link with the same two attributes as getFileAttributesW.
    const Handle h = f.findFirstFileW(at(u"li*").c_str(), &d);
    ASSERT_NE(h, kINVALID_FILE_HANDLE);
    EXPECT_EQ(winpath::toUtf8(d.cFileName), "link");
    EXPECT_EQ(d.dwFileAttributes & (kFILE_ATTRIBUTE_DIRECTORY | kFILE_ATTRIBUTE_REPARSE_POINT),
              kFILE_ATTRIBUTE_DIRECTORY | kFILE_ATTRIBUTE_REPARSE_POINT);
    f.findClose(h);
    // A path through the link reaches the file inside the target.
    EXPECT_EQ(read(at(u"link\\inside.txt")), "kept");

    const bool removed = f.removeDirectoryW(at(u"link").c_str()) != 0;
    if (underWine() && !removed) {
        // Wine 8 removes a linked folder as the folder it leads to: this one is not empty.
        EXPECT_EQ(f.getLastError(), std::uint32_t(kERROR_DIR_NOT_EMPTY));
    } else {
        EXPECT_TRUE(removed) << f.getLastError();
        EXPECT_EQ(f.getFileAttributesW(at(u"link").c_str()), kINVALID_FILE_ATTRIBUTES);
    }
    // Whichever branch ran, the target and its file must survive.
    EXPECT_EQ(read(at(u"target\\inside.txt")), "kept");
    EXPECT_NE(f.getFileAttributesW(at(u"target").c_str()), kINVALID_FILE_ATTRIBUTES);
}

// A folder opened for its attributes answers what it is: the volume and the file id, the
// same through a link to it and from a second handle, another for another folder. Where the
// file system has no 128-bit ids the older call answers alike.
TEST_F(FilesContract, AFolderIsKnownByItsIdentityWhicheverPathReachesIt) {
    m->folder(at(u"other"));
    m->folderLink(at(u"link"), at(u"folder"));
    auto& f = filesApi();
    struct Identity {
        bool ok = false;
        std::uint64_t volume = 0;
        std::vector<std::uint8_t> id;
        std::uint64_t index = 0;  // the older call's
        std::uint32_t serial = 0;
        std::uint32_t attributes = 0;
    };
    // Opens with only FILE_READ_ATTRIBUTES and BACKUP_SEMANTICS, which is what lets a folder be
    // opened as a handle. It reads the 128-bit id where offered, and always the older 64-bit
    // index.
    auto identityOf = [&](const std::u16string& path) {
        Identity r;
        const Handle h = f.createFileW(path.c_str(), kFILE_READ_ATTRIBUTES,
                                       kFILE_SHARE_READ | kFILE_SHARE_WRITE | kFILE_SHARE_DELETE,
                                       kOPEN_EXISTING, kFILE_FLAG_BACKUP_SEMANTICS);
        EXPECT_NE(h, kINVALID_FILE_HANDLE) << winpath::toUtf8(path) << " " << f.getLastError();
        if (h == kINVALID_FILE_HANDLE) return r;
        FileIdInfo info;
        if (f.getFileInformationByHandleEx(h, kFileIdInfo, &info, sizeof info)) {
            r.volume = info.VolumeSerialNumber;
            r.id.assign(std::begin(info.FileId), std::end(info.FileId));
        } else {
            EXPECT_TRUE(underWine()) << "128-bit ids where the file system has them";
        }
        ByHandleFileInformation old;
        r.ok = f.getFileInformationByHandle(h, &old) != 0;
        EXPECT_TRUE(r.ok) << f.getLastError();
        r.serial = old.dwVolumeSerialNumber;
        // The index is the high word shifted above the low one: high 1 and low 2 give 0x100000002.
        r.index = (std::uint64_t(old.nFileIndexHigh) << 32) | old.nFileIndexLow;
        r.attributes = old.dwFileAttributes;
        EXPECT_TRUE(f.closeHandle(h));
        return r;
    };
    // A second open of the same folder, and an open through the link, must both give the folder's
    // own identity: the link answers for its target.
    const Identity folder = identityOf(at(u"folder"));
    const Identity again = identityOf(at(u"folder"));
    const Identity linked = identityOf(at(u"link"));
    const Identity other = identityOf(at(u"other"));
    ASSERT_TRUE(folder.ok && again.ok && linked.ok && other.ok);
    EXPECT_NE(folder.attributes & kFILE_ATTRIBUTE_DIRECTORY, 0u);
    struct Row {
        const char* what;
        const Identity& a;
        const Identity& b;
        bool same;
    };
    const Row rows[] = {
        {"a second handle", folder, again, true},
        {"through a link", folder, linked, true},
        {"another folder", folder, other, false},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        // All four parts must agree for a match. The serial alone must agree in every row because
        // everything lies on one volume, so another folder differs by its index.
        EXPECT_EQ(r.a.volume == r.b.volume && r.a.id == r.b.id && r.a.serial == r.b.serial &&
                      r.a.index == r.b.index,
                  r.same);
        EXPECT_EQ(r.a.serial, r.b.serial) << "one volume";
        EXPECT_EQ(r.a.index == r.b.index, r.same);
    }
    // Another class, or a buffer too small for the answer, is refused.
    const Handle h = f.createFileW(at(u"folder").c_str(), kFILE_READ_ATTRIBUTES, kFILE_SHARE_READ,
                                   kOPEN_EXISTING, kFILE_FLAG_BACKUP_SEMANTICS);
    ASSERT_NE(h, kINVALID_FILE_HANDLE);
    std::uint8_t small[4];
    // A 4-byte buffer is too small for a FileIdInfo, so the call fails.
    EXPECT_FALSE(f.getFileInformationByHandleEx(h, kFileIdInfo, small, sizeof small));
    f.closeHandle(h);
}

TEST_F(FilesContract, FindListsDotsThenNamesInOrder) {
    m->file(at(u"list\\b.txt"), textBytes("bb"));
    m->file(at(u"list\\A.log"), textBytes("a"));
    m->file(at(u"list\\c.txt"), textBytes("ccc"));
    m->folder(at(u"list\\Sub"));
    // Writes each entry as its name plus '/' for a folder, or ':' and the size for a file. A
    // failed find gives the error code in angle brackets, and a completed listing must end with
    // NO_MORE_FILES.
    auto list = [&](const std::u16string& pattern) {
        std::vector<std::string> names;
        FindData d;
        const Handle h = filesApi().findFirstFileW(pattern.c_str(), &d);
        if (h == kINVALID_FILE_HANDLE)
            return std::vector<std::string>{"<" + std::to_string(filesApi().getLastError()) + ">"};
        do {
            std::string name = winpath::toUtf8(d.cFileName);
            if (d.dwFileAttributes & kFILE_ATTRIBUTE_DIRECTORY)
                name += "/";
            else
                name += ":" + std::to_string(d.fileSize);
            names.push_back(name);
        } while (filesApi().findNextFileW(h, &d));
        EXPECT_EQ(filesApi().getLastError(), std::uint32_t(kERROR_NO_MORE_FILES));
        filesApi().findClose(h);
        return names;
    };
    // The dots come first, then names in order without regard to case: A.log before b.txt, and Sub
    // after c.txt.
    EXPECT_EQ(list(at(u"list\\*")),
              (std::vector<std::string>{"./", "../", "A.log:1", "b.txt:2", "c.txt:3", "Sub/"}));
    // The dot entries do not match *.txt, so only the two text files are listed.
    EXPECT_EQ(list(at(u"list\\*.txt")), (std::vector<std::string>{"b.txt:2", "c.txt:3"}));
    // A pattern that matches nothing fails instead of giving an empty list, and its code differs
    // from that of a missing folder below.
    EXPECT_EQ(list(at(u"list\\*.none")), (std::vector<std::string>{"<2>"}));
    EXPECT_EQ(list(at(u"missing\\*")), (std::vector<std::string>{"<3>"}));
}

}  // namespace
}  // namespace tavrel::contract
