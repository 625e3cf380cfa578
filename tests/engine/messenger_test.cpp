/*
 * Tests the messenger that joins an app end and a platform end: raw sends with replies, the method
 * and event channels built over them, and how they behave across threads, shutdown, thrown
 * exceptions and object lifetimes. Each test sends from one end and then pumps the UI thread's
 * event loop with spinUntil or drainEvents. It then checks what the handlers and reply callbacks
 * saw, and on which thread they ran. Handlers and callbacks capture test locals by reference, so
 * every wait must finish before those locals go out of scope. The large-buffer pool and Qt's
 * message handler are process-wide, which is why some tests release the pool first and LogCapture
 * installs and later restores a handler.
 */
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QThread>
#include <algorithm>
#include <atomic>
#include <future>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

#include "engine/binary_messenger.h"
#include "engine/event_channel.h"
#include "engine/large_buffers.h"
#include "engine/method_channel.h"
#include "support/qt_test_util.h"

using namespace tavrel::engine;
using tavrel::test::spinUntil;

namespace {

ByteBuffer text(const std::string& s) { return ByteBuffer(s.begin(), s.end()); }
std::string str(const ByteBuffer& b) { return std::string(b.begin(), b.end()); }

// Compares the calling thread with the application object's thread, so it needs a QCoreApplication
// to exist while the tests run.
bool onUiThread() { return QThread::currentThread() == QCoreApplication::instance()->thread(); }

class MessengerTest : public ::testing::Test {
protected:
    // Declared before the two end pointers so it is built first; the pointers are filled in from
    // it during member initialisation.
    Messenger messenger;
    BinaryMessenger* app = messenger.appEnd();
    BinaryMessenger* platform = messenger.platformEnd();
};

// Records how one method call was answered.
struct Answer {
    // One of "success", "error" or "notImplemented"; value holds the success value or the error
    // details, and code and message are set only for errors.
    std::string kind;
    EncodableValue value;
    std::string code;
    std::string message;
};

// The result's callbacks capture out by reference, so the vector must outlive every call whose
// answer is recorded into it.
std::unique_ptr<MethodResult> recordInto(std::vector<Answer>& out) {
    return std::make_unique<MethodResultFunctions>(
        [&out](const EncodableValue& v) {
            out.push_back({"success", v, {}, {}});
        },
        [&out](const std::string& c, const std::optional<std::string>& m, const EncodableValue& d) {
            // A missing error message is stored as an empty string, so an absent message and an
            // empty one look the same to the checks.
            out.push_back({"error", d, c, m.value_or("")});
        },
        [&out] {
            out.push_back({"notImplemented", {}, {}, {}});
        });
}

}  // namespace

TEST_F(MessengerTest, DeliversLaterInSendOrderWithReplies) {
    std::vector<std::string> received;
    platform->setMessageHandler("c", [&](const ByteBuffer& m, BinaryReply reply) {
        EXPECT_TRUE(onUiThread());
        received.push_back(str(m));
        reply(text("re:" + str(m)));
    });
    std::vector<std::string> replies;
    for (const char* m : {"one", "two", "three"}) {
        app->send("c", text(m), [&](const ByteBuffer& r) { replies.push_back(str(r)); });
    }
    // Right after send() nothing has been handled yet, which shows delivery is queued for the
    // event loop and only happens once spinUntil pumps it.
    EXPECT_TRUE(received.empty()) << "delivery must not happen inside send()";
    ASSERT_TRUE(spinUntil([&] { return replies.size() == 3; }, 2000));
    EXPECT_EQ(received, (std::vector<std::string>{"one", "two", "three"}));
    EXPECT_EQ(replies, (std::vector<std::string>{"re:one", "re:two", "re:three"}));
}

TEST_F(MessengerTest, EndsAreSeparateAndUnhandledChannelsAnswerEmpty) {
    int appHandlerCalls = 0;
    app->setMessageHandler("c", [&](const ByteBuffer&, BinaryReply r) {
        ++appHandlerCalls;
        r(text("x"));
    });
    // Sent from the app end: the app's own handler must not see it.
    std::optional<ByteBuffer> reply;
    app->send("c", text("hi"), [&](const ByteBuffer& r) { reply = r; });
    ASSERT_TRUE(spinUntil([&] { return reply.has_value(); }, 2000));
    // Nothing handles "c" on the platform end, so the reply is an empty buffer; the app end's own
    // handler for the same name is never consulted.
    EXPECT_TRUE(reply->empty());
    EXPECT_EQ(appHandlerCalls, 0);

    std::vector<Answer> answers;
    // No handler exists for "nobody", and the empty reply reaches the method channel's caller as
    // notImplemented.
    MethodChannel(app, "nobody").invokeMethod("m", EncodableValue(), recordInto(answers));
    ASSERT_TRUE(spinUntil([&] { return answers.size() == 1; }, 2000));
    EXPECT_EQ(answers[0].kind, "notImplemented");
}

