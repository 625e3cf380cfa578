#pragma once

// The player over the media player core (libmpv), reached through PlayerCoreLoader. The
// core's events are drained on the UI thread: its wakeup callback only queues a drain.
#include <QString>
#include <atomic>
#include <memory>

#include "manager/media/player.h"

struct mpv_handle;

namespace tavrel {

struct MpvPlayerOptions {
    QString audioOutput = QStringLiteral("auto");  // "null" in tests and benchmarks
};

class PlayerCoreLoader;

// The core's options that would start its own scripts, each set to "no" at creation.
inline constexpr const char* kCoreScriptsOff[] = {"ytdl", "load-stats-overlay", "load-osd-console",
                                                  "load-auto-profiles", "osc"};

class MpvPlayer final : public IPlayer {
    Q_OBJECT
public:
    // Loads the core if needed. A core that cannot be loaded or created leaves a player
    // without handle (a line on standard error says why); its operations do nothing.
    explicit MpvPlayer(MpvPlayerOptions options = {}, PlayerCoreLoader* loader = nullptr);
    // Disposes (see dispose).
    ~MpvPlayer() override;

    std::optional<std::int64_t> handle() const override;
    // The core's client handle, for the video output's registration.
    mpv_handle* core() const { return _core; }
    void* coreHandle() const override { return _core; }
    void ensureCoreLoaded() override;

    bool setStringProperty(const std::string& name, const std::string& value) override;
    std::set<std::string> decoderNames() override;

    // Clears the wakeup callback, runs the clean-up actions (the video output frees its
    // render context there) and destroys the core. Later calls do nothing.
    void dispose();

    // Handles every event the core has queued. UI thread.
    void drain();

protected:
    void command(const std::vector<std::string>& args) override;
    void setProperty(const std::string& name, const std::string& value) override;
    bool pauseFlag() const override;

private:
    struct Api;
    struct Waker;
    void observe();
    void publishPlaylist();
    void publishPlaying();
    bool write(const std::string& name, const std::string& value);

    std::unique_ptr<Api> _api;
    Waker* _waker = nullptr;  // freed after the core
    mpv_handle* _core = nullptr;
    bool _pause = false;
    bool _idle = true;
    bool _opened = false;
    std::int64_t _count = 0;
    std::int64_t _pos = -1;
};

}  // namespace tavrel
