// An import never waits for ever on one file: a probe or a picture that does not answer
// within its limit is given up on, the record is stored without it, and the next file
// gets workers of its own.

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>

#include "support/fake_media_info.h"
#include "support/media_repo_fixture.h"
#include "support/qt_test_util.h"

namespace tavrel {
namespace {

using namespace std::chrono_literals;
using test::FakeMediaInfo;
using test::runTask;

class AnswersAtOnce : public IVideoThumbnailer {
public:
    QCoro::Task<bool> thumbnailFile(ThumbnailRequest) override { co_return true; }
};

TEST(MediaImportLimits, AProbeThatNeverAnswersStoresTheRecordWithoutFacts) {
    FakeMediaInfo* reader = nullptr;
    test::MediaRepoFixture f(
        [&] {
            auto r = std::make_unique<FakeMediaInfo>();
            reader = r.get();
            return r;
        },
        std::make_shared<AnswersAtOnce>(), 100ms);
    runTask(f.repo->init());
    const PickedFile held = f.writeVideo(QStringLiteral("held.mp4"));
    const PickedFile next = f.writeVideo(QStringLiteral("next.mp4"));
    FakeMediaInfo::Script holds =
        FakeMediaInfo::video(QStringLiteral("1920"), QStringLiteral("1080"));
    holds.holdsOpen = true;
    reader->script(test::MediaRepoFixture::native(held.path), holds);

    runTask(f.repo->addLocalMedia({held, next}, true));
    const auto records = f.records();
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[0].name, QStringLiteral("held.mp4"));
    EXPECT_FALSE(records[0].is3D.has_value()) << "stored as undefined format";
    EXPECT_FALSE(records[0].videoWidth.has_value());
    EXPECT_EQ(records[0].fileSize, held.size);
    // The next file was probed on a thread of its own while the first still waits.
    EXPECT_EQ(records[1].is3D, true);
    EXPECT_EQ(records[1].videoWidth, 1920);
    EXPECT_EQ(reader->heldOpens.load(), 1);

    reader->releaseHeldOpens();
    ASSERT_TRUE(test::spinUntil([&] { return reader->openHandles.load() == 0; }));
    // The late answer changes nothing.
    EXPECT_EQ(f.records().size(), 2u);
    EXPECT_FALSE(f.records()[0].is3D.has_value());
}

// The maker's call scripted: a video named "held" waits until released.
struct HoldingMaker {
    std::mutex lock;
    std::condition_variable cv;
    bool released = false;
    int held = 0;
    std::atomic<int> finished = 0;

    int operator()(const ThumbnailJob& job) {
        if (job.video.find("held") != std::string::npos) {
            std::unique_lock g(lock);
            ++held;
            cv.wait(g, [&] { return released; });
        }
        std::ofstream(job.output, std::ios::binary | std::ios::trunc) << "picture of " << job.video;
        ++finished;
        return 0;
    }
    void release() {
        std::lock_guard g(lock);
        released = true;
        cv.notify_all();
    }
};

TEST(MediaImportLimits, APictureThatNeverComesIsGivenUpAndLeavesTheNextOneAlone) {
    test::MachineBuilder machine;
    std::filesystem::create_directories(machine.driveC() + "/thumbs");
    const std::string picture = machine.driveC() + "/thumbs/p.jpeg";
    auto maker = std::make_shared<HoldingMaker>();
    VideoThumbnailMaker thumbnailer([maker](const ThumbnailJob& j) { return (*maker)(j); }, 1,
                                    100ms);
    auto request = [](const char* video) {
        ThumbnailRequest r;
        r.video = QStringLiteral("C:\\") + QString::fromLatin1(video);
        r.thumbnailPath = QStringLiteral("C:\\thumbs\\p.jpeg");
        return r;
    };
    EXPECT_FALSE(runTask(thumbnailer.thumbnailFile(request("held.mp4"))));
    // Same picture, one worker in the pool: it runs beside the held job, through a
    // temporary file of its own.
    EXPECT_TRUE(runTask(thumbnailer.thumbnailFile(request("good.mp4"))));
    EXPECT_EQ(
        test::MediaRepoFixture::readNative(picture),
        QByteArray("picture of ") + QByteArray::fromStdString(machine.driveC() + "/good.mp4"));
    maker->release();
    ASSERT_TRUE(test::spinUntil(
        [&] { return maker->finished == 2 && !std::filesystem::exists(picture + ".part"); }));
    // The job given up on wrote nothing over the later picture, and left no file behind.
    EXPECT_TRUE(
        test::MediaRepoFixture::readNative(picture).endsWith(QByteArrayLiteral("/good.mp4")));
    std::size_t files = 0;
    for ([[maybe_unused]] const auto& e :
         std::filesystem::directory_iterator(machine.driveC() + "/thumbs"))
        ++files;
    EXPECT_EQ(files, 1u);
}

}  // namespace
}  // namespace tavrel
