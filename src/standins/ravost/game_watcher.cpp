#include "standins/ravost/game_watcher.h"

#include <QDateTime>
#include <cstdio>

namespace tavrel::ravost {

using engine::EncodableMap;
using engine::EncodableValue;

std::optional<std::vector<SnapshotProcess>> takeProcessSnapshot(platform::ToolhelpApi& api) {
    const platform::SnapshotHandle snap =
        api.createToolhelp32Snapshot(platform::kTH32CS_SNAPPROCESS, 0);
    if (snap == platform::kINVALID_HANDLE_VALUE) return std::nullopt;
    std::vector<SnapshotProcess> out;
    platform::ProcessEntry32W e;
    e.dwSize = sizeof e;
    bool ok = api.process32FirstW(snap, &e) != 0;
    while (ok) {
        e.szExeFile[platform::kMAX_PATH - 1] = u'\0';
        out.push_back({e.th32ProcessID, QString::fromUtf16(e.szExeFile)});
        ok = api.process32NextW(snap, &e) != 0;
    }
    // The walk ends with "no more files"; anything else means the list is not whole.
    const bool whole = api.getLastError() == platform::kERROR_NO_MORE_FILES;
    api.closeHandle(snap);
    if (!whole) return std::nullopt;
    return out;
}

bool sameExeName(const QString& a, const QString& b) {
    return !a.isEmpty() && a.compare(b, Qt::CaseInsensitive) == 0;
}

std::string isoTimestamp(std::chrono::system_clock::time_point t) {
    const auto ms =
        std::chrono::duration_cast<std::chrono::milliseconds>(t.time_since_epoch()).count();
    return QDateTime::fromMSecsSinceEpoch(ms, Qt::UTC).toString(Qt::ISODateWithMs).toStdString();
}

GameWatcher::GameWatcher(MonitorOptions options, Sender send)
    : _options(std::move(options)), _send(std::move(send)) {}

std::chrono::system_clock::time_point GameWatcher::now() const {
    return _options.now ? _options.now() : std::chrono::system_clock::now();
}

EncodableValue GameWatcher::entry(const std::string& key, const Watch& w, WatchState state) const {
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
    Watch& w = _watches[key];
    w = Watch{platform, QString::fromStdString(exeName), _nextGeneration++, false, 0, now()};
    // Sent under the lock, so no event of this key from a pass can overtake it.
    if (_send) _send(EncodableMap{{key, entry(key, w, WatchState::gameStarting)}});
}

bool GameWatcher::watching() const {
    std::lock_guard g(_lock);
    return !_watches.empty();
}

void GameWatcher::poll() {
    std::map<std::string, std::uint64_t> seen;
    {
        std::lock_guard g(_lock);
        if (_watches.empty()) return;
        for (const auto& [key, w] : _watches) seen.emplace(key, w.generation);
    }
    // The snapshot is taken without the lock: registrations go on meanwhile, and the
    // generation check below leaves a key registered again during the pass alone.
    platform::ToolhelpApi& api = _options.toolhelp ? *_options.toolhelp : platform::toolhelpApi();
    const auto processes = takeProcessSnapshot(api);
    if (!processes) {
        std::fprintf(stderr, "ravost: process snapshot failed (%u)\n", api.getLastError());
        return;
    }
    auto findExe = [&](const QString& exe) -> const SnapshotProcess* {
        for (const SnapshotProcess& p : *processes)
            if (sameExeName(p.exe, exe)) return &p;
        return nullptr;
    };
    auto stillThere = [&](std::uint32_t pid, const QString& exe) {
        for (const SnapshotProcess& p : *processes)
            if (p.pid == pid) return sameExeName(p.exe, exe);  // a reused id runs another program
        return false;
    };

    std::lock_guard g(_lock);
    const auto at = now();
    EncodableMap event;
    for (auto it = _watches.begin(); it != _watches.end();) {
        const auto s = seen.find(it->first);
        Watch& w = it->second;
        if (s == seen.end() || s->second != w.generation) {
            ++it;
            continue;
        }
        if (w.running) {
            if (stillThere(w.pid, w.exe)) {
                ++it;
                continue;
            }
            // A game that hands over to a new process of the same executable (a launcher
            // stub restarting it) keeps running under the new id.
            if (const SnapshotProcess* p = findExe(w.exe)) {
                w.pid = p->pid;
                event.insertOrAssign(it->first, entry(it->first, w, WatchState::gameRunning));
                ++it;
                continue;
            }
            event.insertOrAssign(it->first, entry(it->first, w, WatchState::gameExited));
            it = _watches.erase(it);
            continue;
        }
        if (const SnapshotProcess* p = findExe(w.exe)) {
            w.running = true;
            w.pid = p->pid;
            event.insertOrAssign(it->first, entry(it->first, w, WatchState::gameRunning));
            ++it;
            continue;
        }
        if (at - w.since >= _options.startTimeout) {
            event.insertOrAssign(it->first, entry(it->first, w, WatchState::notStarted));
            it = _watches.erase(it);
            continue;
        }
        ++it;
    }
    if (!event.empty() && _send) _send(event);
}

}  // namespace tavrel::ravost
