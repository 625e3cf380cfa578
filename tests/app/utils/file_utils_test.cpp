/*
 * Tests the file helpers against a fake machine whose C: drive is built per test by
 * MachineBuilder, then swaps in a FaultyFiles layer through a scoped seam override to inject
 * failures. Each test first checks the plain outcomes (listing order, existence, reads and
 * writes), then checks that an injected failure is reported separately from an absent path, with
 * the layer's error code passed through to the caller.
 */
#include "utils/file_utils.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>

#include "platform/seam/seam_override.h"
#include "support/machine_fixture.h"

using namespace tavrel;
using tavrel::test::FaultyFiles;
using tavrel::test::MachineBuilder;

namespace {

// Each test gets a fresh fixture, so files added through machine are seen only by that test.
class FileUtils : public ::testing::Test {
protected:
    MachineBuilder machine;
};

TEST_F(FileUtils, ListingTellsFilesFromFoldersInWindowsOrder) {
    // The builder's relative paths appear under C:\, so "d/b.txt" is read back as C:\d\b.txt. The
    // folder c exists only because it holds inner.txt.
    machine.file("d/b.txt").file("d/A.acf").file("d/c/inner.txt").folder("d/Empty");
    const FolderListing l = listFolder(QStringLiteral("C:\\d"));
    ASSERT_TRUE(l.ok);
    std::vector<std::pair<QString, bool>> got;
    for (const auto& e : l.entries) got.emplace_back(e.path, e.isFolder);
    // Entries are sorted by name without regard to case, and files and folders are mixed: A.acf
    // comes before b.txt, and the folder c lies between b.txt and Empty. Files are not listed
    // first.
    const std::vector<std::pair<QString, bool>> want = {{QStringLiteral("C:\\d\\A.acf"), false},
                                                        {QStringLiteral("C:\\d\\b.txt"), false},
                                                        {QStringLiteral("C:\\d\\c"), true},
                                                        {QStringLiteral("C:\\d\\Empty"), true}};
    EXPECT_EQ(got, want);
    // An existing empty folder gives ok with no entries, while a missing folder is not ok.
    const FolderListing empty = listFolder(QStringLiteral("C:\\d\\Empty"));
    EXPECT_TRUE(empty.ok);
    EXPECT_TRUE(empty.entries.empty());
    EXPECT_FALSE(listFolder(QStringLiteral("C:\\missing")).ok);
}

TEST_F(FileUtils, ExistenceTellsAbsentFromFailed) {
    machine.file("d/f.txt").folder("d/sub");
    EXPECT_TRUE(checkFileExists(QStringLiteral("C:\\d\\f.txt")).exists());
    // Each check matches only its own kind, so a folder does not count as a file and a file does
    // not count as a folder.
    EXPECT_FALSE(checkFileExists(QStringLiteral("C:\\d\\sub")).exists());
    EXPECT_TRUE(checkFolderExists(QStringLiteral("C:\\d\\sub")).exists());
    EXPECT_FALSE(checkFolderExists(QStringLiteral("C:\\d\\f.txt")).exists());
    // A missing path is only absent; failed() is kept for errors the layer reports.
    EXPECT_FALSE(checkFolderExists(QStringLiteral("C:\\nope")).failed());
    FaultyFiles faulty;
    // Only paths containing "sub" fail their attribute lookup, so the checks made before the
    // override are unaffected.
    faulty.failAttributesContaining = u"sub";
    platform::ScopedSeamOverride<platform::FilesApi> guard(platform::setFilesApiForTest, faulty);
    const FileCheck c = checkFolderExists(QStringLiteral("C:\\d\\sub"));
    EXPECT_TRUE(c.failed());
    EXPECT_EQ(c.error, 21u);
}

TEST_F(FileUtils, ReadsUtf8WithoutTheByteOrderMark) {
    // The three leading bytes are the UTF-8 byte order mark. They must be dropped before decoding,
    // or the text would start with an extra character.
    machine.file("t/bom.txt", "\xEF\xBB\xBF\xE6\xB8\xB8 x").file("t/plain.txt", "plain");
    EXPECT_EQ(readUtf8File(QStringLiteral("C:\\t\\bom.txt")).text, QStringLiteral("游 x"));
    EXPECT_EQ(readUtf8File(QStringLiteral("C:\\t\\plain.txt")).text, QStringLiteral("plain"));
    const TextRead missing = readUtf8File(QStringLiteral("C:\\t\\none.txt"));
    EXPECT_FALSE(missing.ok);
    // A missing file sets absent and not just !ok, so callers can tell a missing file from an
    // unreadable one.
    EXPECT_TRUE(missing.absent);
    FaultyFiles faulty;
    faulty.failReadContaining = u"plain";
    platform::ScopedSeamOverride<platform::FilesApi> guard(platform::setFilesApiForTest, faulty);
    const TextRead failed = readUtf8File(QStringLiteral("C:\\t\\plain.txt"));
    EXPECT_FALSE(failed.ok);
    EXPECT_FALSE(failed.absent);
    EXPECT_EQ(failed.error, 1117u);
    // The injected read failure matches only "plain", so other files still read through the same
    // override.
    EXPECT_TRUE(readUtf8File(QStringLiteral("C:\\t\\bom.txt")).ok);
}

TEST_F(FileUtils, WriteReplacesTheWholeFileAndReportsFailures) {
    machine.file("w/f.bin", "a much longer old content");
    // The new content is shorter than the old, so the file must be truncated. Otherwise the old
    // tail would remain after "new".
    ASSERT_TRUE(writeFileReplacing(QStringLiteral("C:\\w\\f.bin"), QByteArray("new")));
    EXPECT_EQ(readFileBytes(QStringLiteral("C:\\w\\f.bin")).bytes, QByteArray("new"));
    std::uint32_t error = 0;
    // A missing parent folder is not created. The write fails and leaves a nonzero code in error.
    EXPECT_FALSE(writeFileReplacing(QStringLiteral("C:\\no\\such\\f.bin"), "x", &error));
    EXPECT_NE(error, 0u);
    FaultyFiles faulty;
    faulty.failWrite = true;
    platform::ScopedSeamOverride<platform::FilesApi> guard(platform::setFilesApiForTest, faulty);
    EXPECT_FALSE(writeFileReplacing(QStringLiteral("C:\\w\\f.bin"), "abcdef", &error));
    EXPECT_EQ(error, 112u);
}

// A file that already holds the bytes is not written again (a full disk cannot fail it);
// every other file is, whether it differs in length, in one byte or is not there at all.
TEST_F(FileUtils, WriteIfChangedWritesOnlyADifferentFile) {
    // The 200 KiB content puts the single changed byte at 150 KiB, so the comparison has to read
    // deep into the file to find it.
    const QByteArray wanted(200 * 1024, 'i');
    QByteArray oneByteOff = wanted;
    oneByteOff[150 * 1024] = 'j';
    struct Row {
        const char* name;
        std::optional<QByteArray> before;
        bool written;
    } rows[] = {
        {"same bytes", wanted, false},
        {"one byte differs", oneByteOff, true},
        {"shorter", wanted.left(wanted.size() - 1), true},
        {"longer", wanted + "x", true},
        {"empty", QByteArray(), true},
        {"absent", std::nullopt, true},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        const QString path =
            QStringLiteral("C:\\w\\") + QString::fromLatin1(r.name) + QStringLiteral(".ico");
        // For the absent case only the folder w is made, so the file itself does not exist.
        if (r.before)
            machine.file(std::string("w/") + r.name + ".ico", r.before->toStdString());
        else
            machine.folder("w");
        {
            FaultyFiles faulty;
            faulty.failWrite = true;
            // While every write fails, only the same bytes case returns true with error 0, which
            // proves that no write was attempted.
            platform::ScopedSeamOverride<platform::FilesApi> guard(platform::setFilesApiForTest,
                                                                   faulty);
            std::uint32_t error = 0;
            EXPECT_EQ(writeFileIfChanged(path, wanted, &error), !r.written);
            EXPECT_EQ(error, r.written ? 112u : 0u);
        }
        // With the real layer back, every case ends with exactly wanted on disk.
        EXPECT_TRUE(writeFileIfChanged(path, wanted));
        EXPECT_EQ(readFileBytes(path).bytes, wanted);
    }
}

}  // namespace
