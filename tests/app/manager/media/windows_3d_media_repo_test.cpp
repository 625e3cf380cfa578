/*
 * Drives Windows3DMediaRepo through MediaRepoFixture, using a scripted FakeMediaInfo as the reader
 * and FakeThumbnailer as the picture maker. The tests cover start-up loads, what each failing
 * probe step leaves in a record, the duplicate rule, thumbnail requests and answers, a thumbnail
 * that hangs, removal, update and a missing database. The repository creates its reader through
 * makeReader during init. That call also applies scripts queued with script(), so most tests queue
 * scripts first, call start(), and read reader counters and f.records() afterwards.
 */
#include <gtest/gtest.h>

#include <QObject>
#include <QThread>
#include <QTimer>
#include <coroutine>
#include <deque>

#include "app/manager/task_fixture.h"
#include "support/fake_media_info.h"
#include "support/log_capture.h"
#include "support/media_repo_fixture.h"
#include "support/qt_test_util.h"

namespace tavrel {
namespace {

using test::FakeMediaInfo;
using test::LogCapture;
using test::runTask;

// Answers every request as told; a held request waits until release().
class FakeThumbnailer : public IVideoThumbnailer {
public:
    // With fail_with_error the coroutine throws, so the awaiting import sees an exception rather
    // than false. With hold it parks until release().
    enum class Mode { succeed, fail, fail_with_error, hold };
    Mode mode = Mode::succeed;
    std::vector<ThumbnailRequest> requests;

    QCoro::Task<bool> thumbnailFile(ThumbnailRequest request) override {
        // Every request is logged before it is answered, so tests can inspect the fields of the
        // last one.
        requests.push_back(request);
        switch (mode) {
        case Mode::succeed:
            co_return true;
        case Mode::fail:
            co_return false;
        case Mode::fail_with_error:
            throw std::runtime_error("maker crashed");
        case Mode::hold:
            co_await Held{this};
            co_return true;
        }
        co_return false;
    }
    void release() {
        // Moving the handles out first means a resumed import that starts new held requests pushes
        // them into a fresh _held, not into the deque being walked.
        auto waiting = std::move(_held);
        for (auto h : waiting) h.resume();
    }
    std::size_t heldCount() const { return _held.size(); }

private:
    // An awaiter that is never ready, stores its coroutine's handle, and resumes with no value.
    struct Held {
        FakeThumbnailer* owner;
        bool await_ready() const { return false; }
        void await_suspend(std::coroutine_handle<> h) { owner->_held.push_back(h); }
        void await_resume() {}
    };
    std::deque<std::coroutine_handle<>> _held;
};

class MediaRepoTest : public ::testing::Test {
protected:
    // thumbnailer is declared before f, so it is built before f receives it. The reader lambda
    // only captures this, and it runs when the repository makes its reader.
    MediaRepoTest()
        : thumbnailer(std::make_shared<FakeThumbnailer>()),
          f([this] { return makeReader(); }, thumbnailer) {}

    // Records the reader and the thread that made it, so tests can check both. It applies every
    // queued script and takes readerUsable as it stands at the moment of the call.
    std::unique_ptr<IMediaInfo> makeReader() {
        auto r = std::make_unique<FakeMediaInfo>();
        reader = r.get();
        readerThread = QThread::currentThread();
        for (auto& [path, s] : pendingScripts) r->script(path, s);
        r->setUsable(readerUsable);
        return r;
    }
    void start() { runTask(f.repo->init()); }
    void script(const QString& name, FakeMediaInfo::Script s) {
        // Scripts are keyed by the native form of the file's Windows path, which is the path the
        // probe opens.
        pendingScripts.emplace_back(test::MediaRepoFixture::native(f.winVideo(name)), s);
    }