TEST_F(MessengerTest, CrossThreadSendsArriveOnUiThreadInPerThreadOrder) {
    // 6 threads of 200 sends each give 1200 messages in all, each a two-int list [thread, index].
    constexpr int threads = 6, perThread = 200;
    std::map<int, std::vector<int>> seen;
    std::atomic<int> count{0};
    bool allOnUi = true;
    app->setMessageHandler("worker", [&](const ByteBuffer& m, BinaryReply reply) {
        // A plain bool is enough here because the handler is expected to run only on the UI
        // thread; if it ran elsewhere, this flag records it.
        allOnUi = allOnUi && onUiThread();
        auto v = StandardMessageCodec::decodeMessage(m);
        const auto& list = *v.value->getIf<std::vector<int32_t>>();
        seen[list[0]].push_back(list[1]);
        ++count;
        reply(ByteBuffer());
    });
    std::atomic<int> repliesOnUi{0};
    std::vector<std::thread> pool;
    for (int t = 0; t < threads; ++t) {
        pool.emplace_back([&, t] {
            for (int i = 0; i < perThread; ++i) {
                platform->send(
                    "worker",
                    StandardMessageCodec::encodeMessage(EncodableValue(std::vector<int32_t>{t, i})),
                    [&](const ByteBuffer&) {
                        if (onUiThread()) ++repliesOnUi;
                    });
            }
        });
    }
    for (auto& th : pool) th.join();
    // Only replies that arrive on the UI thread are counted, so a reply delivered on any other
    // thread makes this wait run out and fail.
    ASSERT_TRUE(spinUntil([&] { return repliesOnUi.load() == threads * perThread; }, 5000));
    EXPECT_TRUE(allOnUi);
    ASSERT_EQ(seen.size(), size_t(threads));
    // Order is checked within each thread only, since sends from different threads may interleave
    // in any way.
    for (const auto& [t, order] : seen) {
        std::vector<int> expected(perThread);
        for (int i = 0; i < perThread; ++i) expected[i] = i;
        EXPECT_EQ(order, expected) << "thread " << t;
    }
}

TEST_F(MessengerTest, ReplyFromWorkerThreadComesBackOnUiThreadOnce) {
    std::thread worker;
    platform->setMessageHandler("slow", [&](const ByteBuffer&, BinaryReply reply) {
        // The reply is copied into the worker, so the answer is given from a thread other than the
        // one that ran the handler.
        worker = std::thread([reply] {
            reply(text("done"));
            reply(text("again"));  // a second answer is dropped
        });
    });
    std::vector<std::string> replies;
    bool replyOnUi = false;
    app->send("slow", text("go"), [&](const ByteBuffer& r) {
        replyOnUi = onUiThread();
        replies.push_back(str(r));
    });
    ASSERT_TRUE(spinUntil([&] { return !replies.empty(); }, 2000));
    worker.join();
    // The worker has finished both calls by now; draining delivers anything still queued, so a
    // second reply would show up in the check below.
    tavrel::test::drainEvents();
    EXPECT_EQ(replies, std::vector<std::string>{"done"});
    EXPECT_TRUE(replyOnUi);
}

TEST_F(MessengerTest, ShutdownDropsQueuedAndLaterTraffic) {
    int handled = 0, replied = 0;
    platform->setMessageHandler("c", [&](const ByteBuffer&, BinaryReply r) {
        ++handled;
        r(ByteBuffer());
    });
    // Queued before shutdown and before the event loop runs, so shutdown must drop it undelivered.
    app->send("c", text("queued"), [&](const ByteBuffer&) { ++replied; });
    messenger.shutdown();
    EXPECT_TRUE(messenger.isShutDown());
    // A send from another thread after shutdown must also be dropped without reaching the handler.
    std::thread([&] {
        app->send("c", text("late"), [&](const ByteBuffer&) { ++replied; });
    }).join();
    tavrel::test::drainEvents();
    EXPECT_EQ(handled, 0);
    EXPECT_EQ(replied, 0);
}

