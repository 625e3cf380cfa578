#include "facility/thumbnail/video_thumbnailer.h"

#include <dlfcn.h>
#include <gtest/gtest.h>
#include <libavutil/log.h>

#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <fstream>
#include <mutex>
#include <stdexcept>

#include "support/fresh_process.h"
#include "support/machine_fixture.h"
#include "support/media_repo_fixture.h"
#include "support/qt_test_util.h"
#include "utils/log/log_testing.h"

namespace tavrel {
namespace {

using test::runTask;

// The maker's call scripted the way the library behaves: it always creates its output, and
// a failure leaves it empty.
struct ScriptedMaker {
    std::mutex lock;
    std::condition_variable cv;
    bool holdFirst = false;
    bool released = false;
    std::vector<std::string> entered;  // video of each call, in order of entry
    std::vector<ThumbnailJob> jobs;

    int operator()(const ThumbnailJob& job) {
        bool hold = false;
        {
            std::lock_guard g(lock);
            hold = holdFirst && entered.empty();
            entered.push_back(job.video);
            jobs.push_back(job);
        }
        if (hold) {
            std::unique_lock g(lock);
            cv.wait(g, [&] { return released; });
        }
        std::ofstream out(job.output, std::ios::binary | std::ios::trunc);
        if (job.video.find("broken") != std::string::npos) return -1;
        if (job.video.find("empty") != std::string::npos) return 0;  // success, no bytes
        if (job.video.find("throws") != std::string::npos) throw std::runtime_error("boom");
        out << "picture of " << job.video;
        return 0;
    }
    void release() {
        std::lock_guard g(lock);
        released = true;
        cv.notify_all();
    }
    std::size_t count() {
        std::lock_guard g(lock);
        return entered.size();
    }
};

class ThumbnailerTest : public ::testing::Test {
protected:
    ThumbnailerTest()
        : maker(std::make_shared<ScriptedMaker>()),
          thumbnailer([m = maker](const ThumbnailJob& j) { return (*m)(j); }, 2) {
        std::filesystem::create_directories(machine.driveC() + "/thumbs");
    }
    ThumbnailRequest request(const QString& video,
                             const QString& picture = QStringLiteral("p.jpeg")) {
        ThumbnailRequest r;
        r.video = QStringLiteral("C:\\") + video;
        r.thumbnailPath = QStringLiteral("C:\\thumbs\\") + picture;
        return r;
    }
    std::string picture(const std::string& name = "p.jpeg") const {
        return machine.driveC() + "/thumbs/" + name;
    }

