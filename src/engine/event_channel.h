#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "engine/binary_messenger.h"
#include "engine/engine_export.h"
#include "engine/standard_codec.h"

namespace tavrel::engine {

// Where a stream handler sends its events; usable from any thread, also after the
// messenger is gone (it holds its end). After the listener cancels (or the stream ends)
// further events are dropped.
class TAVREL_ENGINE_API EventSink {
public:
    EventSink(BinaryMessenger* messenger, std::string channel,
              std::shared_ptr<std::atomic<bool>> active);

    void success(const EncodableValue& event);
    void error(const std::string& code, const std::optional<std::string>& message = std::nullopt,
               const EncodableValue& details = EncodableValue());
    void endOfStream();

private:
    void send(ByteBuffer bytes);
    std::shared_ptr<BinaryMessenger> _messenger;
    std::string _channel;
    std::shared_ptr<std::atomic<bool>> _active;
};

struct StreamHandlerError {
    std::string code;
    std::optional<std::string> message;
    EncodableValue details;
};

// The producing side of a stream. Each returns an error to refuse, or nothing.
class TAVREL_ENGINE_API StreamHandler {
public:
    virtual ~StreamHandler() = default;
    virtual std::optional<StreamHandlerError> onListen(const EncodableValue& arguments,
                                                       std::unique_ptr<EventSink> events) = 0;
    virtual std::optional<StreamHandlerError> onCancel(const EncodableValue& arguments) = 0;
};

class TAVREL_ENGINE_API StreamHandlerFunctions : public StreamHandler {
public:
    using Listen = std::function<std::optional<StreamHandlerError>(const EncodableValue&,
                                                                   std::unique_ptr<EventSink>)>;
    using Cancel = std::function<std::optional<StreamHandlerError>(const EncodableValue&)>;
    StreamHandlerFunctions(Listen listen, Cancel cancel)
        : _listen(std::move(listen)), _cancel(std::move(cancel)) {}
    std::optional<StreamHandlerError> onListen(const EncodableValue& a,
                                               std::unique_ptr<EventSink> s) override {
        return _listen ? _listen(a, std::move(s)) : std::nullopt;
    }
    std::optional<StreamHandlerError> onCancel(const EncodableValue& a) override {
        return _cancel ? _cancel(a) : std::nullopt;
    }

private:
    Listen _listen;
    Cancel _cancel;
};

// A stream over a named channel with the standard method codec. The listening side sends
// the calls "listen" and "cancel"; each event comes back as a success envelope, an error
// as an error envelope and the end of the stream as an empty message.
class TAVREL_ENGINE_API EventChannel {
public:
    EventChannel(BinaryMessenger* messenger, std::string name);

    const std::string& name() const { return _name; }

    // Producing side. A second "listen" cancels the running stream first. A listen or
    // cancel handler that throws answers with the error "error" and the exception's text.
    void setStreamHandler(std::shared_ptr<StreamHandler> handler) const;

    // Listening side. Events reach the callbacks on the UI thread until cancel() or the end
    // of the stream. `listenAnswer` (optional) gets the answer to the "listen" call.
    struct Listener {
        std::function<void(const EncodableValue&)> onEvent;
        std::function<void(const std::string& code, const std::optional<std::string>& message,
                           const EncodableValue& details)>
            onError;
        std::function<void()> onDone;
    };
    void listen(const EncodableValue& arguments, Listener listener,
                std::function<void(const MethodReply&)> listenAnswer = nullptr) const;
    void cancel(const EncodableValue& arguments = EncodableValue()) const;

private:
    std::shared_ptr<BinaryMessenger> _messenger;
    std::string _name;
};

}  // namespace tavrel::engine