TEST_F(MessengerTest, MethodChannelAnswersOfEveryKind) {
    MethodChannel platformSide(platform, "depth_lift");
    std::vector<std::string> calls;
    platformSide.setMethodCallHandler(
        [&](const MethodCall& call, std::unique_ptr<MethodResult> result) {
            calls.push_back(call.method);
            if (call.method == "ok") {
                result->success(call.arguments);
                // The second answer is ignored: the caller still sees the success recorded first.
                result->error("late", "ignored");  // answered once only
                EXPECT_TRUE(result->answered());
            } else if (call.method == "fail") {
                result->error("E1", "went wrong", EncodableValue(7));
            } else {
                result->notImplemented();
            }
        });
    MethodChannel appSide(app, "depth_lift");
    std::vector<Answer> answers;
    EncodableMap args{{EncodableValue("handle"), EncodableValue("42")}};
    appSide.invokeMethod("ok", args, recordInto(answers));
    appSide.invokeMethod("fail", EncodableValue(), recordInto(answers));
    // "Ok" differs from "ok" only in case and still falls through to notImplemented, so method
    // names are compared exactly.
    appSide.invokeMethod("Ok", EncodableValue(), recordInto(answers));
    // Sent with no result object: it reaches the handler, which is why four calls are waited for,
    // but only three answers ever come back.
    appSide.invokeMethod("noAnswerWanted");
    ASSERT_TRUE(spinUntil([&] { return answers.size() == 3 && calls.size() == 4; }, 2000));
    EXPECT_EQ(answers[0].kind, "success");
    EXPECT_EQ(answers[0].value, EncodableValue(args));
    EXPECT_EQ(answers[1].kind, "error");
    EXPECT_EQ(answers[1].code, "E1");
    EXPECT_EQ(answers[1].value, EncodableValue(7));
    EXPECT_EQ(answers[2].kind, "notImplemented");
}

TEST_F(MessengerTest, AHandlerTakesTheCallWithItsPictureWhole) {
    // A conversion's calls: a 4K picture with a key behind it, then a small one. The
    // handler owns each decoded call and moves its map where it keeps it.
    std::vector<uint8_t> picture(size_t(3840) * 2160 * 4);
    // Bytes that vary with their position, so a shifted, truncated or mixed-up copy fails the
    // comparison below.
    for (size_t i = 0; i < picture.size(); ++i) picture[i] = uint8_t(i ^ (i >> 11));
    std::vector<uint8_t> small{1, 2, 3, 4};
    MethodChannel platformSide(platform, "pictures");
    std::vector<EncodableMap> kept;
    // The handler takes the call by value, so it owns the decoded arguments and can move the map
    // out without copying the picture.
    platformSide.setMethodCallHandler([&](MethodCall call, std::unique_ptr<MethodResult> result) {
        auto* map = call.arguments.getIf<EncodableMap>();
        ASSERT_NE(map, nullptr);
        kept.push_back(std::move(*map));
        result->success(EncodableValue(call.method));
    });
    MethodChannel appSide(app, "pictures");
    std::vector<Answer> answers;
    for (const auto* bytes : {&picture, &small}) {
        EncodableMap args;
        args.append(EncodableValue("handle"), EncodableValue("1"));
        args.append(EncodableValue("data"), EncodableValue(*bytes));
        args.append(EncodableValue("transpose_save_path"), EncodableValue("/x.jpg"));
        appSide.invokeMethod("CreateTranspose2File", EncodableValue(std::move(args)),
                             recordInto(answers));
    }
    ASSERT_TRUE(spinUntil([&] { return answers.size() == 2; }, 10000));
    ASSERT_EQ(kept.size(), 2u);
    for (size_t i = 0; i < 2; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(answers[i].kind, "success");
        EXPECT_EQ(answers[i].value, EncodableValue("CreateTranspose2File"));
        const EncodableValue* data = kept[i].find("data");
        ASSERT_NE(data, nullptr);
        ASSERT_TRUE(data->is<std::vector<uint8_t>>());
        // Each kept map must hold exactly the bytes its own call sent, with the 4-byte list not
        // confused with the large one.
        EXPECT_TRUE(*data->getIf<std::vector<uint8_t>>() == (i == 0 ? picture : small));
        ASSERT_NE(kept[i].find("transpose_save_path"), nullptr);
        EXPECT_EQ(*kept[i].find("transpose_save_path"), EncodableValue("/x.jpg"));
    }
}

