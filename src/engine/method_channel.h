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

// The answer to one method call. Only the first answer counts; later ones are logged and
// dropped. Thread-safe: a handler may answer from any thread.
class TAVREL_ENGINE_API MethodResult {
public:
    virtual ~MethodResult() = default;

    void success(const EncodableValue& value = EncodableValue());
    void error(const std::string& code, const std::optional<std::string>& message = std::nullopt,
               const EncodableValue& details = EncodableValue());
    void notImplemented();
    bool answered() const { return _answered.load(); }

protected:
    virtual void onSuccess(const EncodableValue& value) = 0;
    virtual void onError(const std::string& code, const std::optional<std::string>& message,
                         const EncodableValue& details) = 0;
    virtual void onNotImplemented() = 0;

private:
    bool claim();
    std::atomic<bool> _answered{false};
};

// A result made of three callbacks; any of them may be empty.
class TAVREL_ENGINE_API MethodResultFunctions : public MethodResult {
public:
    using Success = std::function<void(const EncodableValue&)>;
    using Error = std::function<void(const std::string&, const std::optional<std::string>&,
                                     const EncodableValue&)>;
    using NotImplemented = std::function<void()>;

    MethodResultFunctions(Success onSuccess, Error onError, NotImplemented onNotImplemented)
        : _success(std::move(onSuccess)),
          _error(std::move(onError)),
          _notImplemented(std::move(onNotImplemented)) {}

protected:
    void onSuccess(const EncodableValue& v) override {
        if (_success) _success(v);
    }
    void onError(const std::string& c, const std::optional<std::string>& m,
                 const EncodableValue& d) override {
        if (_error) _error(c, m, d);
    }
    void onNotImplemented() override {
        if (_notImplemented) _notImplemented();
    }

private:
    Success _success;
    Error _error;
    NotImplemented _notImplemented;
};

// The handler owns the decoded call: it may move the arguments (a picture of tens of
// megabytes) where it keeps them instead of copying them. A handler that only reads them
// can take `const MethodCall&`.
using MethodCallHandler =
    std::function<void(MethodCall call, std::unique_ptr<MethodResult> result)>;

// A named channel of method calls with the standard method codec, on either end. The
// channel holds its end (see holdEnd), so it stays safe to use after the messenger is gone.
class TAVREL_ENGINE_API MethodChannel {
public:
    MethodChannel(BinaryMessenger* messenger, std::string name);

    const std::string& name() const { return _name; }

    // Sends a call; the result (optional) gets the other side's answer on the UI thread.
    // A reply that does not decode reaches it as the error "bad-reply"; arguments that do
    // not fit the message format are not sent and reach it as the error "bad-arguments".
    void invokeMethod(const std::string& method, const EncodableValue& arguments = EncodableValue(),
                      std::unique_ptr<MethodResult> result = nullptr) const;

    // A call that does not decode is logged and answered with "not implemented". A handler
    // that throws answers (unless it already had) with the error "error" and the
    // exception's text.
    void setMethodCallHandler(MethodCallHandler handler) const;
    // The same, with the largest call (its whole message, in bytes) the handler takes for
    // each method name: a longer call is answered with the error "invalid_argument" after
    // only its name was read, so a picture too large to be used costs neither its copy
    // nor the time to make it.
    using CallSizeLimit = std::function<size_t(const std::string& method)>;
    void setMethodCallHandler(MethodCallHandler handler, CallSizeLimit limit) const;
    // The same, and a call longer than `outlineFrom` bytes is first read without its byte
    // lists longer than that (StandardMethodCodec::decodeMethodCallOutline): when
    // `wantsWhole` says the handler has no use for them (a picture of sides it refuses),
    // the handler gets that outline, so the picture is neither copied nor waited for.
    using WholeCallWanted = std::function<bool(const MethodCall& outline)>;
    void setMethodCallHandler(MethodCallHandler handler, CallSizeLimit limit,
                              WholeCallWanted wantsWhole, size_t outlineFrom) const;

private:
    std::shared_ptr<BinaryMessenger> _messenger;
    std::string _name;
};

}  // namespace tavrel::engine
