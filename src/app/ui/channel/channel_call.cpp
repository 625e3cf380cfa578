/*
 * Turns a callback-based engine method call into an awaitable answer. invokeChannel starts a
 * promise, hands the channel a PromiseResult that shares it, and awaits the promise's future.
 * PromiseResult finishes the promise once, with a success, error or not-implemented answer. If it
 * is destroyed before any of these, it finishes with a default-built answer so the awaiting
 * coroutine still resumes.
 */
#include "ui/channel/channel_call.h"

#include <QCoroFuture>
#include <QPromise>
#include <memory>

namespace tavrel {

namespace {

class PromiseResult final : public engine::MethodResult {
public:
    explicit PromiseResult(std::shared_ptr<QPromise<ChannelAnswer>> promise)
        : _promise(std::move(promise)) {}
    ~PromiseResult() override {
        if (!_done) finish(ChannelAnswer{});
    }

protected:
    void onSuccess(const engine::EncodableValue& value) override {
        finish(ChannelAnswer{ChannelAnswer::Kind::success, value, {}, {}});
    }
    void onError(const std::string& code, const std::optional<std::string>& message,
                 const engine::EncodableValue&) override {
        finish(ChannelAnswer{ChannelAnswer::Kind::error, {}, code, message.value_or("")});
    }
    void onNotImplemented() override {
        finish(ChannelAnswer{ChannelAnswer::Kind::notImplemented, {}, {}, {}});
    }

private:
    // The _done check drops any reply after the first, and the destructor relies on it to add the
    // default answer only when no reply came.
    void finish(ChannelAnswer answer) {
        if (_done) return;
        _done = true;
        _promise->addResult(std::move(answer));
        _promise->finish();
    }
    std::shared_ptr<QPromise<ChannelAnswer>> _promise;
    bool _done = false;
};

}  // namespace

// noReply breaks out to the final return, which also covers any kind not listed.
std::string ChannelAnswer::errorText() const {
    switch (kind) {
    case Kind::success:
        return {};
    case Kind::error:
        return code + ": " + message;
    case Kind::notImplemented:
        return "not implemented";
    case Kind::noReply:
        break;
    }
    return "no reply";
}

QCoro::Task<ChannelAnswer> invokeChannel(const engine::MethodChannel& channel, std::string method,
                                         engine::EncodableValue arguments) {
    auto promise = std::make_shared<QPromise<ChannelAnswer>>();
    promise->start();
    QFuture<ChannelAnswer> future = promise->future();
    channel.invokeMethod(method, arguments, std::make_unique<PromiseResult>(promise));
    co_return co_await future;
}

}  // namespace tavrel