TEST_F(MessengerTest, PicturesInKeptBuffersCarryOnlyTheirOwnBytes) {
    // Calls one after the other, each handler giving its picture back as the conversion
    // plug-in does: the second call's picture is decoded into the first one's memory, and
    // every picture holds its own bytes only, the shorter third one (in a kept buffer too)
    // included.
    large_buffers::release();
    // 33,177,600 bytes; the third picture is full - full / 8 = 29,030,400 bytes, so a kept
    // full-size buffer is about 14% larger than it, within the quarter-over margin the
    // large-buffer tests allow.
    const size_t full = size_t(3840) * 2160 * 4;
    const auto pictureOf = [](size_t size, uint8_t seed) {
        std::vector<uint8_t> p(size);
        // Each seed gives its own byte sequence, so a picture still holding bytes from an earlier
        // call would compare unequal.
        for (size_t i = 0; i < size; ++i) p[i] = uint8_t(seed + i * 13 + (i >> 9));
        return p;
    };
    const std::vector<std::vector<uint8_t>> pictures{pictureOf(full, 1), pictureOf(full, 2),
                                                     pictureOf(full - full / 8, 3)};
    MethodChannel platformSide(platform, "pictures");
    std::vector<const uint8_t*> memory;
    std::vector<bool> same;
    platformSide.setMethodCallHandler([&](MethodCall call, std::unique_ptr<MethodResult> result) {
        auto* map = call.arguments.getIf<EncodableMap>();
        ASSERT_NE(map, nullptr);
        EncodableMap mine = std::move(*map);
        const auto* data = mine.find("data")->getIf<std::vector<uint8_t>>();
        ASSERT_NE(data, nullptr);
        memory.push_back(data->data());
        // same.size() is the number of calls handled so far, which equals this call's index only
        // because each call is answered before the next is sent.
        same.push_back(*data == pictures[same.size()]);
        // The map is this handler's own copy, so its vector can be moved out and given back to the
        // pool for the next call's picture to be decoded into.
        large_buffers::giveBack(std::move(*const_cast<std::vector<uint8_t>*>(data)));
        result->success();
    });
    MethodChannel appSide(app, "pictures");
    std::vector<Answer> answers;
    for (size_t i = 0; i < pictures.size(); ++i) {
        EncodableMap args;
        args.append(EncodableValue("data"), EncodableValue(pictures[i]));
        args.append(EncodableValue("handle"), EncodableValue(std::to_string(i)));
        appSide.invokeMethod("CreateTranspose2File", EncodableValue(std::move(args)),
                             recordInto(answers));
        // Waiting for each answer before the next send makes the give-back happen before the next
        // picture is decoded; without it memory[1] could not equal memory[0].
        ASSERT_TRUE(spinUntil([&] { return answers.size() == i + 1; }, 10000));
    }
    ASSERT_EQ(same.size(), 3u);
    EXPECT_EQ(same, (std::vector<bool>{true, true, true}));
    EXPECT_EQ(memory[1], memory[0]);
    // The picture's and the messages' buffers are kept for the next call, no more.
    EXPECT_EQ(large_buffers::keptCount(), 2u);
    large_buffers::release();
}

// A long call is first read without its large byte lists; when the handler has no use for
// them, it gets that outline and the picture is never copied out of the message.
TEST_F(MessengerTest, AnOutlineSparesThePictureOfACallRefusedByItsSmallArguments) {
    MethodChannel platformSide(platform, "pictures");
    std::vector<std::string> outlines;
    std::vector<std::pair<std::string, size_t>> handled;
    platformSide.setMethodCallHandler(
        [&](MethodCall call, std::unique_ptr<MethodResult> result) {
            const auto* map = call.arguments.getIf<EncodableMap>();
            const auto* data = map ? map->find("data") : nullptr;
            const auto* bytes = data ? data->getIf<std::vector<uint8_t>>() : nullptr;
            const auto* side = map ? map->find("width") : nullptr;
            handled.emplace_back(side ? *side->getIf<std::string>() : std::string(),
                                 bytes ? bytes->size() : size_t(-1));
            result->success();
        },
        nullptr,
        [&](const MethodCall& outline) {
            const auto& map = *outline.arguments.getIf<EncodableMap>();
            // Small lists are read whole, large ones not at all.
            outlines.push_back(
                *map.find("width")->getIf<std::string>() + ":" +
                std::to_string(map.find("data")->getIf<std::vector<uint8_t>>()->size()) + ":" +
                std::to_string(map.find("tag")->getIf<std::vector<uint8_t>>()->size()));
            return *map.find("width")->getIf<std::string>() == "good";
        },
        size_t(64) << 10);
    MethodChannel appSide(app, "pictures");
    std::vector<Answer> answers;
    struct Case {
        const char* width;
        size_t picture;
        size_t handedBytes;
    } cases[] = {
        {"bad", size_t(2) << 20, 0},                 // refused: the outline, without the picture
        {"good", size_t(2) << 20, size_t(2) << 20},  // wanted: the whole call
        {"bad", 1000, 1000},                         // short: read whole, no outline asked for
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.width) + " " + std::to_string(c.picture));
        EncodableMap args;
        args.append(EncodableValue("width"), EncodableValue(c.width));
        args.append(EncodableValue("data"), EncodableValue(std::vector<uint8_t>(c.picture, 7)));
        args.append(EncodableValue("tag"), EncodableValue(std::vector<uint8_t>(3, 1)));
        const size_t before = answers.size();
        appSide.invokeMethod("Create", EncodableValue(std::move(args)), recordInto(answers));
        ASSERT_TRUE(spinUntil([&] { return answers.size() == before + 1; }, 10000));
        ASSERT_FALSE(handled.empty());
        EXPECT_EQ(handled.back(), (std::pair<std::string, size_t>(c.width, c.handedBytes)));
    }
    // Only the two long calls were outlined, and in each the large picture reads as 0 bytes while
    // the 3-byte tag is read whole.
    EXPECT_EQ(outlines, (std::vector<std::string>{"bad:0:3", "good:0:3"}));
}

