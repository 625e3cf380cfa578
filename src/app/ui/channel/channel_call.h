#pragma once

// A method call awaited as a task: the other side's answer, whatever it is.
#include <QCoroTask>
#include <string>

#include "engine/method_channel.h"

namespace tavrel {

struct ChannelAnswer {
    enum class Kind { success, error, notImplemented, noReply };
    Kind kind = Kind::noReply;
    engine::EncodableValue value;  // success
    std::string code;              // error
    std::string message;           // error
    bool ok() const { return kind == Kind::success; }
    // "code: message", "not implemented" or "no reply"; empty for a success.
    std::string errorText() const;
};

// Never throws: a reply that never comes (the messenger shut down) is Kind::noReply.
QCoro::Task<ChannelAnswer> invokeChannel(const engine::MethodChannel& channel, std::string method,
                                         engine::EncodableValue arguments = {});

}  // namespace tavrel
