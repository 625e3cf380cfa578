/*
 * Implements both ends of an event stream over a binary messenger channel. The producing side
 * installs a handler that decodes "listen" and "cancel" method calls, drives a StreamHandler and
 * gives it an EventSink. Each listen creates a new shared atomic flag, so sinks on any thread drop
 * their events once that stream is cancelled, refused or ended. The listening side installs a
 * handler that turns envelopes into Listener callbacks, then sends "listen"; cancel removes that
 * handler and sends "cancel".
 */
#include "engine/event_channel.h"

#include <exception>

#include "engine/engine_log.h"

namespace tavrel::engine {

EventSink::EventSink(BinaryMessenger* messenger, std::string channel,
                     std::shared_ptr<std::atomic<bool>> active)
    : _messenger(holdEnd(messenger)), _channel(std::move(channel)), _active(std::move(active)) {}

void EventSink::send(ByteBuffer bytes) {
    // The flag is checked at every send, so a sink kept on another thread goes quiet as soon as
    // the stream is cleared.
    if (!_active->load()) return;
    // An empty buffer means the value could not be encoded; it is not sent, because the listening
    // side would take an empty message as the end of the stream.
    if (bytes.empty()) {
        engineLog("EventChannel",
                  "event on \"" + _channel + "\" dropped: it does not fit the message format");
        return;
    }
    _messenger->send(_channel, std::move(bytes));
}

void EventSink::success(const EncodableValue& event) {
    send(StandardMethodCodec::encodeSuccessEnvelope(event));
}

void EventSink::error(const std::string& code, const std::optional<std::string>& message,
                      const EncodableValue& details) {
    send(StandardMethodCodec::encodeErrorEnvelope(code, message, details));
}

void EventSink::endOfStream() {
    // exchange sends the end marker at most once, and only while the stream is active; later
    // success and error calls are dropped.
    if (!_active->exchange(false)) return;
    _messenger->send(_channel, ByteBuffer());
}

namespace {

// No error gives an empty success envelope; otherwise the handler's code, message and details go
// into an error envelope.
ByteBuffer answer(const std::optional<StreamHandlerError>& e) {
    if (!e) return StandardMethodCodec::encodeSuccessEnvelope();
    return StandardMethodCodec::encodeErrorEnvelope(e->code, e->message, e->details);
}

}  // namespace

EventChannel::EventChannel(BinaryMessenger* messenger, std::string name)
    : _messenger(holdEnd(messenger)), _name(std::move(name)) {}

void EventChannel::setStreamHandler(std::shared_ptr<StreamHandler> handler) const {
    // A null handler unregisters the channel.
    if (!handler) {
        _messenger->setMessageHandler(_name, nullptr);
        return;
    }
    // Handlers run on the UI thread only, so the stream state needs no lock of its own;
    // the flag is shared with sinks used from other threads.
    auto active = std::make_shared<std::shared_ptr<std::atomic<bool>>>();
    // Captured by value below; `active` points to a slot holding the current stream's flag, so
    // every call of the handler sees the flag the latest listen put there.
    std::shared_ptr<BinaryMessenger> messenger = _messenger;
    std::string channel = _name;
    _messenger->setMessageHandler(_name, [=](const ByteBuffer& message, BinaryReply reply) {
        auto call = StandardMethodCodec::decodeMethodCall(message);
        // A message that is not a method call gets an empty reply and changes no stream state.
        if (!call.ok()) {
            engineLog("EventChannel", "call on \"" + channel + "\" does not decode: " + call.error);
            reply(ByteBuffer());
            return;
        }
        const std::string& method = call.value->method;
        try {
            if (method == "listen") {
                // A running stream is cancelled first, with empty arguments; exchange makes
                // onCancel run only if its flag was still set.
                if (*active && (*active)->exchange(false)) handler->onCancel(EncodableValue());
                *active = std::make_shared<std::atomic<bool>>(true);
                // The flag is new, so sinks of an earlier stream keep their old, cleared flag and
                // stay silent.
                auto result = handler->onListen(
                    call.value->arguments,
                    std::make_unique<EventSink>(messenger.get(), channel, *active));
                // A refusal clears the flag, so any sink the handler kept drops what it sends; the
                // error still becomes the reply.
                if (result) (*active)->store(false);
                reply(answer(result));
            } else if (method == "cancel") {
                // With no running stream (never listened, or already cancelled, refused or ended),
                // the reply is an error and onCancel is not called.
                if (!*active || !(*active)->exchange(false)) {
                    reply(StandardMethodCodec::encodeErrorEnvelope("error",
                                                                   "No active stream to cancel"));
                    return;
                }
                reply(answer(handler->onCancel(call.value->arguments)));
            } else {
                // Any other method gets an empty reply.
                reply(ByteBuffer());
            }
        } catch (...) {
            // The stream a throwing listen was opening does not run.
            if (method == "listen" && *active) (*active)->store(false);
            // After a throwing cancel the flag stays cleared, because exchange ran before
            // onCancel.
            std::string what = describeException(std::current_exception());
            engineLog("EventChannel", method + " handler on \"" + channel + "\" threw: " + what);
            reply(StandardMethodCodec::encodeErrorEnvelope("error", what));
        }
    });
}

// The event handler is installed before "listen" is sent, so events sent while the producer
// handles the call already find it.
void EventChannel::listen(const EncodableValue& arguments, Listener listener,
                          std::function<void(const MethodReply&)> listenAnswer) const {
    std::shared_ptr<BinaryMessenger> messenger = _messenger;
    std::string channel = _name;
    _messenger->setMessageHandler(
        _name, [messenger, channel, listener](const ByteBuffer& message, BinaryReply reply) {
            // Each event is acknowledged at once with an empty reply, before the listener runs.
            reply(ByteBuffer());
            // An empty message ends the stream: the handler removes itself, so later messages go
            // unhandled, and then onDone runs.
            if (message.empty()) {
                messenger->setMessageHandler(channel, nullptr);
                if (listener.onDone) listener.onDone();
                return;
            }
            auto event = StandardMethodCodec::decodeEnvelope(message);
            // An event that does not decode is reported as "bad-event" but does not end the
            // stream.
            if (!event.ok()) {
                engineLog("EventChannel",
                          "event on \"" + channel + "\" does not decode: " + event.error);
                if (listener.onError) listener.onError("bad-event", event.error, EncodableValue());
                return;
            }
            // Error envelopes go to onError and success envelopes to onEvent; if the matching
            // callback is unset, the event is dropped.
            if (event.value->kind == MethodReply::Kind::error) {
                if (listener.onError)
                    listener.onError(event.value->errorCode, event.value->errorMessage,
                                     event.value->value);
            } else if (listener.onEvent) {
                listener.onEvent(event.value->value);
            }
        });
    _messenger->send(_name, StandardMethodCodec::encodeMethodCall("listen", arguments),
                     [listenAnswer](const ByteBuffer& bytes) {
                         // An undecodable reply reaches listenAnswer as an error with code
                         // "bad-reply" and the decode error as its message.
                         if (!listenAnswer) return;
                         auto reply = StandardMethodCodec::decodeEnvelope(bytes);
                         if (reply.ok()) {
                             listenAnswer(*reply.value);
                         } else {
                             MethodReply bad;
                             bad.kind = MethodReply::Kind::error;
                             bad.errorCode = "bad-reply";
                             bad.errorMessage = reply.error;
                             listenAnswer(bad);
                         }
                     });
}

void EventChannel::cancel(const EncodableValue& arguments) const {
    // The handler is removed first, so events sent before the producer sees "cancel" are not
    // delivered; the reply to "cancel" is not awaited.
    _messenger->setMessageHandler(_name, nullptr);
    _messenger->send(_name, StandardMethodCodec::encodeMethodCall("cancel", arguments));
}

}  // namespace tavrel::engine
