#pragma once

#include <functional>
#include <memory>
#include <string>

#include "engine/engine_export.h"
#include "engine/standard_codec.h"

namespace tavrel::engine {

// Answers one message. An empty reply means "not implemented".
using BinaryReply = std::function<void(const ByteBuffer& reply)>;
using BinaryMessageHandler = std::function<void(const ByteBuffer& message, BinaryReply reply)>;

// One end of the messenger. Messages sent here reach the handler of that channel on the
// other end; handlers and replies always run on the UI thread, later, in send order. The
// bytes a handler or a reply callback gets are theirs to read during the call only: the
// messenger keeps a large message's memory for the next one.
// send() may be called from any thread. The messenger's own ends are shared objects that
// outlive the messenger: held through holdEnd() (as channels and sinks do), an end stays
// safe to use after the messenger is gone and then drops what is sent with a log line.
class TAVREL_ENGINE_API BinaryMessenger : public std::enable_shared_from_this<BinaryMessenger> {
public:
    virtual ~BinaryMessenger() = default;
    virtual void send(const std::string& channel, ByteBuffer message,
                      BinaryReply reply = nullptr) const = 0;
    // A null handler removes the channel's handler.
    virtual void setMessageHandler(const std::string& channel, BinaryMessageHandler handler) = 0;
};

// Keeps `end` usable for as long as the handle is held: shares ownership of a messenger's
// own end, and only refers to any other implementation (which must then outlive its users).
TAVREL_ENGINE_API std::shared_ptr<BinaryMessenger> holdEnd(BinaryMessenger* end);

// The in-process messenger with its two ends: the app's and the plug-ins' (platform).
// Create and shut it down on the UI thread.
class TAVREL_ENGINE_API Messenger {
public:
    Messenger();
    ~Messenger();
    Messenger(const Messenger&) = delete;
    Messenger& operator=(const Messenger&) = delete;

    BinaryMessenger* appEnd();
    BinaryMessenger* platformEnd();

    // Drops everything still queued (pending reply callbacks are destroyed here, on the UI
    // thread); later sends are dropped with a log line.
    void shutdown();
    bool isShutDown() const;

    struct Core;

private:
    std::shared_ptr<Core> _core;
    std::shared_ptr<BinaryMessenger> _appEnd;
    std::shared_ptr<BinaryMessenger> _platformEnd;
};

}  // namespace tavrel::engine
