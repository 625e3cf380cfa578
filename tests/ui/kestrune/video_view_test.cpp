// The video view's pure parts and its state: picture box, subtitles, wake-lock count,
// the time labels, and an offscreen render of the view.
#include <gtest/gtest.h>

#include <QImage>

#include "kestrune/duration_label.h"
#include "kestrune/video.h"
#include "manager/media/wakelock.h"
#include "platform/seam/power.h"
#include "support/fake_player.h"
#include "support/qt_test_util.h"
#include "support/seam_guard.h"

using namespace tavrel;
using namespace std::chrono;
using tavrel::test::FakePlayer;

// An hours field appears only when the duration or the reference exceeds one hour, so exactly one
// hour reads "60:00". 51 hours adds a three-digit day field (2 days, 3 hours). The sign is
// dropped, and 1999 ms truncates to one second.
TEST(DurationLabel, Texts) {
    using DurationExtension::label;
    const struct {
        milliseconds d;
        std::optional<milliseconds> ref;
        const char* text;
    } rows[] = {
        {seconds(5), hours(1) + minutes(2) + seconds(3), "00:00:05"},
        {hours(1) + minutes(2) + seconds(3), std::nullopt, "01:02:03"},
        {seconds(75), seconds(30), "01:15"},
        {seconds(30), std::nullopt, "00:30"},
        {hours(1), std::nullopt, "60:00"},
        {hours(1) + seconds(1), std::nullopt, "01:00:01"},
        {hours(51), std::nullopt, "002:03:00:00"},
        {-seconds(75), std::nullopt, "01:15"},
        {milliseconds(1999), std::nullopt, "00:01"},
    };
    for (const auto& r : rows) EXPECT_EQ(label(r.d, r.ref), QString::fromLatin1(r.text)) << r.text;
}

TEST(VideoPicture, BoxCoverAndHiding) {
    const QSizeF box(1920, 1080);
    const VideoRect hd{0, 0, 1920, 1080};
    // Contained and centred.
    auto l = pictureLayout(box, true, 3, VideoRect{0, 0, 960, 960}, true);
    EXPECT_TRUE(l.shown);
    // The 960×960 picture is scaled to the box height of 1080 and centred: (1920−1080)/2 gives x =
    // 420.
    EXPECT_EQ(l.target, QRectF(420, 0, 1080, 1080));
    EXPECT_FALSE(l.cover);
    // A 1 × 1 output is covered; 2 × 1 is not.
    EXPECT_TRUE(pictureLayout(box, true, 3, VideoRect{0, 0, 1, 1}, true).cover);
    EXPECT_FALSE(pictureLayout(box, true, 3, VideoRect{0, 0, 2, 1}, true).cover);
    // Hidden without controller, texture, rectangle, or while a side of the video is 0.
    EXPECT_FALSE(pictureLayout(box, false, 3, hd, true).shown);
    EXPECT_FALSE(pictureLayout(box, true, std::nullopt, hd, true).shown);
    EXPECT_FALSE(pictureLayout(box, true, 3, std::nullopt, true).shown);
    EXPECT_FALSE(pictureLayout(box, true, 3, hd, false).shown);
}

TEST(VideoSubtitles, TextScaleAndLines) {
    // The scale follows the view size: 960×540 gives half of what 3840×2160 gives, and a zero
    // width gives 0.
    EXPECT_DOUBLE_EQ(subtitleTextScale(1.0, 960, 540), 0.5);
    EXPECT_DOUBLE_EQ(subtitleTextScale(1.0, 3840, 2160), 1.0);
    EXPECT_DOUBLE_EQ(subtitleTextScale(1.0, 0, 540), 0.0);
    // Empty lines are dropped and the remaining text is trimmed. Several lines are joined with
    // newlines.
    EXPECT_EQ(subtitleText({QString(), QStringLiteral("  word \t")}), QStringLiteral("word"));
    EXPECT_EQ(subtitleText({QStringLiteral("one"), QStringLiteral("two")}),
              QStringLiteral("one\ntwo"));
}

TEST(VideoWakelock, ProcessCountOverThePlatformCall) {
    std::vector<std::uint32_t> calls;
    // The platform call is replaced by a recorder for the lifetime of the guard.
    test::SeamGuard platformSeam(&Wakelock::setPlatformForTesting, [&](std::uint32_t flags) {
        calls.push_back(flags);
        return 0u;  // a failing call changes nothing
    });
    const std::uint32_t on =
        platform::kEsContinuous | platform::kEsSystemRequired | platform::kEsDisplayRequired;
    const std::uint32_t off = platform::kEsContinuous;
    FakePlayer a, b;
    VideoController ca(&a, {}), cb(&b, {});
    auto params = [] { return std::make_shared<Observable<VideoViewParameters>>(); };
    {
        VideoState sa(&ca, params(), true, true, nullptr);
        VideoState sb(&cb, params(), true, true, nullptr);
        // A state built with false as its third argument never takes the lock, so three states on
        // two playing players count 2.
        VideoState quiet(&cb, params(), false, true, nullptr);
        a._state.playing.set(true);
        b._state.playing.set(true);
        EXPECT_EQ(Wakelock::count(), 2);
        a._state.playing.set(false);
        EXPECT_EQ(Wakelock::count(), 1);  // the second view still plays
        a._state.playing.set(true);
        a._state.playing.set(true);  // no change, no call
    }
    // Disposal releases both.
    EXPECT_EQ(Wakelock::count(), 0);
    // Each change while the count stays above zero sends the on flags again, and only the drop to
    // zero sends off. Sequence: a and b start (2), a stops (1), a restarts (2), disposing sa (1),
    // disposing sb (0).
    EXPECT_EQ(calls, (std::vector<std::uint32_t>{on, on, on, on, on, off}));
    // The recorder is restored before the players' cleanups run.
    platformSeam.restore();
    a.runCleanUps();
    b.runCleanUps();
}

TEST(VideoState, BackgroundPausesAPlayingPlayerOnly) {
    FakePlayer p;
    VideoController c(&p, {});
    VideoState s(&c, std::make_shared<Observable<VideoViewParameters>>(), false, true, nullptr);
    // No output plug-in here: the creation fails and releases playback.
    ASSERT_TRUE(tavrel::test::spinUntil([&] { return p.videoOutputWaitCompleted(); }, 3000));
    p.sent.clear();
    // Going inactive and then paused while not playing sends nothing.
    AppLifecycleFeed::instance().report(AppLifecycleState::inactive);
    AppLifecycleFeed::instance().report(AppLifecycleState::paused);
    EXPECT_TRUE(p.sent.empty()) << "not playing: nothing happens";
    AppLifecycleFeed::instance().report(AppLifecycleState::resumed);
    p._state.playing.set(true);
    AppLifecycleFeed::instance().report(AppLifecycleState::inactive);
    EXPECT_TRUE(p.sent.empty()) << "an inactive window keeps playing";
    // Only a paused report while playing toggles pause, and resuming later sends nothing to undo
    // it.
    AppLifecycleFeed::instance().report(AppLifecycleState::paused);
    EXPECT_EQ(p.sent, (std::vector<std::string>{"command cycle pause"}));
    AppLifecycleFeed::instance().report(AppLifecycleState::resumed);
    EXPECT_EQ(p.sent.size(), 1u) << "nothing resumes it";
    p.runCleanUps();
}
