// The video library store over the real media-information library and thumbnail maker, on
// the clips the media_clips fixture makes.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include "facility/media_info/media_info_reader.h"
#include "facility/thumbnail/video_thumbnailer.h"
#include "support/fresh_process.h"
#include "support/log_capture.h"
#include "support/media_repo_fixture.h"
#include "support/qt_test_util.h"
#include "utils/text_locale.h"

namespace tavrel {
namespace {

namespace fs = std::filesystem;
using test::runTask;

// Absolute path of a fixture clip; the directory comes from the TAVREL_MEDIA_CLIPS_DIR macro.
std::string clip(const char* name) { return std::string(TAVREL_MEDIA_CLIPS_DIR) + "/" + name; }

// Width and height from a JPEG's start-of-frame segment; {0, 0} when it has none.
std::pair<int, int> jpegSize(const QByteArray& b) {
    // A JPEG must open with the FF D8 start-of-image marker; anything shorter than four bytes or
    // without that marker is rejected before the segment walk.
    if (b.size() < 4 || static_cast<unsigned char>(b[0]) != 0xFF ||
        static_cast<unsigned char>(b[1]) != 0xD8) {
        return {0, 0};
    }
    // Segments start right after the two-byte start-of-image marker.
    int i = 2;
    // The i + 9 bound keeps every read below, up to b[i + 8], inside the buffer.
    while (i + 9 < b.size()) {
        // Each segment must begin with FF; a stray byte ends the walk with {0, 0} instead of
        // searching for the next marker.
        if (static_cast<unsigned char>(b[i]) != 0xFF) return {0, 0};
        const unsigned char marker = static_cast<unsigned char>(b[i + 1]);
        // Big-endian segment length; it counts its own two bytes but not the two marker bytes,
        // hence the 2 + length step below.
        const int length =
            (static_cast<unsigned char>(b[i + 2]) << 8) | static_cast<unsigned char>(b[i + 3]);
        // Markers C0 to C3 are start-of-frame kinds; their payload holds a precision byte at i +
        // 4, then height and width as big-endian 16-bit values.
        if (marker >= 0xC0 && marker <= 0xC3) {
            const int h =
                (static_cast<unsigned char>(b[i + 5]) << 8) | static_cast<unsigned char>(b[i + 6]);
            const int w =
                (static_cast<unsigned char>(b[i + 7]) << 8) | static_cast<unsigned char>(b[i + 8]);
            return {w, h};
        }
        // Example: a segment at i = 2 with length 16 moves i to 20, where the next marker must
        // sit.
        i += 2 + length;
    }
    // Ran out of bytes before any frame header was found.
    return {0, 0};
}

// The reader factory the fixture calls; a library that fails to load is recorded as a test
// failure, but the reader is still returned, so the store works with an unusable one.
std::unique_ptr<IMediaInfo> realReader() {
    auto r = std::make_unique<MediaInfoReader>();
    EXPECT_TRUE(r->load()) << r->errorString().toStdString();
    return r;
}

class RealMediaTest : public ::testing::Test {
protected:
    // Every test starts with the store initialised over the real reader and thumbnail maker;
    // runTask drives init before the test body runs.
    RealMediaTest() : f(&realReader, std::make_shared<VideoThumbnailMaker>()) {
        runTask(f.repo->init());
    }
    // Copies a fixture clip onto the machine's C: drive under folder and returns the file as the
    // store receives it: Windows path C:\folder\name plus the copied size.
    PickedFile copyClip(const char* source, const QString& name,
                        const std::string& folder = "videos") {
        const std::string target = f.machine.driveC() + "/" + folder + "/" + name.toStdString();
        fs::create_directories(fs::path(target).parent_path());
        fs::copy_file(clip(source), target, fs::copy_options::overwrite_existing);
        QString win = QString::fromStdString("C:\\" + folder + "\\") + name;
        return PickedFile{name, win, static_cast<std::int64_t>(fs::file_size(target))};
    }
    // Like copyClip but with given bytes, in the other folder by default, so hostile inputs sit
    // apart from the videos folder.
    PickedFile writeFile(const QString& name, const std::string& bytes,
                         const std::string& folder = "other") {
        const std::string target = f.machine.driveC() + "/" + folder + "/" + name.toStdString();
        test::writeNative(target, bytes);
        return PickedFile{name, QString::fromStdString("C:\\" + folder + "\\") + name,
                          static_cast<std::int64_t>(bytes.size())};
    }
    // Reads the stored picture for a media name from the native thumbnail folder, using the
    // store's own file-name rule.
    QByteArray thumbnail(const QString& name) {
        return test::MediaRepoFixture::readNative(
            f.nativeThumbs() + "/" + Windows3DMediaExt::thumbnailFileName(name).toStdString());
    }
    // Every file of the picture folder: none may be empty, none temporary.
    void expectCleanThumbnailFolder() {
        for (const auto& e : fs::directory_iterator(f.nativeThumbs())) {
            EXPECT_GT(fs::file_size(e.path()), 0u) << e.path();
            EXPECT_EQ(e.path().extension(), ".jpeg") << e.path();
        }
    }

