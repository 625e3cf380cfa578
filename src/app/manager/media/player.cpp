/*
 * Implements the shared playback operations on top of the core's command, property and pause-flag
 * hooks. Each operation is wrapped in a closure and passed through run. run queues the closure
 * while a video output is marked attached but not yet ready, and otherwise runs it at once.
 * completeVideoOutputWait releases the queued closures in order, only once. The clean-up actions
 * follow the same run-once pattern.
 */
#include "manager/media/player.h"

#include <cstdio>

namespace tavrel {

// A closure is held only between setVideoOutputAttached and the first completeVideoOutputWait. If
// the wait completes before any attachment, nothing is ever held.
void IPlayer::run(std::function<void()> op) {
    if (_outputAttached && !_outputWaitDone) {
        _held.push_back(std::move(op));
        return;
    }
    op();
}

void IPlayer::loopPlaylist() {
    // Turns file looping off so a single file does not repeat forever and the playlist as a whole
    // wraps instead.
    run([this] {
        setProperty("loop-file", "no");
        setProperty("loop-playlist", "yes");
    });
}

void IPlayer::open(const QStringList& paths, int index) {
    // Emitted at the call even when the loading itself is held for later.
    emit opening();
    // The paths and index are captured by value because the closure may run after the caller's
    // list is gone.
    run([this, paths, index] {
        // Each path is appended to the core's current playlist; the position set below picks the
        // item to play.
        for (const QString& path : paths) command({"loadfile", path.toStdString(), "append"});
        setProperty("pause", "no");
        setProperty("playlist-pos", std::to_string(index));
    });
}

void IPlayer::setDecodingMode(bool hardware) {
    run([this, hardware] { command({"set", "hwdec", hardware ? "auto" : "no"}); });
}

void IPlayer::stop() {
    run([this] {
        command({"stop"});
        command({"playlist-clear"});
        command({"playlist-play-index", "none"});
    });
}

void IPlayer::next() {
    run([this] { command({"playlist-next"}); });
}

void IPlayer::previous() {
    run([this] { command({"playlist-prev"}); });
}

void IPlayer::play() {
    run([this] {
        // Toggles only when paused, so repeated play calls leave it playing. pause below mirrors
        // this.
        if (pauseFlag()) command({"cycle", "pause"});
    });
}

void IPlayer::pause() {
    run([this] {
        if (!pauseFlag()) command({"cycle", "pause"});
    });
}

void IPlayer::playOrPause() {
    run([this] {
        // After playback has completed, rewinds to the start of the first item so the toggle
        // restarts it.
        if (_state.completed.value()) {
            command({"seek", "0", "absolute"});
            setProperty("playlist-pos", "0");
        }
        command({"cycle", "pause"});
    });
}

void IPlayer::seek(double seconds) {
    run([this, seconds] {
        char text[64];
        // Sent as text with four decimals: 12.5 becomes "12.5000".
        std::snprintf(text, sizeof text, "%.4f", seconds);
        command({"seek", text, "absolute"});
    });
}

void IPlayer::setVolume(double volume) {
    run([this, volume] {
        // Clamped to 0..100: -5 becomes 0, 130 becomes 100, 42 stays 42.
        const double v = volume < 0 ? 0 : volume > 100 ? 100 : volume;
        char text[64];
        std::snprintf(text, sizeof text, "%.4f", v);
        setProperty("volume", text);
    });
}

void IPlayer::setVideoOutputAttached() { _outputAttached = true; }

void IPlayer::completeVideoOutputWait() {
    if (_outputWaitDone) return;
    _outputWaitDone = true;
    // _held is emptied before the loop. Any operation issued from inside a held closure runs
    // directly, because _outputWaitDone is already true.
    for (auto& op : std::exchange(_held, {})) op();
}

void IPlayer::addCleanUp(std::function<void()> action) { _cleanUps.push_back(std::move(action)); }

void IPlayer::runCleanUps() {
    if (_cleanedUp) return;
    _cleanedUp = true;
    // A second call returns early above. Empty actions are skipped.
    for (auto& action : std::exchange(_cleanUps, {}))
        if (action) action();
}

}  // namespace tavrel
