/*
 * Carries method calls over the binary messenger with the standard method codec, in both
 * directions. MethodResult lets only its first answer through by means of an atomic flag.
 * ReplyResult turns that answer into envelope bytes, and a CallReply shared with the exception
 * guard sends at most one reply. invokeMethod encodes a call and decodes the reply into the
 * caller's result. setMethodCallHandler installs a messenger handler that checks the size limit,
 * may decode an outline, and then passes the decoded call on.
 */
#include "engine/method_channel.h"

#include <exception>

#include "engine/engine_log.h"

namespace tavrel::engine {

bool MethodResult::claim() {
    // exchange returns the previous flag, so when two answers race from different threads exactly
    // one of them sees false and goes on.
    if (_answered.exchange(true)) {
        engineLog("MethodResult", "a method call was answered twice; the later answer is dropped");
        return false;
    }
    return true;
}

void MethodResult::success(const EncodableValue& value) {
    if (claim()) onSuccess(value);
}

void MethodResult::error(const std::string& code, const std::optional<std::string>& message,
                         const EncodableValue& details) {
    if (claim()) onError(code, message, details);
}

void MethodResult::notImplemented() {
    if (claim()) onNotImplemented();
}

namespace {

// The messenger's reply of one call, shared by its result object and the guard around the
// handler, so that the first of them to answer is the only one.
struct CallReply {
    BinaryReply reply;
    std::atomic<bool> sent{false};