    test::MediaRepoFixture f;
};

TEST_F(RealMediaTest, ReaderAnswers) {
    // The reader the fixture built through realReader.
    auto* reader = f.repo->mi();
    ASSERT_TRUE(reader && reader->usable());
    // A missing file yields a null handle rather than an exception.
    EXPECT_EQ(reader->open(QString::fromStdString(f.machine.driveC() + "/none.mp4"), QString()),
              nullptr);
    // The reader takes a native path, not a Windows one.
    auto* h = reader->open(QString::fromStdString(clip("clip.mp4")), QString());
    ASSERT_NE(h, nullptr);
    auto get = [&](const char* p) {
        return reader->get(h, MediaStreamKind::video, 0, QString::fromLatin1(p),
                           MediaInfoKind::text, MediaInfoKind::name);
    };
    // The duration text carries units, so the stored length stays unset; "Duration" alone
    // would be milliseconds.
    EXPECT_EQ(get("Duration/String2"), QStringLiteral("1 s 0 ms"));
    EXPECT_EQ(get("Duration"), QStringLiteral("1000"));
    EXPECT_EQ(get("Width"), QStringLiteral("160"));
    EXPECT_EQ(get("Format"), QStringLiteral("AVC"));
    reader->close(h);
    reader->deleteHandle(h);
    // A reader whose library does not load is unusable, and says so.
    MediaInfoReader missing(QStringLiteral("libno-such-media-library.so.0"));
    EXPECT_FALSE(missing.load());
    EXPECT_FALSE(missing.usable());
    // Opening through an unusable reader throws MediaInfoError, unlike the missing-file case
    // above, which returns null.
    EXPECT_THROW(missing.open(QStringLiteral("/x"), QString()), MediaInfoError);
    // Never a place relative to the working folder.
    MediaInfoReader relative(QStringLiteral("./libmediainfo.so.0"));
    EXPECT_FALSE(relative.load());
}

TEST_F(RealMediaTest, ImportsFieldsSpliceAndAPicture) {
    const auto a = copyClip("clip.mp4", QStringLiteral("clip.mp4"));
    const auto w = copyClip("wide.mp4", QStringLiteral("wide.mp4"));
    runTask(f.repo->addLocalMedia({a, w}, true), 60000);
    // Records come back in pick order: clip.mp4 first, wide.mp4 second.
    const auto records = f.records();
    ASSERT_EQ(records.size(), 2u);
    const auto& m = records[0];
    EXPECT_EQ(m.videoWidth, 160);
    EXPECT_EQ(m.videoHeight, 90);
    EXPECT_FALSE(m.videoLength.has_value());
    EXPECT_EQ(m.encodeFormat, QStringLiteral("AVC"));
    // The 160-wide clip is flagged 3D with a half splice, while the 400-wide clip below gets a
    // full splice.
    EXPECT_EQ(m.is3D, true);
    EXPECT_EQ(m.spliceType, Win3dMediaSplice::half);
    EXPECT_EQ(m.fileSize, a.size);
    EXPECT_EQ(records[1].videoWidth, 400);
    EXPECT_EQ(records[1].spliceType, Win3dMediaSplice::full);
    ASSERT_TRUE(m.videoThumbnailPath.has_value());
    const auto picture = thumbnail(a.name);
    // Pictures are 300 pixels wide whatever the source width; the wide clip gives 300 by 75.
    EXPECT_EQ(jpegSize(picture).first, 300);
    EXPECT_EQ(jpegSize(thumbnail(w.name)), (std::pair<int, int>{300, 75}));
    expectCleanThumbnailFolder();
}

// Files that are no video, cut, empty, huge and sparse, gone, or oddly named: each gives one
// logged failure naming the file and step and the record the store defines; the picture
// stored under the same name, the records before and the later files are untouched.
TEST_F(RealMediaTest, HostileFiles) {
    // One good record and its picture are seeded first, so the test can prove the later failures
    // leave both untouched.
    const auto good = copyClip("clip.mp4", QStringLiteral("clip.mp4"));
    runTask(f.repo->addLocalMedia({good}, true), 60000);
    const auto before = f.records();
    const QByteArray storedPicture = thumbnail(good.name);
    ASSERT_FALSE(storedPicture.isEmpty());

    const std::string clipBytes =
        test::MediaRepoFixture::readNative(clip("clip.mp4")).toStdString();
    // Deterministic filler, identical on every run, so a failure reproduces.
    std::string random(4096, '\0');
    for (std::size_t i = 0; i < random.size(); ++i)
        random[i] = static_cast<char>((i * 7919 + 13) % 251);

    struct Case {
        const char* what;
        PickedFile file;
        bool readable;  // a real clip: full facts and a picture
        bool opens;     // the library gives a handle (texts may be empty)
    };
    std::vector<Case> cases;
    // Shares the name clip.mp4 with the good file but sits in other\, so a failed import must not
    // replace the picture stored under that name.
    cases.push_back({"not a video", writeFile(QStringLiteral("clip.mp4"), random), false, true});
    cases.push_back(
        {"truncated", writeFile(QStringLiteral("cut.mp4"), clipBytes.substr(0, 600)), false, true});
    cases.push_back({"zero bytes", writeFile(QStringLiteral("empty.mp4"), ""), false, true});
    {
        auto sparse = writeFile(QStringLiteral("sparse.mkv"), "");
        const std::string path = f.machine.driveC() + "/other/sparse.mkv";
        // Extends the empty file to 4 GiB without writing data, a size beyond 32 bits; the picked
        // size is set to match so the record check below holds.
        ASSERT_EQ(::truncate(path.c_str(), 4LL * 1024 * 1024 * 1024), 0);
        sparse.size = 4LL * 1024 * 1024 * 1024;
        cases.push_back({"4 GB sparse", sparse, false, true});
    }
    {
        auto gone = writeFile(QStringLiteral("gone.mp4"), clipBytes);
        // The file is removed after its PickedFile was built, so the record keeps the old size
        // while the probe finds nothing.
        fs::remove(f.machine.driveC() + "/other/gone.mp4");
        cases.push_back({"gone before the probe", gone, false, false});
    }
    // A name Windows refuses (a double quote) cannot be opened through the path layer.
    cases.push_back({"refused by Windows",
                     copyClip("clip.mp4", QString::fromUtf8("say \"hi\".mp4"), "odd"), false,
                     false});
    // Shell metacharacters, quotes, spaces, non-ASCII and leading dashes must reach the library as
    // one literal path; these are real clips and must import fully.
    for (const char* name : {"it's 'quoted'.mp4", "$HOME $(id).mp4", "  spaced  name .mp4",
                             "视频.mp4", "😀 clip.mp4", "-leading.mp4", "--help.mp4"}) {
        cases.push_back({name, copyClip("clip.mp4", QString::fromUtf8(name), "odd"), true, true});
    }

    // Captures log lines from here on, so the seed import's lines are not counted.
    test::LogCapture log;
    std::vector<PickedFile> files;
    for (const auto& c : cases) files.push_back(c.file);
    // One import for every case, so a failure on one file must not stop the files after it.
    runTask(f.repo->addLocalMedia(files, false), 120000);

    const auto after = f.records();
    // Each case adds exactly one record, success or failure, appended after the seeded ones in
    // case order.
    ASSERT_EQ(after.size(), before.size() + cases.size());
    EXPECT_EQ(after[0], before[0]);
    EXPECT_EQ(thumbnail(good.name), storedPicture);
    const QStringList lines = log.lines();
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const auto& c = cases[i];
        SCOPED_TRACE(c.what);
        const auto& m = after[before.size() + i];
        EXPECT_EQ(m.name, c.file.name);
        EXPECT_EQ(m.path, c.file.path);
        EXPECT_EQ(m.fileSize, c.file.size);
        // Failure lines name the native path; when native gives nothing, the Windows text is used,
        // and the "Msg: <path>: " prefix picks only this file's lines.
        QString named = test::MediaRepoFixture::native(c.file.path);
        if (named.isEmpty()) named = c.file.path;
        const auto failures = lines.filter(QStringLiteral("Msg: ") + named + QStringLiteral(": "));
        if (c.readable) {
            EXPECT_EQ(m.videoWidth, 160);
            EXPECT_EQ(m.videoHeight, 90);
            EXPECT_EQ(m.is3D, false);
            EXPECT_EQ(m.spliceType, Win3dMediaSplice::half);
            ASSERT_TRUE(m.videoThumbnailPath.has_value());
            EXPECT_EQ(jpegSize(thumbnail(m.name)).first, 300);
            EXPECT_TRUE(failures.isEmpty());
            continue;
        }
        EXPECT_FALSE(m.videoWidth.has_value());
        EXPECT_FALSE(m.spliceType.has_value());
        EXPECT_FALSE(m.videoThumbnailPath.has_value());
        // Exactly one failure line per bad file; on a mismatch the whole log is printed.
        ASSERT_EQ(failures.size(), 1) << lines.join(QLatin1Char('\n')).toStdString();
        // Files the library opens fail later at the splice step, keeping is3D false and an empty
        // format; files that never open fail at open and leave is3D unset.
        if (c.opens) {
            EXPECT_TRUE(failures[0].contains(QStringLiteral(": splice: ")))
                << failures[0].toStdString();
            EXPECT_EQ(m.is3D, false);
            EXPECT_EQ(m.encodeFormat, QString());
        } else {
            EXPECT_TRUE(failures[0].contains(QStringLiteral(": open: ")))
                << failures[0].toStdString();
            EXPECT_FALSE(m.is3D.has_value());
        }
    }
    // Failures must leave no empty or temporary picture behind.
    expectCleanThumbnailFolder();
}

// The decoders the maker drives report through libav's own log, which writes to standard
// error unless told otherwise: a damaged clip's complaints go into the app log instead.
TEST_F(RealMediaTest, LibavMessagesGoToTheLogNotToStandardError) {
    std::string bytes = test::MediaRepoFixture::readNative(clip("clip.mp4")).toStdString();
    // Inverts every 50th byte from offset 1000 on, leaving the start of the file intact.
    for (std::size_t i = 1000; i < bytes.size(); i += 50) bytes[i] = char(bytes[i] ^ 0xFF);
    const auto damaged = writeFile(QStringLiteral("damaged.mp4"), bytes);
    const std::string errFile = f.machine.driveC() + "/stderr.txt";
    // Flushed first so earlier buffered output does not land in the capture file.
    std::fflush(stderr);
    // Descriptor 2 itself is redirected, so anything written to standard error is caught, whatever
    // stream it goes through; the saved duplicate restores it afterwards.
    const int saved = ::dup(2);
    FILE* capture = std::fopen(errFile.c_str(), "w");
    ASSERT_NE(capture, nullptr);
    ::dup2(::fileno(capture), 2);
    test::LogCapture log;
    const bool made = runTask(
        f.repo->generateVideoThumbnail(damaged.path, QStringLiteral("C:\\thumbs\\damaged.jpeg")));
    // Flushed and restored before any assertion, so the test framework's own output reaches the
    // real standard error.
    std::fflush(stderr);
    ::dup2(saved, 2);
    ::close(saved);
    std::fclose(capture);
    EXPECT_FALSE(made);
    const QByteArray written = test::MediaRepoFixture::readNative(errFile);
    // libav prefixes its messages with a context address; no such text in the capture means
    // nothing reached standard error directly.
    EXPECT_FALSE(written.contains("@ 0x")) << written.toStdString();
    // The same messages must arrive in the app log under a libav: prefix.
    EXPECT_FALSE(log.lines().filter(QStringLiteral("libav: [mov,mp4")).isEmpty())
        << log.lines().join(u'\n').toStdString();
}

// Started without LANG (as CI and services may be), the C library's character type is "C"
// and a non-ASCII name does not open; after the entry's mend it does, and numbers keep "C".
TEST(RealMediaLocale, NonAsciiImportWithoutLang) {
    // A single case, run in a fresh process so the locale change cannot leak into other tests.
    struct Case {
        const char* name;
    } cases[] = {{"LANG unset"}};
    // Unset in this process before the child starts, so the child inherits none of them; the saved
    // values are put back at the end.
    std::map<std::string, std::string> saved;
    for (const char* v : {"LANG", "LC_ALL", "LC_CTYPE", "LANGUAGE"}) {
        if (const char* s = std::getenv(v)) saved[v] = s;
        ::unsetenv(v);
    }
    test::runEachInFreshProcess(cases, [](const Case&) {
        test::ChildChecks check;
        check(!isUtf8CodeSet(QString::fromLatin1(std::setlocale(LC_CTYPE, nullptr))),
              QStringLiteral("the child starts in a UTF-8 character type"));
        test::MediaRepoFixture g(&realReader, std::make_shared<VideoThumbnailMaker>());
        runTask(g.repo->init());
        const std::string target = g.machine.driveC() + "/videos/" + std::string("视频 ü.mp4");
        fs::copy_file(clip("clip.mp4"), target);
        const QString native = QString::fromStdString(target);
        auto* h = g.repo->mi()->open(native, QString());
        // Confirms the failure the mend exists for: in the C character type the reader cannot open
        // a non-ASCII native name.
        check(h == nullptr, QStringLiteral("a non-ASCII name opened in the C locale"));
        if (h) {
            g.repo->mi()->close(h);
            g.repo->mi()->deleteHandle(h);
        }
        // ensureUtf8CharacterType must report a change, and LC_NUMERIC must stay C so numbers are
        // still parsed with a dot.
        check(ensureUtf8CharacterType(), QStringLiteral("the mend changed nothing"));
        check(QString::fromLatin1(std::setlocale(LC_NUMERIC, nullptr)) == QStringLiteral("C"),
              QStringLiteral("LC_NUMERIC is not C"));
        const QString name = QString::fromUtf8("视频 ü.mp4");
        runTask(g.repo->addLocalMedia(
                    {PickedFile{name, QStringLiteral("C:\\videos\\") + name, 1666}}, true),
                60000);
        const auto records = g.records();
        check(records.size() == 1, QStringLiteral("no record"));
        if (!records.empty()) {
            check(records[0].videoWidth == 160, QStringLiteral("width not read"));
            check(records[0].is3D == true, QStringLiteral("format not set"));
            check(records[0].videoThumbnailPath.has_value(), QStringLiteral("no picture"));
        }
        check.finish();
    });
    // Only variables that were set are restored; ones unset before stay unset.
    for (const auto& [k, v] : saved) ::setenv(k.c_str(), v.c_str(), 1);
}

}  // namespace
}  // namespace tavrel