    test::MachineBuilder machine;
    std::shared_ptr<ScriptedMaker> maker;
    VideoThumbnailMaker thumbnailer;
};

// A failing job never touches the picture already there and leaves no temporary file; a
// good one replaces it.
TEST_F(ThumbnailerTest, OnlyASuccessReplacesThePicture) {
    struct Case {
        const char* video;
        bool written;
    } cases[] = {
        {"broken.mp4", false}, {"empty.mp4", false}, {"throws.mp4", false}, {"good.mp4", true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.video);
        test::writeNative(picture(), "stored picture");
        EXPECT_EQ(runTask(thumbnailer.thumbnailFile(request(QString::fromLatin1(c.video)))),
                  c.written);
        const QByteArray now = test::MediaRepoFixture::readNative(picture());
        if (c.written) {
            EXPECT_TRUE(now.startsWith("picture of ")) << now.toStdString();
        } else {
            EXPECT_EQ(now, QByteArray("stored picture"));
        }
        EXPECT_FALSE(std::filesystem::exists(picture() + ".part"));
    }
}

TEST_F(ThumbnailerTest, TheMakerGetsNativePathsAndItsOwnScale) {
    ThumbnailRequest r = request(QStringLiteral("good.mp4"));
    ASSERT_TRUE(runTask(thumbnailer.thumbnailFile(r)));
    ASSERT_EQ(maker->jobs.size(), 1u);
    const auto& job = maker->jobs[0];
    EXPECT_EQ(job.video, machine.driveC() + "/good.mp4");
    EXPECT_EQ(job.output, picture() + ".part");
    EXPECT_EQ(job.width, 300);
    EXPECT_EQ(job.height, 300);
    EXPECT_EQ(job.quality, 9);
    EXPECT_EQ(job.format, ThumbnailFormat::jpeg);
}

// Jobs for one picture run one after the other; another picture does not wait. The pool is
// first come, first served: had the second job of p.jpeg not waited, it would have entered
// before the job of q.jpeg.
TEST_F(ThumbnailerTest, JobsForOnePictureRunInTurn) {
    maker->holdFirst = true;
    int finished = 0;
    bool first = false, second = false, other = false;
    auto run = [&](QString video, QString pic, bool& out) -> QCoro::Task<> {
        out = co_await thumbnailer.thumbnailFile(request(video, pic));
        ++finished;
    };
    auto a = run(QStringLiteral("a.mp4"), QStringLiteral("p.jpeg"), first);
    ASSERT_TRUE(test::spinUntil([&] { return maker->count() == 1; }));
    auto b = run(QStringLiteral("b.mp4"), QStringLiteral("P.JPEG"), second);
    auto c = run(QStringLiteral("c.mp4"), QStringLiteral("q.jpeg"), other);
    ASSERT_TRUE(test::spinUntil([&] { return finished == 1; }));
    EXPECT_TRUE(other);
    EXPECT_EQ(maker->count(), 2u);
    maker->release();
    ASSERT_TRUE(test::spinUntil([&] { return finished == 3; }));
    EXPECT_TRUE(first);
    EXPECT_TRUE(second);
    const std::vector<std::string> order = {
        machine.driveC() + "/a.mp4", machine.driveC() + "/c.mp4", machine.driveC() + "/b.mp4"};
    EXPECT_EQ(maker->entered, order);
}

// libav's messages come in pieces, each line ends with a line feed. One that never ends
// within the bound is logged cut, so what the thread logs after it still comes through.
TEST(LibavLines, PiecesJoinIntoLinesAndAnOverlongOneDoesNotSwallowTheRest) {
    using thumbnail_detail::joinLibavPiece;
    using thumbnail_detail::kMaxLibavLine;
    std::string pending;
    EXPECT_EQ(joinLibavPiece(pending, "[h264 @ 0x1] "), std::nullopt);
    EXPECT_EQ(joinLibavPiece(pending, "error while decoding\n"),
              "[h264 @ 0x1] error while decoding\n");
    EXPECT_TRUE(pending.empty());

    // A message longer than the bound with no line end in sight.
    const std::string longPiece(1000, 'x');
    std::optional<std::string> cut;
    for (std::size_t sent = 0; !cut && sent < 3 * kMaxLibavLine; sent += longPiece.size())
        cut = joinLibavPiece(pending, longPiece);
    ASSERT_TRUE(cut.has_value());
    EXPECT_EQ(cut->size(), kMaxLibavLine);
    EXPECT_EQ(joinLibavPiece(pending, "tail of the long one\n"), "tail of the long one\n");
    EXPECT_EQ(joinLibavPiece(pending, "next message\n"), "next message\n");
}

// The thumbnail library and libav call the app's log callbacks through C, from the maker's
// worker and the decoders' threads: a log that fails under a callback ends neither the
// callback's caller nor the process.
TEST(ThumbnailLibraryLogs, ALogThatThrowsUnderACallbackStaysInIt) {
    struct Case {
        const char* name;
        const char* prefix;  // of the lines whose logging fails
        std::function<void(test::ChildChecks&)> log;
    };
    const Case cases[] = {
        {"libav's callback", "libav: ",
         [](test::ChildChecks& check) {
             routeLibavLog();
             // The libav the thumbnail library brought in, whose log is now the app's.
             void* libav = ::dlopen("libavutil.so.57", RTLD_NOW | RTLD_NOLOAD);
             check(libav != nullptr, QStringLiteral("libav is loaded"));
             if (!libav) check.finish();
             using AvLog = void (*)(void*, int, const char*, ...);
             const auto avLog = reinterpret_cast<AvLog>(::dlsym(libav, "av_log"));
             check(avLog != nullptr, QStringLiteral("av_log"));
             if (!avLog) check.finish();
             avLog(nullptr, AV_LOG_ERROR, "a decoder's complaint %d\n", 1);
         }},
        {"the maker's callback", "maker: ",
         [](test::ChildChecks& check) {
             ThumbnailJob job;
             job.video = "/nonexistent/tavrel-no-such-video.mp4";
             job.output = ::testing::TempDir() + "/tavrel-no-such-thumbnail.png";
             job.width = job.height = 64;
             check(VideoThumbnailMaker::libraryMaker(job) != 0, QStringLiteral("no picture"));
             // The library opens its output before it reads the video (the app gives it a
             // temporary name of its own and removes that).
             std::remove(job.output.c_str());
         }},
    };
    test::runEachInFreshProcess(cases, [](const Case& c) {
        test::ChildChecks check;
        std::atomic<int> failedLines{0};
        const QString prefix = QString::fromLatin1(c.prefix);
        log_testing::setConsoleSink([&](const QString& line) {
            if (!line.contains(prefix)) return;
            ++failedLines;
            throw std::runtime_error("the console is gone");
        });
        c.log(check);
        log_testing::reset();
        check(failedLines > 0, QStringLiteral("the callback's line reached the log"));
        check.finish();
    });
}

}  // namespace
}  // namespace tavrel