TEST_F(MessengerTest, UndecodableTrafficIsRefusedCleanly) {
    MethodChannel platformSide(platform, "c");
    int handled = 0;
    platformSide.setMethodCallHandler([&](const MethodCall&, std::unique_ptr<MethodResult> r) {
        ++handled;
        r->success();
    });
    std::optional<ByteBuffer> reply;
    // Two bytes that do not decode as a method call: the channel answers with an empty reply and
    // never calls its handler.
    app->send("c", ByteBuffer{7, 200}, [&](const ByteBuffer& r) { reply = r; });
    ASSERT_TRUE(spinUntil([&] { return reply.has_value(); }, 2000));
    EXPECT_TRUE(reply->empty());
    EXPECT_EQ(handled, 0);

    // A garbled reply reaches the caller as an error, not as success.
    app->setMessageHandler("garble", [](const ByteBuffer&, BinaryReply r) { r(ByteBuffer{9, 9}); });
    std::vector<Answer> answers;
    MethodChannel(platform, "garble").invokeMethod("m", EncodableValue(), recordInto(answers));
    ASSERT_TRUE(spinUntil([&] { return answers.size() == 1; }, 2000));
    EXPECT_EQ(answers[0].kind, "error");
    EXPECT_EQ(answers[0].code, "bad-reply");
}

class EventChannelTest : public MessengerTest {
protected:
    // What the listener received: decoded events in order, the code of each error, and how many
    // times the stream ended.
    struct Seen {
        std::vector<EncodableValue> events;
        std::vector<std::string> errors;
        int done = 0;
    } seen;

    // The three callbacks capture this, so each listener handed out must not outlive the fixture.
    EventChannel::Listener listener() {
        return {[this](const EncodableValue& v) { seen.events.push_back(v); },
                [this](const std::string& c, const std::optional<std::string>&,
                       const EncodableValue&) { seen.errors.push_back(c); },
                [this] { ++seen.done; }};
    }
};

TEST_F(EventChannelTest, ListenEventsErrorEndFromWorkerThread) {
    // The wire form of the listener's call, as the producing side receives it.
    std::vector<ByteBuffer> rawCalls;
    std::unique_ptr<EventSink> sink;
    EncodableValue listenArgs;
    auto handler = std::make_shared<StreamHandlerFunctions>(
        [&](const EncodableValue& args,
            std::unique_ptr<EventSink> events) -> std::optional<StreamHandlerError> {
            listenArgs = args;
            // Kept outside the handler so the test can send events through it later, from a worker
            // thread.
            sink = std::move(events);
            return std::nullopt;
        },
        nullptr);
    EventChannel(platform, "ravost/event").setStreamHandler(handler);

    EventChannel appSide(app, "ravost/event");
    std::optional<MethodReply> listenAnswer;
    appSide.listen(EncodableValue(), listener(), [&](const MethodReply& r) { listenAnswer = r; });
    ASSERT_TRUE(spinUntil([&] { return listenAnswer.has_value(); }, 2000));
    EXPECT_EQ(listenAnswer->kind, MethodReply::Kind::success);
    ASSERT_TRUE(sink);
    // listen() was given a null argument, and the producing side receives exactly that.
    EXPECT_TRUE(listenArgs.isNull());

    std::thread([&] {
        sink->success(EncodableValue(EncodableMap{{EncodableValue("k"), EncodableValue(5)}}));
        sink->error("bad-state", "state 7");
        sink->success(EncodableValue(2));
        sink->endOfStream();
        // Sent after endOfStream, so it never reaches the listener; only the map and 2 are
        // expected.
        sink->success(EncodableValue(3));  // after the end: dropped
    }).join();
    ASSERT_TRUE(spinUntil([&] { return seen.done == 1; }, 2000));
    tavrel::test::drainEvents();
    EXPECT_EQ(seen.events,
              (std::vector<EncodableValue>{
                  EncodableValue(EncodableMap{{EncodableValue("k"), EncodableValue(5)}}),
                  EncodableValue(2)}));
    EXPECT_EQ(seen.errors, std::vector<std::string>{"bad-state"});
}

