#pragma once

#include "engine/engine_export.h"
#include "engine/standard_codec.h"

#include <functional>
#include <memory>
#include <string>

namespace tavrel::engine {

// Answers one message. An empty reply means "not implemented".
using BinaryReply = std::function<void(const ByteBuffer& reply)>;
using BinaryMessageHandler = std::function<void(const ByteBuffer& message, BinaryReply reply)>;

// One end of the messenger. Messages sent here reach the handler of that channel on the
// other end; handlers and replies always run on the UI thread, later, in send order.
// send() may be called from any thread.
class TAVREL_ENGINE_API BinaryMessenger {
public:
    virtual ~BinaryMessenger() = default;
    virtual void send(const std::string& channel, ByteBuffer message, BinaryReply reply = nullptr) const = 0;
    // A null handler removes the channel's handler.
    virtual void setMessageHandler(const std::string& channel, BinaryMessageHandler handler) = 0;
};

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

    // Drops everything still queued; later sends are dropped with a log line.
    void shutdown();
    bool isShutDown() const;

    struct Core;

private:
    std::shared_ptr<Core> _core;
};

}  // namespace tavrel::engine
