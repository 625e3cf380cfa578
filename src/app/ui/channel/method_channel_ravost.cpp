/*
 * Implements the game monitor's platform over two channels. addGame sends one method call and
 * waits on a promise that AddGameResult completes at most once, and at the latest when it is
 * destroyed. onAllGameStatusStream subscribes a single time to the event channel and feeds every
 * event or error into a shared GameStatusStream. The event callbacks hold only a weak pointer to
 * that stream, so after this object is destroyed they find nothing and do nothing.
 */
#include "ui/channel/method_channel_ravost.h"

#include <QCoroFuture>
#include <QPromise>

#include "engine/engine.h"
#include "ui/channel/channel_values.h"
#include "utils/log/xlog.h"

namespace tavrel {

namespace {

const QString kTag = QStringLiteral("MethodChannelRavost");

using Answer = std::optional<RavostError>;

// Completes the awaited future with the first answer; one that never comes (the result is
// destroyed unanswered) completes it as "no-reply".
class AddGameResult final : public engine::MethodResult {
public:
    explicit AddGameResult(std::shared_ptr<QPromise<Answer>> promise)
        : _promise(std::move(promise)) {}
    ~AddGameResult() override {
        if (!_done)
            finish(RavostError{QStringLiteral("no-reply"),
                               QStringLiteral("the game monitor never answered addGame")});
    }

protected:
    void onSuccess(const engine::EncodableValue&) override { finish(std::nullopt); }
    void onError(const std::string& code, const std::optional<std::string>& message,
                 const engine::EncodableValue&) override {
        finish(RavostError{QString::fromStdString(code),
                           message ? QString::fromStdString(*message) : QString()});
    }
    void onNotImplemented() override {
        finish(RavostError{QStringLiteral("not-implemented"),
                           QStringLiteral("no handler for the channel ravost")});
    }

private:
    void finish(Answer answer) {
        // The first answer wins; any later one, including the destructor's no-reply, returns here
        // without touching the promise.
        if (_done) return;
        _done = true;
        _promise->addResult(std::move(answer));
        _promise->finish();
    }
    std::shared_ptr<QPromise<Answer>> _promise;
    bool _done = false;
};

}  // namespace

MethodChannelRavost::MethodChannelRavost(engine::BinaryMessenger* messenger)
    : _channel(messenger, "ravost"),
      _events(messenger, "ravost/event"),
      _stream(std::make_shared<GameStatusStream>()) {}

// Cancels only when listen was called, so a channel that never subscribed sends no cancel.
MethodChannelRavost::~MethodChannelRavost() {
    if (_listening) _events.cancel();
}

QCoro::Task<std::optional<RavostError>> MethodChannelRavost::addGame(int platform, QString gameId,
                                                                     QString exeName) {
    // platform is narrowed to int32 so the codec sends it as a 32-bit integer.
    const engine::EncodableMap arguments{
        {"platform", static_cast<std::int32_t>(platform)},
        {"gameId", gameId.toStdString()},
        {"exeName", exeName.toStdString()},
    };
    auto promise = std::make_shared<QPromise<Answer>>();
    // The promise is started before the call is sent, so the future is running before any answer
    // can be added.
    promise->start();
    QFuture<Answer> future = promise->future();
    _channel.invokeMethod("addGame", arguments, std::make_unique<AddGameResult>(promise));
    co_return co_await future;
}

GameStatusStream& MethodChannelRavost::onAllGameStatusStream() {
    // Later calls return the same stream without listening again.
    if (_listening) return *_stream;
    _listening = true;
    std::weak_ptr<GameStatusStream> weak = _stream;
    engine::EventChannel::Listener listener;
    listener.onEvent = [weak](const engine::EncodableValue& event) {
        if (auto s = weak.lock()) s->addRawEvent(toVariant(event));
    };
    listener.onError = [weak](const std::string& code, const std::optional<std::string>& message,
                              const engine::EncodableValue&) {
        if (auto s = weak.lock())
            s->addError(RavostError{QString::fromStdString(code),
                                    message ? QString::fromStdString(*message) : QString()}
                            .toString());
    };
    listener.onDone = [] {
        TdLog::w(kTag, QStringLiteral("the game monitor ended its event stream"));
    };
    _events.listen(
        engine::EncodableValue(), std::move(listener), [weak](const engine::MethodReply& reply) {
            // This callback receives the reply to the listen request itself. A success adds
            // nothing, an error adds its code and message, and any other kind adds a fixed
            // no-handler text.
            if (reply.kind == engine::MethodReply::Kind::success) return;
            auto s = weak.lock();
            if (!s) return;
            s->addError(reply.kind == engine::MethodReply::Kind::error
                            ? RavostError{QString::fromStdString(reply.errorCode),
                                          QString::fromStdString(reply.errorMessage.value_or(""))}
                                  .toString()
                            : QStringLiteral("no handler for the channel ravost/event"));
        });
    return *_stream;
}

void installMethodChannelRavost() {
    // An already installed platform is kept, so calling this twice installs one channel.
    if (RavostPlatform::instance()) return;
    auto* engine = engine::currentEngine();
    if (!engine) {
        TdLog::w(kTag, QStringLiteral("no engine: the game monitor channel is not installed"));
        return;
    }
    RavostPlatform::setInstance(new MethodChannelRavost(engine->messenger()));  // never destroyed
}

}  // namespace tavrel