    void send(const ByteBuffer& bytes) {
        // The handler's result and the exception guard both hold this reply, so a handler that
        // answers and then throws sends only its answer.
        if (!sent.exchange(true)) reply(bytes);
    }
};

ByteBuffer errorEnvelope(const std::string& code, const std::optional<std::string>& message,
                         const EncodableValue& details) {
    ByteBuffer bytes = StandardMethodCodec::encodeErrorEnvelope(code, message, details);
    // When the details cannot be encoded (empty bytes), the same code is sent again with a fixed
    // message and no details, so the caller still gets an error envelope.
    if (bytes.empty())
        bytes = StandardMethodCodec::encodeErrorEnvelope(
            code, "the error does not fit the message format");
    return bytes;
}

// Turns an answer into envelope bytes for the messenger's reply.
class ReplyResult : public MethodResult {
public:
    explicit ReplyResult(std::shared_ptr<CallReply> reply) : _reply(std::move(reply)) {}

protected:
    void onSuccess(const EncodableValue& v) override {
        ByteBuffer bytes = StandardMethodCodec::encodeSuccessEnvelope(v);
        // A success value that cannot be encoded becomes the error "error" instead of leaving the
        // call unanswered.
        if (bytes.empty())
            bytes = errorEnvelope("error", "the answer does not fit the message format", {});
        _reply->send(bytes);
    }
    void onError(const std::string& c, const std::optional<std::string>& m,
                 const EncodableValue& d) override {
        _reply->send(errorEnvelope(c, m, d));
    }
    // Empty reply bytes are the not-implemented answer, the same bytes an undecodable call gets
    // below.
    void onNotImplemented() override { _reply->send(ByteBuffer()); }

private:
    std::shared_ptr<CallReply> _reply;
};

}  // namespace

MethodChannel::MethodChannel(BinaryMessenger* messenger, std::string name)
    : _messenger(holdEnd(messenger)), _name(std::move(name)) {}

void MethodChannel::invokeMethod(const std::string& method, const EncodableValue& arguments,
                                 std::unique_ptr<MethodResult> result) const {
    ByteBuffer message = StandardMethodCodec::encodeMethodCall(method, arguments);
    if (message.empty()) {
        engineLog("MethodChannel", "call \"" + method + "\" on \"" + _name +
                                       "\" not sent: its arguments do not fit");
        if (result) result->error("bad-arguments", "the arguments do not fit the message format");
        return;
    }
    // With no result object, the call is sent without a reply callback.
    if (!result) {
        _messenger->send(_name, std::move(message));
        return;
    }
    // Held in a shared_ptr so that the reply callback can capture it by copy.
    std::shared_ptr<MethodResult> shared(std::move(result));
    _messenger->send(_name, std::move(message), [shared, channel = _name](const ByteBuffer& bytes) {
        auto reply = StandardMethodCodec::decodeEnvelope(bytes);
        // A malformed reply still reaches the caller's result as the error "bad-reply", carrying
        // the decoder's text.
        if (!reply.ok()) {
            engineLog("MethodChannel",
                      "reply on \"" + channel + "\" does not decode: " + reply.error);
            shared->error("bad-reply", reply.error);
            return;
        }
        switch (reply.value->kind) {
        case MethodReply::Kind::success:
            shared->success(reply.value->value);
            break;
        case MethodReply::Kind::error:
            shared->error(reply.value->errorCode, reply.value->errorMessage, reply.value->value);
            break;
        case MethodReply::Kind::notImplemented:
            shared->notImplemented();
            break;
        }
    });
}

void MethodChannel::setMethodCallHandler(MethodCallHandler handler) const {
    setMethodCallHandler(std::move(handler), nullptr);
}

void MethodChannel::setMethodCallHandler(MethodCallHandler handler, CallSizeLimit limit) const {
    setMethodCallHandler(std::move(handler), std::move(limit), nullptr, 0);
}

void MethodChannel::setMethodCallHandler(MethodCallHandler handler, CallSizeLimit limit,
                                         WholeCallWanted wantsWhole, size_t outlineFrom) const {
    if (!handler) {
        _messenger->setMessageHandler(_name, nullptr);
        return;
    }
    _messenger->setMessageHandler(_name, [handler = std::move(handler), limit = std::move(limit),
                                          wantsWhole = std::move(wantsWhole), outlineFrom,
                                          channel = _name](const ByteBuffer& message,
                                                           BinaryReply reply) {
        if (limit) {
            const auto name = StandardMethodCodec::decodeMethodName(message.data(), message.size());
            // When the name does not decode, the limit check is skipped and the full decode below
            // reports the failure. For example, if the limit gives 1 MiB for "frame", a 3 MiB
            // "frame" call is refused after only its name was read.
            const size_t most = name.ok() ? limit(*name.value) : 0;
            if (name.ok() && message.size() > most) {
                const std::string why = "the call of " + std::to_string(message.size()) +
                                        " bytes is longer than the " + std::to_string(most) +
                                        " bytes \"" + *name.value + "\" takes";
                engineLog("MethodChannel", "call on \"" + channel + "\" refused: " + why);
                reply(StandardMethodCodec::encodeErrorEnvelope("invalid_argument", why));
                return;
            }
        }
        Decoded<MethodCall> call;
        // Only messages longer than outlineFrom are outlined. If wantsWhole then asks for the
        // whole call, the outline is reset so that the full decode below runs; a failed outline
        // decode falls through to that decode too.
        if (wantsWhole && message.size() > outlineFrom) {
            call = StandardMethodCodec::decodeMethodCallOutline(message.data(), message.size(),
                                                                outlineFrom);
            if (call.ok() && wantsWhole(*call.value)) call = {};
        }
        if (!call.ok()) call = StandardMethodCodec::decodeMethodCall(message);
        if (!call.ok()) {
            engineLog("MethodChannel",
                      "call on \"" + channel + "\" does not decode: " + call.error);
            // An undecodable call is answered with empty bytes (not implemented), so the caller is
            // not left waiting.
            reply(ByteBuffer());
            return;
        }
        auto shared = std::make_shared<CallReply>();
        shared->reply = std::move(reply);
        const std::string method = call.value->method;  // the handler takes the call
        try {
            handler(std::move(*call.value), std::make_unique<ReplyResult>(shared));
        } catch (...) {
            std::string what = describeException(std::current_exception());
            engineLog("MethodChannel",
                      "handler of \"" + method + "\" on \"" + channel + "\" threw: " + what);
            // The error goes through the shared reply, so it is dropped when the handler's result
            // has already answered.
            shared->send(StandardMethodCodec::encodeErrorEnvelope("error", what));
        }
    });
}

}  // namespace tavrel::engine
