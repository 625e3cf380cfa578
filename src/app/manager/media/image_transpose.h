#pragma once

// The app's side of the conversion plug-in's channel: the one load of the stereo engine per
// process, and its end. The channel itself is reached through DepthLiftPlatform, which the
// screens' layer installs; the logic sees plain values only.
#include <QCoroTask>
#include <QString>
#include <QVariant>
#include <functional>
#include <memory>
#include <optional>

namespace tavrel {

class DepthLiftPlatform {
public:
    using CallHandler = std::function<void(const QString& method, const QVariant& arguments)>;
    virtual ~DepthLiftPlatform() = default;
    // Sends "LoadEngine" with {"cacheDir": folder}; nullopt once it was answered with success,
    // else the error's text.
    virtual QCoro::Task<std::optional<QString>> loadEngine(QString cacheDir) = 0;
    // The plug-in's calls reach `handler` on the UI thread.
    virtual void setCallHandler(CallHandler handler) = 0;
};

class ImageTranspose {
public:
    // The platform the load goes through; the first one set stays for the process.
    static void installPlatform(std::shared_ptr<DepthLiftPlatform> platform);
    static bool hasPlatform();

    // Requests the load once per process (only the first caller's folder is sent) and
    // completes when the plug-in reports its end: true when loaded, false when the request
    // failed (every waiter and every later call then gets false at once).
    static QCoro::Task<bool> loadEngine(QString cacheDir);

    // The plug-in's calls. Never throws.
    static void handleCall(const QString& method, const QVariant& arguments);

    enum class State { notRequested, requested, loaded, failed };
    static State state();

    // Tests only: back to a process that never asked for the load, without a platform.
    static void resetForTesting();
};

}  // namespace tavrel