TEST_F(EventChannelTest, WireFormOfListenCancelAndEvents) {
    std::vector<ByteBuffer> fromListener;
    platform->setMessageHandler("ev", [&](const ByteBuffer& m, BinaryReply r) {
        fromListener.push_back(m);
        // Answers the listen and cancel calls with a success envelope, as a stream handler would.
        r(StandardMethodCodec::encodeSuccessEnvelope());
    });
    EventChannel appSide(app, "ev");
    appSide.listen(EncodableValue(), listener());
    ASSERT_TRUE(spinUntil([&] { return fromListener.size() == 1; }, 2000));
    // The listener's first message is a plain "listen" method call with a null argument, byte for
    // byte.
    EXPECT_EQ(fromListener[0], StandardMethodCodec::encodeMethodCall({"listen", EncodableValue()}));

    // Raw envelopes from the producing side: event, error, end.
    platform->send("ev", StandardMethodCodec::encodeSuccessEnvelope(EncodableValue(1)));
    platform->send("ev", StandardMethodCodec::encodeErrorEnvelope("e"));
    // On this channel an empty buffer from the producing side means end of stream, which is what
    // raises done to 1.
    platform->send("ev", ByteBuffer());
    ASSERT_TRUE(spinUntil([&] { return seen.done == 1; }, 2000));
    EXPECT_EQ(seen.events, std::vector<EncodableValue>{EncodableValue(1)});
    EXPECT_EQ(seen.errors, std::vector<std::string>{"e"});

    appSide.cancel();
    ASSERT_TRUE(spinUntil([&] { return fromListener.size() == 2; }, 2000));
    EXPECT_EQ(fromListener[1], StandardMethodCodec::encodeMethodCall({"cancel", EncodableValue()}));
}

TEST_F(EventChannelTest, CancelStopsEventsAndRefusalIsAnError) {
    std::unique_ptr<EventSink> sink;
    int cancels = 0;
    bool refuse = false;
    EventChannel(platform, "ev")
        .setStreamHandler(std::make_shared<StreamHandlerFunctions>(
            [&](const EncodableValue&,
                std::unique_ptr<EventSink> s) -> std::optional<StreamHandlerError> {
                if (refuse) return StreamHandlerError{"no", "refused", {}};
                sink = std::move(s);
                return std::nullopt;
            },
            [&](const EncodableValue&) -> std::optional<StreamHandlerError> {
                ++cancels;
                return std::nullopt;
            }));
    EventChannel appSide(app, "ev");
    std::optional<MethodReply> answer;
    appSide.listen(EncodableValue(), listener(), [&](const MethodReply& r) { answer = r; });
    ASSERT_TRUE(spinUntil([&] { return answer.has_value(); }, 2000));
    appSide.cancel();
    ASSERT_TRUE(spinUntil([&] { return cancels == 1; }, 2000));
    // Sent after the cancel was handled, so the listener must see no event even once the queue is
    // drained.
    sink->success(EncodableValue(1));
    tavrel::test::drainEvents();
    EXPECT_TRUE(seen.events.empty());

    // The next listen on the same channel is refused, and the refusal's code comes back as an
    // error answer to listen().
    refuse = true;
    answer.reset();
    appSide.listen(EncodableValue(), listener(), [&](const MethodReply& r) { answer = r; });
    ASSERT_TRUE(spinUntil([&] { return answer.has_value(); }, 2000));
    EXPECT_EQ(answer->kind, MethodReply::Kind::error);
    EXPECT_EQ(answer->errorCode, "no");
}

namespace {

// Collects the engine's diagnostics (they may come from worker threads).
class LogCapture {
public:
    // qInstallMessageHandler takes a plain function, so the lambda reaches this object through a
    // static pointer; only one LogCapture can be active at a time.
    LogCapture() {
        instance() = this;
        _previous =
            qInstallMessageHandler([](QtMsgType, const QMessageLogContext&, const QString& text) {
                // Diagnostics may be written from worker threads, so every access to the lines is
                // under the mutex.
                std::lock_guard lock(instance()->_mutex);
                instance()->_lines.push_back(text.toStdString());
            });
    }
    ~LogCapture() {
        // Puts back the handler that was active before, so later tests log as usual.
        qInstallMessageHandler(_previous);
        instance() = nullptr;
    }
    int count(const std::string& part) const {
        std::lock_guard lock(_mutex);
        return int(std::count_if(_lines.begin(), _lines.end(), [&](const std::string& l) {
            return l.find(part) != std::string::npos;
        }));
    }

private:
    static LogCapture*& instance() {
        static LogCapture* current = nullptr;
        return current;
    }
    mutable std::mutex _mutex;
    std::vector<std::string> _lines;
    QtMessageHandler _previous = nullptr;
};

// Records the thread its last owner released it on.
struct ThreadWitness {
    explicit ThreadWitness(std::atomic<QThread*>* where) : diedOn(where) {}
    std::atomic<QThread*>* diedOn;
    // Stores the thread on which the object is destroyed, that is, where its last shared owner let
    // go of it.
    ~ThreadWitness() { diedOn->store(QThread::currentThread()); }
};

}  // namespace

