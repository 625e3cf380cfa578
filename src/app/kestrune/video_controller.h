#pragma once

// Connects the shared player to a video output of the output plug-in over the channel
// "com.velkorin/kestrune", and mirrors the output's texture id and rectangle.
#include <QCoroTask>
#include <QObject>
#include <QPointer>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>

#include "engine/binary_messenger.h"
#include "engine/encodable_value.h"
#include "engine/method_channel.h"
#include "manager/media/player.h"
#include "utils/async/completer.h"
#include "utils/observable.h"

namespace tavrel {

struct VideoRect {
    double left = 0, top = 0, right = 0, bottom = 0;
    double width() const { return right - left; }
    double height() const { return bottom - top; }
    bool operator==(const VideoRect&) const = default;
};

struct VideoControllerConfiguration {
    std::optional<std::int64_t> width;
    std::optional<std::int64_t> height;
    bool enableHardwareAcceleration = true;
    std::optional<engine::EncodableMap> extraConfiguration;
    double scale = 1.0;  // carried, read by nothing
};

// The "configuration" map of "VideoOutputManager.Create": "width", "height" (decimal texts,
// "null" when absent), "enableHardwareAcceleration", then the extra entries (a repeated key
// replaces the earlier value).
engine::EncodableMap creationConfiguration(const VideoControllerConfiguration& configuration);

// A "VideoOutput.Resize" report: handle, texture id and the rectangle left, top,
// left + width, top + height. nullopt for arguments of the wrong shape.
struct ResizeReport {
    std::int64_t handle = 0;
    std::int64_t id = 0;
    VideoRect rect;
};
std::optional<ResizeReport> parseResize(const engine::EncodableValue& arguments);

// The channel "com.velkorin/kestrune" of the app end, with its call handler installed at
// first use. Prints its traffic as debug output.
namespace kestrune {
const engine::MethodChannel& channel();
// Tests: the messenger the channel is made on (null: the running engine's app end); the
// next use makes the channel again.
void setMessengerForTesting(engine::BinaryMessenger* messenger);
}  // namespace kestrune

class PlatformVideoController {
public:
    virtual ~PlatformVideoController() = default;
    QPointer<IPlayer> player;
    Observable<std::optional<std::int64_t>> id;
    Observable<std::optional<VideoRect>> rect;
    std::shared_ptr<Completer<bool>> firstFrame = Completer<bool>::make();

    virtual QCoro::Task<> setTransposeAttributes(engine::EncodableMap attributes) = 0;
    virtual QCoro::Task<> setVideoFilterAttributes(engine::EncodableMap attributes) = 0;
};

class NativeVideoController final : public PlatformVideoController {
public:
    using Timer = std::function<void(std::chrono::milliseconds, std::function<void()>)>;

    // The output for the player: created once per player handle and shared after. Fails
    // (and leaves nothing behind) without h264 decoder, on an error answer to the creation
    // call, or when no texture id arrives within the time limit (the output is then
    // disposed).
    static QCoro::Task<std::shared_ptr<NativeVideoController>> create(
        QPointer<IPlayer> player, VideoControllerConfiguration configuration);

    QCoro::Task<> setTransposeAttributes(engine::EncodableMap attributes) override;
    QCoro::Task<> setVideoFilterAttributes(engine::EncodableMap attributes) override;

    // The decoder names of the player's core, read once per process.
    static QCoro::Task<std::set<std::string>> queryDecoders(IPlayer& player);

    // The channel's handler for the plug-in's calls. Never throws.
    static void handlePluginCall(const std::string& method,
                                 const engine::EncodableValue& arguments);

    static bool hasController(std::int64_t handle);
    // Tests: the time limit for the texture id and the timer that measures it.
    static void setTextureIdLimitForTesting(std::chrono::milliseconds limit, Timer timer);
    static void resetForTesting();

    std::int64_t handle() const { return _handle; }

    // The output's picture is no longer the current video's (a new one is opening): the size
    // goes back to 0 × 0, so no view draws the old frame, and the first frame is waited for
    // again until the output reports a positive size.
    void forgetPicture();

private:
    struct Entry;
    static std::map<std::int64_t, std::shared_ptr<Entry>>& _controllers();
    static void _dispose(std::int64_t handle, const std::weak_ptr<Entry>& entry);
    QCoro::Task<> sendAttributes(const char* method, engine::EncodableMap attributes);

    std::int64_t _handle = 0;
};

// One per view that shows a player. Lives as long as its owner; the output it connects to
// lives as long as the player.
class VideoController : public QObject {
    Q_OBJECT
public:
    VideoController(IPlayer* player, VideoControllerConfiguration configuration,
                    QObject* parent = nullptr);
    ~VideoController() override;

    IPlayer* player() const { return _player.data(); }
    Observable<std::shared_ptr<PlatformVideoController>>& platformController() { return _platform; }
    Observable<std::optional<std::int64_t>>& id() { return _currentId; }
    Observable<std::optional<VideoRect>>& rect() { return _rect; }

    // Completes after the first frame (a Resize of positive size); fails with the
    // creation's error.
    QCoro::Task<> waitUntilFirstFrameRendered();
    QCoro::Task<> setTransposeAttrbuties(engine::EncodableMap attributes);
    QCoro::Task<> setVideoFilterAttrbuties(engine::EncodableMap attributes);

private:
    QCoro::Task<> start(VideoControllerConfiguration configuration);

    QPointer<IPlayer> _player;
    std::shared_ptr<Completer<std::shared_ptr<PlatformVideoController>>> _completion =
        Completer<std::shared_ptr<PlatformVideoController>>::make();
    Observable<std::shared_ptr<PlatformVideoController>> _platform;
    // Not "_id": the dispatcher moc writes for this class has a parameter of that name.
    Observable<std::optional<std::int64_t>> _currentId;
    Observable<std::optional<VideoRect>> _rect;
    Subscription _idLink, _rectLink;
};

}  // namespace tavrel
