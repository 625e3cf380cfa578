// The one load of the conversion engine per process, over a scripted channel.
#include "manager/media/image_transpose.h"

#include <gtest/gtest.h>

#include <QCoroSignal>
#include <QTimer>

#include "manager/gaming/game_status.h"
#include "support/qt_test_util.h"
#include "utils/async/completer.h"

using namespace tavrel;
using tavrel::test::runTask;
using tavrel::test::spinUntil;

namespace {

// Stands in for the platform channel. Each loadEngine call appends its folder to sent and returns
// answer at once. The handler that ImageTranspose installs is kept, so the test can deliver
// reports itself. finish() calls that handler with an end report that carries no value.
struct ScriptedDepthLift final : DepthLiftPlatform {
    std::vector<QString> sent;
    std::optional<QString> answer;  // error text, or success
    CallHandler handler;
    QCoro::Task<std::optional<QString>> loadEngine(QString cacheDir) override {
        sent.push_back(cacheDir);
        co_return answer;
    }
    void setCallHandler(CallHandler h) override { handler = std::move(h); }
    void finish() { handler(QStringLiteral("LoadEngineFinish"), QVariant()); }
};

class ImageTransposeTest : public ::testing::Test {
protected:
    // The load state lives for the whole process, so it is reset before the scripted channel is
    // installed and again in TearDown. Without that, a loaded or failed state from one test would
    // decide the outcome of the next.
    void SetUp() override {
        ImageTranspose::resetForTesting();
        ImageTranspose::installPlatform(channel);
    }
    void TearDown() override { ImageTranspose::resetForTesting(); }
    std::shared_ptr<ScriptedDepthLift> channel = std::make_shared<ScriptedDepthLift>();
};

// Wraps the static call in a task of its own so that the lambdas below and runTask can await it
// like any other coroutine.
QCoro::Task<bool> load(QString folder) { co_return co_await ImageTranspose::loadEngine(folder); }

}  // namespace

TEST_F(ImageTransposeTest, TwoCallersShareOneLoadAndAReopenPassesAtOnce) {
    std::optional<bool> first, second;
    auto a = [&]() -> QCoro::Task<> {
        first = co_await load(QStringLiteral("C:\\ProgramData\\pelm"));
    };
    auto b = [&]() -> QCoro::Task<> { second = co_await load(QStringLiteral("D:\\other")); };
    auto ta = a();
    auto tb = b();
    // Two callers are waiting but only one request goes out, and it carries the first caller's
    // folder. The state stays requested, and neither caller has a result yet, because the
    // loadEngine answer alone does not complete the load.
    ASSERT_TRUE(spinUntil([&] { return channel->sent.size() == 1; }, 2000));
    EXPECT_EQ(ImageTranspose::state(), ImageTranspose::State::requested);
    EXPECT_FALSE(first || second);
    // The end report completes the load. Both waiters then get true, and the second folder is
    // never sent.
    channel->finish();
    ASSERT_TRUE(spinUntil([&] { return first && second; }, 2000));
    EXPECT_TRUE(*first && *second);
    EXPECT_EQ(channel->sent, std::vector<QString>{QStringLiteral("C:\\ProgramData\\pelm")});
    EXPECT_EQ(ImageTranspose::state(), ImageTranspose::State::loaded);
    // Opening the player again: no second request, done at once.
    EXPECT_TRUE(runTask(load(QStringLiteral("C:\\ProgramData\\pelm")), 2000));
    EXPECT_EQ(channel->sent.size(), 1u);
    // A second end report is swallowed and changes nothing.
    channel->finish();
    EXPECT_EQ(ImageTranspose::state(), ImageTranspose::State::loaded);
}

// A text answer from loadEngine marks the load failed at once, with no end report. Every current
// and later waiter gets false, and the count of requests stays at one.
TEST_F(ImageTransposeTest, AFailedRequestCompletesEveryWaiterWithFalse) {
    channel->answer = QStringLiteral("error: no engine");
    EXPECT_FALSE(runTask(load(QStringLiteral("C:\\ProgramData\\pelm")), 2000));
    EXPECT_EQ(ImageTranspose::state(), ImageTranspose::State::failed);
    // Later waits end too, without a second request.
    EXPECT_FALSE(runTask(load(QStringLiteral("C:\\ProgramData\\pelm")), 2000));
    EXPECT_EQ(channel->sent.size(), 1u);
    // A late end report does not move a failed load forward.
    channel->finish();
    EXPECT_EQ(ImageTranspose::state(), ImageTranspose::State::failed);
}

TEST_F(ImageTransposeTest, AFailedFolderLookupSendsNothingAndCompletesFalse) {
    // A folder text that reads as an error ends the load with false before anything reaches the
    // channel, so sent stays empty.
    EXPECT_FALSE(runTask(load(QStringLiteral("error code 0x80070002\\pelm")), 2000));
    EXPECT_TRUE(channel->sent.empty());
}

TEST_F(ImageTransposeTest, ReportsOfUnknownConversionsAndBadValuesChangeNothing) {
    // These reports either name something other than the end of the load or carry a value of the
    // wrong shape: a map whose rect holds only left, and then plain text. None of them may move
    // the state away from notRequested.
    const QVariant resize = QVariant::fromValue(ChannelMap{
        {QStringLiteral("handle"), 77},
        {QStringLiteral("id"), 3},
        {QStringLiteral("rect"), QVariant::fromValue(ChannelMap{{QStringLiteral("left"), 0}})}});
    channel->handler(QStringLiteral("Resize"), resize);
    channel->handler(QStringLiteral("Resize"), QVariant(QStringLiteral("not a map")));
    channel->handler(QStringLiteral("Transpose2FileFinish"), QVariant());
    channel->handler(QStringLiteral("Unknown"), QVariant());
    EXPECT_EQ(ImageTranspose::state(), ImageTranspose::State::notRequested);
}