// The view controller destroys the engine right after shutting it down, while plug-in
// workers may still hold channels and sinks and send through them.
TEST(MessengerLifetimeTest, SendsThroughEndsThatOutliveTheMessengerAreDropped) {
    LogCapture log;
    std::unique_ptr<EventSink> sink;
    std::optional<MethodChannel> channel;
    {
        // Scoped so the messenger is destroyed at the closing brace while the sink and the
        // channel, declared outside, live on.
        Messenger messenger;
        EventChannel(messenger.platformEnd(), "ev")
            .setStreamHandler(std::make_shared<StreamHandlerFunctions>(
                [&](const EncodableValue&,
                    std::unique_ptr<EventSink> s) -> std::optional<StreamHandlerError> {
                    sink = std::move(s);
                    return std::nullopt;
                },
                nullptr));
        // An empty listener: this test only needs the producing side to receive the sink.
        EventChannel(messenger.appEnd(), "ev").listen(EncodableValue(), {});
        ASSERT_TRUE(spinUntil([&] { return sink != nullptr; }, 2000));
        channel.emplace(messenger.platformEnd(), "late");
        messenger.shutdown();
    }
    // The event loop goes on without the messenger (and runs its deferred deletions).
    tavrel::test::drainEvents();
    // Runs the deletions that were deferred to the event loop, so objects released with
    // deleteLater are gone before the workers send.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    std::atomic<bool> answered{false};
    std::vector<std::thread> workers;
    // Four workers each send one event and one method call, which gives the four dropped-message
    // lines expected per channel.
    for (int i = 0; i < 4; ++i) {
        workers.emplace_back([&] {
            sink->success(EncodableValue(1));
            channel->invokeMethod(
                "m", EncodableValue(),
                std::make_unique<MethodResultFunctions>(
                    [&](const EncodableValue&) { answered = true; }, nullptr, nullptr));
        });
    }
    for (auto& w : workers) w.join();
    tavrel::test::drainEvents();
    EXPECT_FALSE(answered.load());
    EXPECT_EQ(log.count("dropped message on channel \"ev\" after shutdown"), 4);
    EXPECT_EQ(log.count("dropped message on channel \"late\" after shutdown"), 4);
    // Both are released explicitly while log is still capturing, rather than in reverse
    // declaration order at the end of the test.
    sink.reset();
    channel.reset();
}

// A reply callback (and everything it captured) belongs to the sender on the UI thread:
// whatever the replying worker does with its reply, the callback dies on the UI thread.
TEST(MessengerLifetimeTest, ReplyCallbacksDieOnTheUiThread) {
    // The worker answers, gives the reply up without answering, or answers only after the
    // messenger is gone.
    enum class Worker { answers, dropsUnanswered, answersAfterShutdown };
    for (Worker how : {Worker::answers, Worker::dropsUnanswered, Worker::answersAfterShutdown}) {
        SCOPED_TRACE(int(how));
        auto messenger = std::make_unique<Messenger>();
        std::promise<BinaryReply> handedOver;
        messenger->platformEnd()->setMessageHandler(
            "slow",
            [&](const ByteBuffer&, BinaryReply reply) { handedOver.set_value(std::move(reply)); });
        std::atomic<QThread*> diedOn{nullptr};
        std::atomic<bool> replied{false};
        auto witness = std::make_shared<ThreadWitness>(&diedOn);
        messenger->appEnd()->send("slow", text("go"),
                                  [witness, &replied](const ByteBuffer&) { replied = true; });
        // From here on the reply callback holds the only reference, so the witness dies exactly
        // when the callback is destroyed.
        witness.reset();
        auto future = handedOver.get_future();
        ASSERT_TRUE(spinUntil(
            [&] { return future.wait_for(std::chrono::seconds(0)) == std::future_status::ready; },
            2000));

        std::promise<void> mayAnswer, mayRelease;
        // The reply is moved into the worker; the two futures decide when it answers and when it
        // lets go of its copy.
        std::thread worker([reply = future.get(), how, answer = mayAnswer.get_future(),
                            release = mayRelease.get_future()]() mutable {
            if (how != Worker::dropsUnanswered) {
                answer.wait();
                reply(text("done"));
            }
            // The worker lets go of its reply only after the UI thread is done with it.
            release.wait();
            // Dropping the reply on the worker thread must not destroy the sender's callback
            // there; the test expects that callback to die on the UI thread.
            reply = nullptr;
        });
        switch (how) {
        case Worker::answers:
            mayAnswer.set_value();
            ASSERT_TRUE(spinUntil([&] { return replied.load(); }, 2000));
            break;
        case Worker::dropsUnanswered:
            break;
        case Worker::answersAfterShutdown:
            // Destroying the messenger before the answer is given means the answer must never
            // reach the callback, so replied stays false.
            messenger.reset();
            mayAnswer.set_value();
            break;
        }
        mayRelease.set_value();
        worker.join();
        // Waits for the callback's destruction, which may only happen once the UI thread processes
        // it.
        ASSERT_TRUE(spinUntil([&] { return diedOn.load() != nullptr; }, 2000));
        EXPECT_EQ(diedOn.load(), QCoreApplication::instance()->thread());
        EXPECT_EQ(replied.load(), how == Worker::answers);
    }
}