    std::shared_ptr<FakeThumbnailer> thumbnailer;
    test::MediaRepoFixture f;
    FakeMediaInfo* reader = nullptr;
    QThread* readerThread = nullptr;
    std::vector<std::pair<QString, FakeMediaInfo::Script>> pendingScripts;
    bool readerUsable = true;
};

// The list is published twice: once before the reader exists and once after it is made. The
// thumbnail folder is created exactly once, and the reader is built on a thread other than the
// test's.
TEST_F(MediaRepoTest, StartUpLoadsBeforeAndAfterCreatingTheReader) {
    f.writeVideo(QStringLiteral("a.mp4"));
    std::vector<bool> readerAtLoad;
    auto sub = f.repo->mediaList.listen(
        [&](const Windows3DMediaList&) { readerAtLoad.push_back(f.repo->mi() != nullptr); });
    start();
    EXPECT_EQ(readerAtLoad, (std::vector<bool>{false, true}));
    EXPECT_EQ(f.folderCreations, 1);
    EXPECT_TRUE(f.repo->dataReady.value());
    // Loading the reader's library is no work for the UI thread.
    ASSERT_NE(readerThread, nullptr);
    EXPECT_NE(readerThread, QThread::currentThread());
    EXPECT_EQ(f.repo->mi(), reader);
}

// A reader that cannot be made fails the start-up step as before: logged, the repository
// ready without a reader.
TEST_F(MediaRepoTest, ReaderThatCannotBeMadeIsLoggedAndLeavesNoReader) {
    // A separate fixture whose reader factory throws. Start-up still ends ready, with no reader. A
    // WARNING from Windows3DMediaRepo is logged, and the thrown text appears somewhere in the log.
    test::MediaRepoFixture g(
        []() -> std::unique_ptr<IMediaInfo> { throw std::runtime_error("no media library here"); },
        thumbnailer);
    LogCapture log;
    runTask(g.repo->init());
    EXPECT_TRUE(g.repo->dataReady.value());
    EXPECT_EQ(g.repo->mi(), nullptr);
    const QStringList warnings =
        log.messages(QStringLiteral("WARNING"), QStringLiteral("Windows3DMediaRepo"));
    ASSERT_FALSE(warnings.isEmpty());
    EXPECT_TRUE(log.lines().join(u'\n').contains(QStringLiteral("no media library here")))
        << warnings.join(u'\n').toStdString();
}

// What each failing probe step leaves in the record; the handle the probe opened is closed
// and freed every time, and a handle that was never opened is not touched.
TEST_F(MediaRepoTest, ProbeStepTable) {
    using S = Win3dMediaSplice;
    struct Case {
        const char* name;
        std::function<void(FakeMediaInfo::Script&)> edit;
        // When failingStep is set, it is the text expected right after the file's native path in
        // the logged "Msg: " line.
        const char* failingStep;  // nullptr: no failure
        bool opened;
        std::optional<std::int64_t> length, width, height;
        std::optional<QString> format;
        bool formatChosen;
        std::optional<S> splice;
    };
    const auto none = [](FakeMediaInfo::Script&) {};
    // A few traced cases from the table below. "zero height" is 1920x0, so width > 2 × height
    // gives full. "empty width" keeps the length and height but has no splice. "throwing get"
    // loses every fact and chooses no format. "null handle" opens nothing, so there is nothing to
    // close or free.
    const Case cases[] = {
        {"whole", none, nullptr, true, 1000, 1920, 1080, QStringLiteral("AVC"), true, S::half},
        {"null handle",
         [](auto& s) { s.opens = false; },
         ": open: ",
         false,
         {},
         {},
         {},
         {},
         false,
         {}},
        {"empty width",
         [](auto& s) { s.texts[QStringLiteral("Width")] = QString(); },
         ": splice: ",
         true,
         1000,
         {},
         1080,
         QStringLiteral("AVC"),
         true,
         {}},
        {"abc height",
         [](auto& s) { s.texts[QStringLiteral("Height")] = QStringLiteral("abc"); },
         ": splice: ",
         true,
         1000,
         1920,
         {},
         QStringLiteral("AVC"),
         true,
         {}},
        {"duration with units",
         [](auto& s) { s.texts[QStringLiteral("Duration/String2")] = QStringLiteral("1 s 0 ms"); },
         nullptr,
         true,
         {},
         1920,
         1080,
         QStringLiteral("AVC"),
         true,
         S::half},
        {"empty format", [](auto& s) { s.texts[QStringLiteral("Format")] = QString(); }, nullptr,
         true, 1000, 1920, 1080, QString(), true, S::half},
        {"throwing get",
         [](auto& s) { s.throwingParameter = QStringLiteral("Height"); },
         ": get: ",
         true,
         {},
         {},
         {},
         {},
         false,
         {}},
        {"wide", [](auto& s) { s.texts[QStringLiteral("Width")] = QStringLiteral("3840"); },
         nullptr, true, 1000, 3840, 1080, QStringLiteral("AVC"), true, S::full},
        {"zero height", [](auto& s) { s.texts[QStringLiteral("Height")] = QStringLiteral("0"); },
         nullptr, true, 1000, 1920, 0, QStringLiteral("AVC"), true, S::full},
        {"throwing close", [](auto& s) { s.closeThrows = true; }, nullptr, true, 1000, 1920, 1080,
         QStringLiteral("AVC"), true, S::half},
    };
    int index = 0;
    // All scripts are queued before start(), because makeReader applies pending scripts only when
    // the reader is made. Each case gets its own clipN name.
    for (const auto& c : cases) {
        const QString name = QStringLiteral("clip%1.mp4").arg(index++);
        auto s = FakeMediaInfo::video(QStringLiteral("1920"), QStringLiteral("1080"));
        c.edit(s);
        script(name, s);
    }
    start();
    LogCapture log;
    index = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const QString name = QStringLiteral("clip%1.mp4").arg(index++);
        // The reader is shared by every case, so its counters are compared as differences from
        // before each import.
        const int opensBefore = reader->opens, closesBefore = reader->closes,
                  deletesBefore = reader->deletes;
        log.clear();
        runTask(f.repo->addLocalMedia({f.writeVideo(name)}, true));
        const auto records = f.records();
        // index was already advanced for this case, so it equals the number of records expected so
        // far.
        ASSERT_EQ(records.size(), static_cast<std::size_t>(index));
        const auto& m = records.back();
        EXPECT_EQ(m.name, name);
        EXPECT_EQ(m.videoLength, c.length);
        EXPECT_EQ(m.videoWidth, c.width);
        EXPECT_EQ(m.videoHeight, c.height);
        EXPECT_EQ(m.encodeFormat, c.format);
        EXPECT_EQ(m.is3D, c.formatChosen ? std::optional<bool>(true) : std::nullopt);
        EXPECT_EQ(m.spliceType, c.splice);
        EXPECT_EQ(reader->opens - opensBefore, 1);
        EXPECT_EQ(reader->closes - closesBefore, c.opened ? 1 : 0);
        EXPECT_EQ(reader->deletes - deletesBefore, c.opened ? 1 : 0);
        EXPECT_EQ(reader->openHandles, 0);
        const auto failures = log.lines().filter(QStringLiteral("getInfo error, "));
        // A failing step logs exactly one "getInfo error, " line. A clean probe logs none, plus
        // exactly one DEBUG line containing "duration ". In both cases the thumbnail is still
        // asked for under the file's own name.
        if (c.failingStep) {
            ASSERT_EQ(failures.size(), 1);
            const auto all = log.lines().join(QLatin1Char('\n'));
            EXPECT_TRUE(all.contains(QStringLiteral("Msg: ") +
                                     test::MediaRepoFixture::native(f.winVideo(name)) +
                                     QString::fromLatin1(c.failingStep)))
                << all.toStdString();
        } else {
            EXPECT_TRUE(failures.isEmpty());
            EXPECT_EQ(log.messages(QStringLiteral("DEBUG"), QStringLiteral("Windows3DMediaRepo"))
                          .filter(QStringLiteral("duration "))
                          .size(),
                      1);
        }
        // The thumbnail is asked for whatever the probe found.
        EXPECT_EQ(m.videoThumbnailPath, f.repo->thumbnailPathFor(name));
    }
}

// A reader that could not be loaded, or none yet: the file is stored as undefined format and
// later files of the call are imported too.
TEST_F(MediaRepoTest, UnusableOrMissingReaderStoresUndefinedFormatsAndGoesOn) {
    // The first pass never runs init, so no reader exists. The second runs init with readerUsable
    // already false. Either way both files are stored without facts, and in the second pass no
    // handle is closed or freed.
    for (const bool beforeStartUp : {true, false}) {
        SCOPED_TRACE(beforeStartUp ? "before start-up" : "reader not loaded");
        test::MediaRepoFixture g([this] { return makeReader(); }, thumbnailer);
        readerUsable = false;
        if (!beforeStartUp) runTask(g.repo->init());
        runTask(g.repo->addLocalMedia(
            {g.writeVideo(QStringLiteral("a.mp4")), g.writeVideo(QStringLiteral("b.mp4"))}, true));
        const auto records = g.records();
        ASSERT_EQ(records.size(), 2u);
        for (const auto& m : records) {
            EXPECT_FALSE(m.is3D.has_value());
            EXPECT_FALSE(m.videoWidth.has_value());
            EXPECT_FALSE(m.encodeFormat.has_value());
            EXPECT_EQ(m.fileSize, 5);
        }
        if (!beforeStartUp) {
            EXPECT_EQ(reader->closes, 0);
            EXPECT_EQ(reader->deletes, 0);
        }
    }
}

// b.mp4 is first stored with an unset flag because its open fails, and is then rescripted as a
// good video. The table shows that a match needs the same path, name and flag with exact case, and
// that a record whose flag is unset never matches.
TEST_F(MediaRepoTest, DuplicateRule) {
    start();
    const auto a = f.writeVideo(QStringLiteral("a.mp4"));
    runTask(f.repo->addLocalMedia({a}, true));
    // An undefined-format record of b.mp4.
    reader->script(f.native(f.winVideo(QStringLiteral("b.mp4"))), [] {
        FakeMediaInfo::Script s;
        s.opens = false;
        return s;
    }());
    const auto b = f.writeVideo(QStringLiteral("b.mp4"));
    runTask(f.repo->addLocalMedia({b}, false));
    ASSERT_EQ(f.records().size(), 2u);
    ASSERT_FALSE(f.records().back().is3D.has_value());
    reader->script(f.native(f.winVideo(QStringLiteral("b.mp4"))),
                   FakeMediaInfo::video(QStringLiteral("1920"), QStringLiteral("1080")));

    struct Case {
        const char* name;
        PickedFile file;
        bool is3D;
        bool added;
    } cases[] = {
        {"same path, name and flag", a, true, false},
        {"other flag", a, false, true},
        {"same again with the other flag", a, false, false},
        {"an unset flag is no duplicate", b, false, true},
        {"path differs in case", {a.name, QStringLiteral("C:\\VIDEOS\\a.mp4"), a.size}, true, true},
        {"name differs in case", {QStringLiteral("A.mp4"), a.path, a.size}, true, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto before = f.records().size();
        runTask(f.repo->addLocalMedia({c.file}, c.is3D));
        EXPECT_EQ(f.records().size(), before + (c.added ? 1 : 0));
    }
    // Within one call the next file already sees the record of the one before.
    const auto before = f.records().size();
    const auto c = f.writeVideo(QStringLiteral("c.mp4"));
    // The same file twice in one call is stored once, because the second copy already sees the
    // first copy's record.
    runTask(f.repo->addLocalMedia({c, c}, true));
    EXPECT_EQ(f.records().size(), before + 1);
}

// A success stores a thumbnail path. A false answer stores none and logs nothing. A thrown error
// stores none and logs "generateVideoThumbnail error". Every request asks for a jpeg of at most
// 300x300 at quality 90, under C:\thumbs and the hashed name.
TEST_F(MediaRepoTest, ThumbnailAnswers) {
    start();
    LogCapture log;
    struct Case {
        FakeThumbnailer::Mode mode;
        bool path;
        bool warning;
    } cases[] = {
        {FakeThumbnailer::Mode::succeed, true, false},
        {FakeThumbnailer::Mode::fail, false, false},
        {FakeThumbnailer::Mode::fail_with_error, false, true},
    };
    int i = 0;
    for (const auto& c : cases) {
        log.clear();
        thumbnailer->mode = c.mode;
        const QString name = QStringLiteral("t%1.mp4").arg(i++);
        runTask(f.repo->addLocalMedia({f.writeVideo(name)}, false));
        const auto m = f.records().back();
        EXPECT_EQ(m.name, name);
        EXPECT_EQ(m.videoThumbnailPath.has_value(), c.path) << i;
        EXPECT_EQ(log.messages(QStringLiteral("WARNING"), QStringLiteral("Windows3DMediaRepo"))
                      .contains(QStringLiteral("generateVideoThumbnail error")),
                  c.warning)
            << i;
        const auto& r = thumbnailer->requests.back();
        EXPECT_EQ(r.video, f.winVideo(name));
        EXPECT_EQ(r.thumbnailPath,
                  QStringLiteral("C:\\thumbs\\") + Windows3DMediaExt::thumbnailFileName(name));
        EXPECT_EQ(r.maxWidth, 300);
        EXPECT_EQ(r.maxHeight, 300);
        EXPECT_EQ(r.format, ThumbnailFormat::jpeg);
        EXPECT_EQ(r.quality, 90);
    }
}

// A slow thumbnail holds neither the event loop nor other work of the store; the record
// comes when it answers.
TEST_F(MediaRepoTest, SlowThumbnailDoesNotHoldTheLoop) {
    start();
    thumbnailer->mode = FakeThumbnailer::Mode::hold;
    bool done = false;
    std::vector<PickedFile> slow{f.writeVideo(QStringLiteral("slow.mp4"))};
    auto run = [&]() -> QCoro::Task<> {
        co_await f.repo->addLocalMedia(slow, true);
        done = true;
    };
    auto import = run();
    // Waits until the held request has parked. A zero timer that still fires then shows that the
    // event loop is free.
    ASSERT_TRUE(test::spinUntil([&] { return thumbnailer->heldCount() == 1; }));
    bool timerRan = false;
    QTimer::singleShot(0, [&] { timerRan = true; });
    ASSERT_TRUE(test::spinUntil([&] { return timerRan; }));
    // Another operation of the store finishes meanwhile.
    thumbnailer->mode = FakeThumbnailer::Mode::succeed;
    // The quick import finishes and is stored first. The slow record is written only after
    // release(), so it comes second, with its thumbnail path.
    runTask(f.repo->addLocalMedia({f.writeVideo(QStringLiteral("quick.mp4"))}, true));
    EXPECT_FALSE(done);
    ASSERT_EQ(f.records().size(), 1u);
    EXPECT_EQ(f.records()[0].name, QStringLiteral("quick.mp4"));
    thumbnailer->release();
    ASSERT_TRUE(test::spinUntil([&] { return done; }));
    ASSERT_EQ(f.records().size(), 2u);
    EXPECT_EQ(f.records()[1].name, QStringLiteral("slow.mp4"));
    EXPECT_TRUE(f.records()[1].videoThumbnailPath.has_value());
}

// Removal touches only the database: the video and its picture stay on disk. Removing the same id
// again still publishes one load, and re-importing the file gives it a larger id.
TEST_F(MediaRepoTest, RemovalKeepsTheFilesAndAReimportGetsANewId) {
    start();
    const auto a = f.writeVideo(QStringLiteral("a.mp4"), "abc");
    runTask(f.repo->addLocalMedia({a}, true));
    const auto first = f.records().at(0);
    const std::string picture =
        f.nativeThumbs() + "/" + Windows3DMediaExt::thumbnailFileName(a.name).toStdString();
    test::writeNative(picture, "jpeg");
    runTask(f.repo->removeFromDB(first.id));
    EXPECT_TRUE(f.records().empty());
    EXPECT_EQ(test::MediaRepoFixture::readNative(f.nativeVideo(a.name)), QByteArray("abc"));
    EXPECT_EQ(test::MediaRepoFixture::readNative(picture), QByteArray("jpeg"));
    // Removing it again changes nothing and loads again.
    int loads = 0;
    auto sub = f.repo->mediaList.listen([&](const Windows3DMediaList&) { ++loads; });
    runTask(f.repo->removeFromDB(first.id));
    EXPECT_EQ(loads, 1);
    runTask(f.repo->addLocalMedia({a}, true));
    ASSERT_EQ(f.records().size(), 1u);
    EXPECT_GT(f.records()[0].id, first.id);
}

// The record read back must equal the edited one in every field, not only is3D.
TEST_F(MediaRepoTest, UpdateWritesTheRecordAndLoads) {
    start();
    runTask(f.repo->addLocalMedia({f.writeVideo(QStringLiteral("a.mp4"))}, true));
    auto m = f.records().at(0);
    m.is3D = false;
    runTask(f.repo->update(m));
    ASSERT_EQ(f.records().size(), 1u);
    EXPECT_EQ(f.records()[0], m);
}

// Without a database the import ends with the error, and nothing of a later file is
// probed or asked for.
TEST_F(MediaRepoTest, DatabaseFailureEndsTheImport) {
    // The database manager's source yields no value, and the repository is built without init. The
    // import fails, and the thumbnailer sees a request only for a.mp4, never for b.mp4.
    test::MachineBuilder machine;
    DatabaseManager closed([] { return std::optional<QString>(); });
    Windows3DMediaRepo::Deps d;
    d.databaseManager = &closed;
    auto fake = std::make_unique<FakeMediaInfo>();
    auto* r = fake.get();
    d.makeReader = [&fake] { return std::move(fake); };
    d.thumbnailer = thumbnailer;
    d.nowMs = [] { return 1; };
    d.thumbnailFolder = [] { return QStringLiteral("C:\\thumbs"); };
    d.createThumbnailFolder = [] {};
    Windows3DMediaRepo repo(std::move(d));
    const auto failure = test::failureOf(
        repo.addLocalMedia({PickedFile{QStringLiteral("a.mp4"), QStringLiteral("C:\\a.mp4"), 1},
                            PickedFile{QStringLiteral("b.mp4"), QStringLiteral("C:\\b.mp4"), 1}},
                           true));
    EXPECT_TRUE(failure);
    EXPECT_EQ(thumbnailer->requests.size(), 1u);
    (void)r;
}

}  // namespace
}  // namespace tavrel
