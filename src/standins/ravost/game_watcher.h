#pragma once

// The game-process monitor's watch list: games registered under a key and an executable
// name, matched against process snapshots. A game's process is one with that executable
// name, or one whose executable lies in the game's install folder (found from the
// platform and the key in the launcher's files, at the first pass after registration), so
// games the app knows no executable of are followed too. Each pass turns what changed into
// one event map (key -> {platform, gameId, state, processId, timestamp}); several keys may
// share an event. Thread-safe: registrations come from the UI thread, passes from the
// poller.
#include <QString>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "engine/encodable_value.h"
#include "platform/path/win_path.h"
#include "platform/seam/toolhelp.h"

namespace tavrel::ravost {

// The monitor's process states, by their index on the wire.
enum class WatchState : std::int32_t {
    notStarted = 0,
    platformStarting = 1,
    platformRunning = 2,
    gameStarting = 3,
    gameRunning = 4,
    gameExited = 5,
};

using Clock = std::function<std::chrono::system_clock::time_point()>;
// The install folder (a Windows path) of the game registered with the platform index and key.
using FolderFinder =
    std::function<std::optional<std::u16string>(std::int64_t platform, const std::string& key)>;

struct MonitorOptions {
    std::chrono::milliseconds pollInterval{1000};
    // A game whose process has not been seen this long after its registration did not start.
    std::chrono::milliseconds startTimeout{120000};
    Clock now;                                  // empty: the system clock
    platform::ToolhelpApi* toolhelp = nullptr;  // null: the process-wide service
    FolderFinder findFolder;                    // empty: the launchers' files (game_folders.h)
};

struct SnapshotProcess {
    std::uint32_t pid = 0;
    QString exe;  // base name
    // The executable's path, when it was asked for and the system gave it.
    std::optional<std::u16string> image;
};

// The running processes, or nothing when no snapshot could be taken; with `withImages`, each
// with its executable's path where the system gives it.
std::optional<std::vector<SnapshotProcess>> takeProcessSnapshot(platform::ToolhelpApi& api,
                                                                bool withImages = false);

// The executable path of process `pid`, or nothing.
std::optional<std::u16string> processImagePath(platform::ToolhelpApi& api, std::uint32_t pid);

// An executable base name as the monitor compares it: case-insensitively.
bool sameExeName(const QString& a, const QString& b);

class GameWatcher {
public:
    using Sender = std::function<void(const engine::EncodableMap& event)>;

    GameWatcher(MonitorOptions options, Sender send);

    // Starts watching under `key`, dropping whatever that key watched before (a pass that
    // was under way for the old registration changes nothing), and sends gameStarting.
    void addGame(std::int64_t platform, const std::string& key, const std::string& exeName);

    // One pass over a process snapshot: gameRunning for a game whose process appeared,
    // gameExited for one whose process is gone, notStarted for one not seen in time.
    // A pass whose snapshot fails changes nothing.
    void poll();

    bool watching() const;
    std::chrono::milliseconds pollInterval() const { return _options.pollInterval; }

private:
    struct Watch {
        std::int64_t platform = 0;
        QString exe;
        std::uint64_t generation = 0;
        bool running = false;
        std::uint32_t pid = 0;
        std::chrono::system_clock::time_point since;
        bool folderLooked = false;  // the install folder was looked for
        std::optional<platform::winpath::ParsedPath> folder;
    };
    // Whether `p` is a process of the game `w`.
    static bool isGameProcess(const SnapshotProcess& p, const Watch& w);

    std::chrono::system_clock::time_point now() const;
    engine::EncodableValue entry(const std::string& key, const Watch& w, WatchState state) const;

    MonitorOptions _options;
    Sender _send;
    mutable std::mutex _lock;
    std::map<std::string, Watch> _watches;
    std::uint64_t _nextGeneration = 1;
};

// ISO 8601 in UTC with milliseconds ("2024-05-01T12:34:56.789Z").
std::string isoTimestamp(std::chrono::system_clock::time_point t);

}  // namespace tavrel::ravost