// A handler that throws answers its own call and leaves the rest of the batch running.
TEST_F(MessengerTest, ThrowingHandlersAnswerAndTheBatchGoesOn) {
    MethodChannel(platform, "m")
        .setMethodCallHandler([](const MethodCall& call, std::unique_ptr<MethodResult> r) {
            if (call.method == "throw") throw std::runtime_error("boom");
            if (call.method == "answerThenThrow") {
                r->success(EncodableValue(1));
                throw std::runtime_error("after the answer");
            }
            // Throws something that is not a standard exception; the caller still gets an error
            // answer with the same code.
            if (call.method == "throwOther") throw 7;
            r->success(EncodableValue(call.method));
        });
    platform->setMessageHandler(
        "raw", [](const ByteBuffer&, BinaryReply) { throw std::logic_error("raw boom"); });
    EventChannel(platform, "ev")
        .setStreamHandler(std::make_shared<StreamHandlerFunctions>(
            [](const EncodableValue&, std::unique_ptr<EventSink>)
                -> std::optional<StreamHandlerError> { throw std::runtime_error("listen boom"); },
            nullptr));

    // All sent before the UI thread runs, so they are delivered in one batch.
    std::vector<std::vector<Answer>> answers(4);
    MethodChannel appSide(app, "m");
    appSide.invokeMethod("throw", EncodableValue(), recordInto(answers[0]));
    appSide.invokeMethod("answerThenThrow", EncodableValue(), recordInto(answers[1]));
    appSide.invokeMethod("throwOther", EncodableValue(), recordInto(answers[2]));
    std::optional<ByteBuffer> rawReply;
    app->send("raw", text("x"), [&](const ByteBuffer& r) { rawReply = r; });
    std::optional<MethodReply> listenAnswer;
    EventChannel(app, "ev").listen(EncodableValue(), {},
                                   [&](const MethodReply& r) { listenAnswer = r; });
    appSide.invokeMethod("after", EncodableValue(), recordInto(answers[3]));

    // All five answers must arrive within one wait, so the throwing handlers did not stop the
    // calls queued after them.
    ASSERT_TRUE(spinUntil(
        [&] {
            return answers[0].size() + answers[1].size() + answers[2].size() + answers[3].size() ==
                       4 &&
                   rawReply && listenAnswer;
        },
        2000));
    tavrel::test::drainEvents();
    struct Expected {
        std::string kind, code;
        EncodableValue value;
    } expected[] = {
        {"error", "error", EncodableValue()},
        {"success", "", EncodableValue(1)},
        {"error", "error", EncodableValue()},
        {"success", "", EncodableValue("after")},
    };
    for (size_t i = 0; i < answers.size(); ++i) {
        ASSERT_EQ(answers[i].size(), 1u) << i;
        EXPECT_EQ(answers[i][0].kind, expected[i].kind) << i;
        EXPECT_EQ(answers[i][0].code, expected[i].code) << i;
        EXPECT_EQ(answers[i][0].value, expected[i].value) << i;
    }
    EXPECT_EQ(answers[0][0].message, "boom");
    EXPECT_TRUE(rawReply->empty());
    EXPECT_EQ(listenAnswer->kind, MethodReply::Kind::error);
    EXPECT_EQ(listenAnswer->errorCode, "error");
    EXPECT_EQ(listenAnswer->errorMessage, std::optional<std::string>("listen boom"));
}

TEST_F(EventChannelTest, ThrowingCancelHandlerAnswersWithTheError) {
    EventChannel(platform, "ev")
        .setStreamHandler(std::make_shared<StreamHandlerFunctions>(
            [](const EncodableValue&, std::unique_ptr<EventSink>)
                -> std::optional<StreamHandlerError> { return std::nullopt; },
            [](const EncodableValue&) -> std::optional<StreamHandlerError> {
                throw std::runtime_error("cancel boom");
            }));
    std::optional<MethodReply> listenAnswer;
    EventChannel(app, "ev").listen(EncodableValue(), listener(),
                                   [&](const MethodReply& r) { listenAnswer = r; });
    ASSERT_TRUE(spinUntil([&] { return listenAnswer.has_value(); }, 2000));
    ASSERT_EQ(listenAnswer->kind, MethodReply::Kind::success);

    std::vector<Answer> cancel;
    // Sends the cancel as a plain method call on the event channel's name, so the thrown error
    // comes back as an ordinary error answer.
    MethodChannel(app, "ev").invokeMethod("cancel", EncodableValue(), recordInto(cancel));
    ASSERT_TRUE(spinUntil([&] { return cancel.size() == 1; }, 2000));
    EXPECT_EQ(cancel[0].kind, "error");
    EXPECT_EQ(cancel[0].code, "error");
    EXPECT_EQ(cancel[0].message, "cancel boom");
}
