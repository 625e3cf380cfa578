#pragma once

// The media player the whole process shares: its operations, its state as observable
// values, and its log messages. MpvPlayer drives the player core; FakePlayer (tests) records.
#include <QObject>
#include <QString>
#include <QStringList>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "utils/observable.h"

namespace tavrel {

struct PlayerPlaylist {
    QStringList items;
    int index = 0;  // always within items while items is not empty
    bool operator==(const PlayerPlaylist&) const = default;
};

struct PlayerLogMessage {
    QString prefix;
    QString level;
    QString text;
};

// The player's state as its events report it.
struct PlayerState {
    Observable<PlayerPlaylist> playlist;
    Observable<bool> playing{false};
    Observable<bool> completed{false};
    Observable<double> position{0};  // seconds
    Observable<double> duration{0};  // seconds
    Observable<double> volume{100};
    Observable<bool> buffering{false};
    Observable<double> buffer{0};  // seconds ahead
    Observable<std::optional<int>> width;
    Observable<std::optional<int>> height;
    Observable<QStringList> subtitle;
};

class IPlayer : public QObject {
    Q_OBJECT
public:
    ~IPlayer() override = default;

    PlayerState& state() { return _state; }

    // The core's handle: the same 64-bit number for the life of the player; nullopt when
    // the core could not be created.
    virtual std::optional<std::int64_t> handle() const = 0;
    // The core's own client handle, for the video output that renders it; null without one.
    virtual void* coreHandle() const { return nullptr; }
    // Makes sure the core library is there; throws when it is not.
    virtual void ensureCoreLoaded() {}

    // Playback operations. While a video output is attached and not yet ready they are
    // held and run, in order, once it is (a core without output drops the video).
    void loopPlaylist();
    void open(const QStringList& paths, int index);
    void setDecodingMode(bool hardware);
    void stop();
    void next();
    void previous();
    void play();
    void pause();
    void playOrPause();
    void seek(double seconds);
    void setVolume(double volume);

    // A video output is about to attach: operations are held from now on.
    void setVideoOutputAttached();
    // The output is ready (or could not be made): held operations run.
    void completeVideoOutputWait();
    bool videoOutputWaitCompleted() const { return _outputWaitDone; }

    // Direct property writes and reads of the core; empty/false when it has none. A write
    // is never waited for and takes effect after every operation sent before it; true when
    // the core took it.
    virtual bool setStringProperty(const std::string& name, const std::string& value) = 0;
    // The names of the core's decoders (codec or driver of each "decoder-list" entry).
    virtual std::set<std::string> decoderNames() = 0;

    // Runs `action` when the player is disposed, after the actions added before it.
    void addCleanUp(std::function<void()> action);
    // Runs the clean-up actions once.
    void runCleanUps();

signals:
    void logMessage(const tavrel::PlayerLogMessage& message);
    // A new playlist is being opened (emitted at the call, before the core has it): what a
    // video output shows now belongs to the one before.
    void opening();

protected:
    // Each is one operation of the core, in the order of its commands.
    virtual void command(const std::vector<std::string>& args) = 0;
    virtual void setProperty(const std::string& name, const std::string& value) = 0;
    virtual bool pauseFlag() const = 0;

    PlayerState _state;

private:
    void run(std::function<void()> op);

    bool _outputAttached = false;
    bool _outputWaitDone = false;
    std::vector<std::function<void()>> _held;
    std::vector<std::function<void()>> _cleanUps;
    bool _cleanedUp = false;
};

}  // namespace tavrel
