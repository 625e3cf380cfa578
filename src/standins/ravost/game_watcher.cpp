/*
 * Follows registered games through process snapshots. addGame resets a key's Watch, stamps it with
 * a fresh generation and sends gameStarting; poll looks up missing install folders, takes one
 * snapshot and moves each watch to running, exited or not started. The generation lets poll do its
 * slow steps without the lock: it records each key's generation first and at the end touches only
 * watches whose generation still matches, so a key registered again meanwhile is left to its new
 * registration. All changes of one pass go out as one event map, sent under the lock like
 * addGame's.
 */
#include "standins/ravost/game_watcher.h"

#include <QDateTime>
#include <cstdio>
#include <tuple>

#include "platform/path/utf_text.h"
#include "standins/ravost/game_folders.h"

namespace tavrel::ravost {

using engine::EncodableMap;
using engine::EncodableValue;

// Only limited query rights are asked for; a process that cannot be opened yields no path and does
// not fail the snapshot.
std::optional<std::u16string> processImagePath(platform::ToolhelpApi& api, std::uint32_t pid) {
    const platform::ProcessHandle h =
        api.openProcess(platform::kPROCESS_QUERY_LIMITED_INFORMATION, 0, pid);
    if (!h) return std::nullopt;
    std::u16string path(32768, u'\0');
    // The size goes in as the buffer's capacity and comes back as the number of characters
    // written.
    std::uint32_t size = static_cast<std::uint32_t>(path.size());
    const bool ok = api.queryFullProcessImageNameW(h, 0, path.data(), &size) != 0;
    // The handle is closed before the result is checked, so neither outcome leaves it open.
    api.closeHandle(h);
    // A length that fills the whole buffer leaves no room for a terminator and is treated as no
    // path.
    if (!ok || size >= path.size()) return std::nullopt;
    path.resize(size);
    return path;
}

std::optional<std::vector<SnapshotProcess>> takeProcessSnapshot(platform::ToolhelpApi& api,
                                                                bool withImages) {
    const platform::SnapshotHandle snap =
        api.createToolhelp32Snapshot(platform::kTH32CS_SNAPPROCESS, 0);
    if (snap == platform::kINVALID_HANDLE_VALUE) return std::nullopt;
    std::vector<SnapshotProcess> out;
    platform::ProcessEntry32W e;
    // The walk needs the entry's size set before the first call.
    e.dwSize = sizeof e;
    bool ok = api.process32FirstW(snap, &e) != 0;
    while (ok) {
        // The last slot is forced to a terminator so fromUtf16 stops inside the array even when
        // the name fills it.
        e.szExeFile[platform::kMAX_PATH - 1] = u'\0';
        out.push_back({e.th32ProcessID, QString::fromUtf16(e.szExeFile), std::nullopt});
        ok = api.process32NextW(snap, &e) != 0;
    }
    // The walk ends with "no more files"; anything else means the list is not whole.
    const bool whole = api.getLastError() == platform::kERROR_NO_MORE_FILES;
    api.closeHandle(snap);
    // A cut-short walk yields nothing rather than a partial list, which poll would read as games
    // having exited.
    if (!whole) return std::nullopt;
    // Image paths cost one process open each, so they are fetched only when asked for.
    if (withImages)
        for (SnapshotProcess& p : out) p.image = processImagePath(api, p.pid);
    return out;
}

bool sameExeName(const QString& a, const QString& b) {
    // An empty name matches nothing, so a game registered with an empty executable name can match
    // only through its install folder.
    return !a.isEmpty() && a.compare(b, Qt::CaseInsensitive) == 0;
}

std::string isoTimestamp(std::chrono::system_clock::time_point t) {
    const auto ms =
        std::chrono::duration_cast<std::chrono::milliseconds>(t.time_since_epoch()).count();
    return QDateTime::fromMSecsSinceEpoch(ms, Qt::UTC).toString(Qt::ISODateWithMs).toStdString();
}

GameWatcher::GameWatcher(MonitorOptions options, Sender send)
    : _options(std::move(options)), _send(std::move(send)) {
    // Without a finder, folders come from the launchers' files with no asset game lists.
    if (!_options.findFolder)
        _options.findFolder = [](std::int64_t platform, const std::string& key) {
            return findInstallFolder(platform, key, FolderSources{});
        };
}

bool GameWatcher::isGameProcess(const SnapshotProcess& p, const Watch& w) {
    if (sameExeName(p.exe, w.exe)) return true;
    // The folder match needs both a found folder and the process's path, so it applies only in
    // passes that took images.
    return w.folder && p.image && liesUnder(*p.image, *w.folder);
}

std::chrono::system_clock::time_point GameWatcher::now() const {
    return _options.now ? _options.now() : std::chrono::system_clock::now();
}

EncodableValue GameWatcher::entry(const std::string& key, const Watch& w, WatchState state) const {
    // Only running and exited entries carry the process id; the other states send an empty value
    // in its place.
    const bool hasPid = state == WatchState::gameRunning || state == WatchState::gameExited;
    return EncodableMap{
        {"platform", EncodableValue::integer(w.platform)},
        {"gameId", key},
        {"state", static_cast<std::int32_t>(state)},
        {"processId", hasPid ? EncodableValue::integer(w.pid) : EncodableValue()},
        {"timestamp", isoTimestamp(now())},
    };
}

void GameWatcher::addGame(std::int64_t platform, const std::string& key,
                          const std::string& exeName) {
    std::lock_guard g(_lock);
    // The entry is created for a new key; assigning a fresh Watch clears running, pid and folder
    // of a key already watched, so its folder is looked up again.
    Watch& w = _watches[key];
    w = Watch{};
    w.platform = platform;
    w.exe = QString::fromStdString(exeName);
    // A new generation makes a pass already under way skip this key.
    w.generation = _nextGeneration++;
    w.since = now();
    // Sent under the lock, so no event of this key from a pass can overtake it.
    if (_send) _send(EncodableMap{{key, entry(key, w, WatchState::gameStarting)}});
}

bool GameWatcher::watching() const {
    std::lock_guard g(_lock);
    return !_watches.empty();
}

void GameWatcher::poll() {
    std::map<std::string, std::uint64_t> seen;
    std::vector<std::tuple<std::string, std::uint64_t, std::int64_t>> toLook;
    {
        std::lock_guard g(_lock);
        if (_watches.empty()) return;
        for (const auto& [key, w] : _watches) {
            seen.emplace(key, w.generation);
            // A look that found nothing still sets folderLooked, so each registration is looked up
            // once.
            if (!w.folderLooked) toLook.emplace_back(key, w.generation, w.platform);
        }
    }
    // Install folders are looked for without the lock (they read the launchers' files); a
    // key registered again meanwhile keeps its own look.
    bool anyFolder = false;
    {
        std::vector<std::pair<std::uint64_t, std::optional<platform::winpath::ParsedPath>>> found;
        for (const auto& [key, generation, platformIndex] : toLook) {
            std::optional<platform::winpath::ParsedPath> folder;
            // The finder reads files outside the lock and may be slow.
            if (const auto path = _options.findFolder(platformIndex, key)) {
                folder = platform::winpath::parse(*path).path;
                std::fprintf(stderr, "ravost: %s installed in %s\n", key.c_str(),
                             platform::utf::toUtf8(*path).c_str());
            }
            // found lines up index for index with toLook.
            found.emplace_back(generation, std::move(folder));
        }
        std::lock_guard g(_lock);
        for (std::size_t i = 0; i < toLook.size(); ++i) {
            const auto it = _watches.find(std::get<0>(toLook[i]));
            // A key removed or registered again since the look drops this result.
            if (it == _watches.end() || it->second.generation != found[i].first) continue;
            it->second.folderLooked = true;
            it->second.folder = std::move(found[i].second);
        }
        // Watches with folders from earlier passes count too, so images are taken whenever any
        // watch can match by folder.
        for (const auto& [key, w] : _watches) anyFolder = anyFolder || w.folder.has_value();
    }
    // The snapshot is taken without the lock: registrations go on meanwhile, and the
    // generation check below leaves a key registered again during the pass alone.
    platform::ToolhelpApi& api = _options.toolhelp ? *_options.toolhelp : platform::toolhelpApi();
    const auto processes = takeProcessSnapshot(api, anyFolder);
    // Returning before the lock leaves every watch as it was: no event, and timeouts wait for a
    // later pass.
    if (!processes) {
        std::fprintf(stderr, "ravost: process snapshot failed (%u)\n", api.getLastError());
        return;
    }
    // The first match in snapshot order wins, so with several instances the pid is whichever the
    // snapshot lists first.
    auto findGame = [&](const Watch& w) -> const SnapshotProcess* {
        for (const SnapshotProcess& p : *processes)
            if (isGameProcess(p, w)) return &p;
        return nullptr;
    };
    auto stillThere = [&](const Watch& w) {
        for (const SnapshotProcess& p : *processes)
            if (p.pid == w.pid) return isGameProcess(p, w);  // a reused id runs another program
        return false;
    };

    std::lock_guard g(_lock);
    // One time for the whole pass, so every watch is judged against the same moment.
    const auto at = now();
    EncodableMap event;
    for (auto it = _watches.begin(); it != _watches.end();) {
        const auto s = seen.find(it->first);
        Watch& w = it->second;
        // Keys missing from seen were added during the pass; a different generation means
        // registered again.
        if (s == seen.end() || s->second != w.generation) {
            ++it;
            continue;
        }
        if (w.running) {
            if (stillThere(w)) {
                ++it;
                continue;
            }
            // A game that hands over to a new process of the same executable (a launcher
            // stub restarting it) keeps running under the new id.
            if (const SnapshotProcess* p = findGame(w)) {
                // The event is sent again as gameRunning, now with the new pid.
                w.pid = p->pid;
                event.insertOrAssign(it->first, entry(it->first, w, WatchState::gameRunning));
                ++it;
                continue;
            }
            event.insertOrAssign(it->first, entry(it->first, w, WatchState::gameExited));
            // The exited entry carries the last pid; erasing the watch means the key must be added
            // again to be followed.
            it = _watches.erase(it);
            continue;
        }
        if (const SnapshotProcess* p = findGame(w)) {
            w.running = true;
            w.pid = p->pid;
            event.insertOrAssign(it->first, entry(it->first, w, WatchState::gameRunning));
            ++it;
            continue;
        }
        // Checked only at passes: with the default 120000 ms and a one-second interval, a watch
        // never seen is dropped at the first pass at least two minutes after its registration.
        if (at - w.since >= _options.startTimeout) {
            event.insertOrAssign(it->first, entry(it->first, w, WatchState::notStarted));
            it = _watches.erase(it);
            continue;
        }
        ++it;
    }
    // A pass with no changes sends nothing.
    if (!event.empty() && _send) _send(event);
}

}  // namespace tavrel::ravost
