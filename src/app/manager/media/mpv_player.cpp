/*
 * Drives a libmpv core whose functions are resolved at runtime through PlayerCoreLoader. The
 * constructor resolves them, creates and configures the core, registers property observers and
 * installs a wakeup callback. That callback only queues drain on the UI thread, where drain reads
 * every queued event and turns property changes into the shared player state. Commands and
 * property writes are sent asynchronously, so they run in the order they were queued. Each
 * operation checks the core handle first, so a player whose core failed does nothing.
 */
#include "manager/media/mpv_player.h"

#include <mpv/client.h>

#include <QCoreApplication>
#include <QMetaObject>
#include <QPointer>
#include <clocale>
#include <cstdio>
#include <mutex>

#include "manager/media/player_core.h"
#include "utils/app_paths.h"

namespace tavrel {

// Function pointers filled from the loaded library by name, each typed after its libmpv
// declaration.
struct MpvPlayer::Api {
    decltype(&mpv_create) create = nullptr;
    decltype(&mpv_initialize) initialize = nullptr;
    decltype(&mpv_terminate_destroy) terminateDestroy = nullptr;
    decltype(&mpv_set_option_string) setOptionString = nullptr;
    decltype(&mpv_set_property_async) setPropertyAsync = nullptr;
    decltype(&mpv_get_property_string) getPropertyString = nullptr;
    decltype(&mpv_get_property) getProperty = nullptr;
    decltype(&mpv_command) command = nullptr;
    decltype(&mpv_command_async) commandAsync = nullptr;
    decltype(&mpv_observe_property) observeProperty = nullptr;
    decltype(&mpv_request_log_messages) requestLogMessages = nullptr;
    decltype(&mpv_set_wakeup_callback) setWakeupCallback = nullptr;
    decltype(&mpv_wait_event) waitEvent = nullptr;
    decltype(&mpv_free) free = nullptr;
    decltype(&mpv_free_node_contents) freeNodeContents = nullptr;
    decltype(&mpv_error_string) errorString = nullptr;

    bool resolve(PlayerCoreLoader& loader) {
        bool ok = true;
        auto get = [&](auto& fn, const char* name) {
            // A name that resolves to null sets ok to false, but the remaining names are still
            // resolved.
            fn = reinterpret_cast<std::remove_reference_t<decltype(fn)>>(loader.resolve(name));
            ok = ok && fn;
        };
        get(create, "mpv_create");
        get(initialize, "mpv_initialize");
        get(terminateDestroy, "mpv_terminate_destroy");
        get(setOptionString, "mpv_set_option_string");
        get(setPropertyAsync, "mpv_set_property_async");
        get(getPropertyString, "mpv_get_property_string");
        get(getProperty, "mpv_get_property");
        get(command, "mpv_command");
        get(commandAsync, "mpv_command_async");
        get(observeProperty, "mpv_observe_property");
        get(requestLogMessages, "mpv_request_log_messages");
        get(setWakeupCallback, "mpv_set_wakeup_callback");
        get(waitEvent, "mpv_wait_event");
        get(free, "mpv_free");
        get(freeNodeContents, "mpv_free_node_contents");
        get(errorString, "mpv_error_string");
        return ok;
    }
};

// The wakeup callback's context: the core calls it on its own threads, where no core call
// is allowed; it only queues one drain at a time on the UI thread.
struct MpvPlayer::Waker {
    // Set from the first wakeup until the queued drain starts; wakeups in between queue nothing,
    // since one drain reads every queued event.
    std::atomic<bool> pending{false};
    std::mutex lock;
    QPointer<MpvPlayer> player;

    static void wakeup(void* context) {
        auto* w = static_cast<Waker*>(context);
        // exchange returns the earlier value, so three wakeups in a row queue a single drain.
        if (w->pending.exchange(true)) return;
        std::lock_guard g(w->lock);
        if (MpvPlayer* p = w->player.data())
            QMetaObject::invokeMethod(
                p,
                [w] {
                    // Cleared before draining, so a wakeup that arrives during drain queues
                    // another drain instead of being lost.
                    w->pending.store(false);
                    if (MpvPlayer* target = w->player.data()) target->drain();
                },
                Qt::QueuedConnection);
    }
};

namespace {

// Reply ids that observe registers and drain switches on. They start at 1 because commands and
// property writes are sent with id 0, which keeps their replies apart from these.
enum : std::uint64_t {
    kPause = 1,
    kIdle,
    kEof,
    kTimePos,
    kDuration,
    kVolume,
    kBuffering,
    kBuffer,
    kWidth,
    kHeight,
    kSubText,
    kCount,
    kPos,
};

void failLine(const char* what) {
    std::fprintf(stderr, "The media player could not be created: %s\n", what);
    std::fflush(stderr);
}

}  // namespace

MpvPlayer::MpvPlayer(MpvPlayerOptions options, PlayerCoreLoader* loader)
    : _api(std::make_unique<Api>()) {
    PlayerCoreLoader& core = loader ? *loader : PlayerCoreLoader::instance();
    try {
        core.ensureInitialized();
    } catch (const PlayerCoreError&) {
        // Each early return leaves _core null, and every operation checks it.
        return;  // the loader printed why
    }
    if (!_api->resolve(core)) {
        failLine("the core lacks functions of its client interface");
        return;
    }
    // The core refuses to start under a locale whose numbers are not written the C way.
    std::setlocale(LC_NUMERIC, "C");
    _core = _api->create();
    if (!_core) {
        failLine("mpv_create returned no handle");
        return;
    }
    const std::string ao = options.audioOutput.toStdString();
    _api->setOptionString(_core, "vo", "null");  // until a video output attaches
    _api->setOptionString(_core, "ao", ao.c_str());
    _api->setOptionString(_core, "idle", "yes");
    _api->setOptionString(_core, "terminal", "no");
    _api->setOptionString(_core, "input-default-bindings", "no");
    _api->setOptionString(_core, "sub-visibility", "no");  // the video view draws subtitles
    // The core's own scripts (the network stream resolver, its statistics page and its
    // console) each run a script engine on a thread of its own that wakes at every event of
    // the core; the app plays local files under controls of its own and binds no keys of the
    // core, so none of them could ever be reached.
    for (const char* script : kCoreScriptsOff) _api->setOptionString(_core, script, "no");
    // On failure the created core is destroyed and _core cleared, so the player acts as one
    // without a handle.
    if (const int rc = _api->initialize(_core); rc < 0) {
        failLine(_api->errorString(rc));
        _api->terminateDestroy(_core);
        _core = nullptr;
        return;
    }
    // Only messages at error level or more severe arrive as log events, which drain emits.
    _api->requestLogMessages(_core, "error");
    // Changes to the observed properties arrive as events tagged with the reply ids above.
    observe();
    _waker = new Waker();
    _waker->player = this;
    _api->setWakeupCallback(_core, &Waker::wakeup, _waker);
    Waker::wakeup(_waker);  // events queued before the callback was set
}

MpvPlayer::~MpvPlayer() { dispose(); }

void MpvPlayer::ensureCoreLoaded() {
    if (!_core) throw PlayerCoreError("the media player core is not loaded");
}

void MpvPlayer::observe() {
    auto o = [this](std::uint64_t id, const char* name, mpv_format format) {
        _api->observeProperty(_core, id, name, format);
    };
    o(kPause, "pause", MPV_FORMAT_FLAG);
    o(kIdle, "idle-active", MPV_FORMAT_FLAG);
    o(kEof, "eof-reached", MPV_FORMAT_FLAG);
    o(kTimePos, "time-pos", MPV_FORMAT_DOUBLE);
    o(kDuration, "duration", MPV_FORMAT_DOUBLE);
    o(kVolume, "volume", MPV_FORMAT_DOUBLE);
    o(kBuffering, "paused-for-cache", MPV_FORMAT_FLAG);
    o(kBuffer, "demuxer-cache-duration", MPV_FORMAT_DOUBLE);
    o(kWidth, "width", MPV_FORMAT_INT64);
    o(kHeight, "height", MPV_FORMAT_INT64);
    o(kSubText, "sub-text", MPV_FORMAT_STRING);
    o(kCount, "playlist-count", MPV_FORMAT_INT64);
    o(kPos, "playlist-pos", MPV_FORMAT_INT64);
}

std::optional<std::int64_t> MpvPlayer::handle() const {
    if (!_core) return std::nullopt;
    // The handle's address as a signed 64-bit integer, so it can be passed on as a plain number.
    return static_cast<std::int64_t>(reinterpret_cast<std::intptr_t>(_core));
}

void MpvPlayer::dispose() {
    // The order matters. The callback is cleared first, so no core thread can queue new drains.
    // Then player is cleared under the lock, so a wakeup already running sees null. The clean-ups
    // run before terminateDestroy, so the render context is freed before the core it belongs to.
    if (_waker) {
        if (_core) _api->setWakeupCallback(_core, nullptr, nullptr);
        std::lock_guard g(_waker->lock);
        _waker->player = nullptr;
    }
    runCleanUps();
    if (_core) {
        _api->terminateDestroy(_core);
        _core = nullptr;
    }
    // A drain queued before the callback was cleared finds no player and does nothing.
    if (_waker) {
        // Deleted on a later event-loop turn, after a drain queued earlier has run, found the
        // waker still alive and seen no player.
        Waker* w = std::exchange(_waker, nullptr);
        QMetaObject::invokeMethod(
            QCoreApplication::instance(), [w] { delete w; }, Qt::QueuedConnection);
    }
}

bool MpvPlayer::setStringProperty(const std::string& name, const std::string& value) {
    return write(name, value);
}

bool MpvPlayer::write(const std::string& name, const std::string& value) {
    // The result says whether the core accepted the request, not whether the property was set.
    if (!_core) return false;
    // Queued behind the commands sent before it. A synchronous write would run at once, ahead
    // of a "loadfile" still in the queue, so "playlist-pos" could name an entry not yet
    // appended and the player would stay idle.
    const char* text = value.c_str();
    // MPV_FORMAT_STRING takes a pointer to the char pointer, hence &text.
    return _api->setPropertyAsync(_core, 0, name.c_str(), MPV_FORMAT_STRING, &text) >= 0;
}

std::set<std::string> MpvPlayer::decoderNames() {
    std::set<std::string> names;
    if (!_core) return names;
    mpv_node node{};
    if (_api->getProperty(_core, "decoder-list", MPV_FORMAT_NODE, &node) < 0) return names;
    // Each entry is a map; its first string under "codec" or "driver" is taken, so an entry
    // holding both adds only whichever key comes first.
    if (node.format == MPV_FORMAT_NODE_ARRAY && node.u.list) {
        for (int i = 0; i < node.u.list->num; ++i) {
            const mpv_node& entry = node.u.list->values[i];
            if (entry.format != MPV_FORMAT_NODE_MAP || !entry.u.list) continue;
            for (int k = 0; k < entry.u.list->num; ++k) {
                const char* key = entry.u.list->keys[k];
                const mpv_node& v = entry.u.list->values[k];
                if ((std::string_view(key) == "codec" || std::string_view(key) == "driver") &&
                    v.format == MPV_FORMAT_STRING && v.u.string) {
                    names.insert(v.u.string);
                    break;
                }
            }
        }
    }
    // Frees what the core allocated in node, after insert has copied each name into a std::string.
    _api->freeNodeContents(&node);
    return names;
}

void MpvPlayer::command(const std::vector<std::string>& args) {
    if (!_core) return;
    std::vector<std::string> own = args;
    if (!own.empty() && own.front() == "loadfile") {
        // publishPlaylist publishes nothing until this flag is set.
        _opened = true;
        // The library's records keep Windows-form paths; the core opens files by the path of
        // this system, which the platform's path layer gives.
        if (own.size() > 1) {
            const QString path = QString::fromStdString(own[1]);
            // A drive-letter path such as "C:\Videos\a.mkv" has ':' as its second character. The
            // path is replaced only when nativePath yields one; otherwise it is sent unchanged.
            if (path.size() > 2 && path[1] == u':')
                if (const auto native = nativePath(path)) own[1] = native->toStdString();
        }
    }
    std::vector<const char*> argv;
    for (const auto& a : own) argv.push_back(a.c_str());
    // The core expects a null-terminated array; the pointers stay valid because own lives until
    // the call returns.
    argv.push_back(nullptr);
    // Never waited for: the answer comes back as an event.
    _api->commandAsync(_core, 0, argv.data());
}

void MpvPlayer::setProperty(const std::string& name, const std::string& value) {
    write(name, value);
}

bool MpvPlayer::pauseFlag() const { return _pause; }

// Playing means neither paused nor idle; unpausing while idle-active is still true keeps it false.
void MpvPlayer::publishPlaying() { _state.playing.set(!_pause && !_idle); }

void MpvPlayer::publishPlaylist() {
    // Only once something was opened, and never with an index outside the items.
    if (!_opened) return;
    PlayerPlaylist list;
    for (std::int64_t i = 0; i < _count; ++i) {
        const std::string key = "playlist/" + std::to_string(i) + "/filename";
        // An entry whose name cannot be read is skipped, so later items shift down one index.
        if (char* name = _api->getPropertyString(_core, key.c_str())) {
            list.items.push_back(QString::fromUtf8(name));
            _api->free(name);
        }
    }
    if (list.items.isEmpty()) {
        list.index = 0;
    } else {
        // An out-of-range position publishes nothing, such as pos -1 with three items, or a pos
        // that arrives before the count grows. The next count or pos event tries again.
        if (_pos < 0 || _pos >= list.items.size()) return;
        list.index = int(_pos);
    }
    _state.playlist.set(std::move(list));
}

void MpvPlayer::drain() {
    while (_core) {
        // A timeout of 0 returns at once, so the loop ends at an empty queue (MPV_EVENT_NONE)
        // instead of blocking the UI thread.
        mpv_event* event = _api->waitEvent(_core, 0);
        if (!event || event->event_id == MPV_EVENT_NONE) break;
        if (event->event_id == MPV_EVENT_SHUTDOWN) break;
        if (event->event_id == MPV_EVENT_LOG_MESSAGE) {
            const auto* m = static_cast<mpv_event_log_message*>(event->data);
            QString text = QString::fromUtf8(m->text).trimmed();
            emit logMessage(
                PlayerLogMessage{QString::fromUtf8(m->prefix), QString::fromUtf8(m->level), text});
            continue;
        }
        if (event->event_id != MPV_EVENT_PROPERTY_CHANGE) continue;
        const auto* p = static_cast<mpv_event_property*>(event->data);
        // MPV_FORMAT_NONE means the property is unavailable; the lambdas then give false, 0.0 or
        // none. Otherwise each reads data as the format it was observed with.
        const bool has = p->format != MPV_FORMAT_NONE && p->data;
        auto flag = [&] { return has && *static_cast<int*>(p->data) != 0; };
        auto number = [&] { return has ? *static_cast<double*>(p->data) : 0.0; };
        auto integer = [&]() -> std::optional<std::int64_t> {
            if (!has) return std::nullopt;
            return *static_cast<std::int64_t*>(p->data);
        };
        switch (event->reply_userdata) {
        case kPause:
            _pause = flag();
            publishPlaying();
            break;
        case kIdle:
            _idle = flag();
            publishPlaying();
            break;
        case kEof:
            _state.completed.set(flag());
            break;
        case kTimePos:
            _state.position.set(number());
            break;
        case kDuration:
            _state.duration.set(number());
            break;
        case kVolume:
            // An unavailable volume keeps the last value instead of publishing 0.
            if (has) _state.volume.set(number());
            break;
        case kBuffering:
            _state.buffering.set(flag());
            break;
        case kBuffer:
            _state.buffer.set(number());
            break;
        case kWidth:
        case kHeight: {
            const auto v = integer();
            std::optional<int> size;
            // Unavailable sizes and values outside 0..65536 publish none.
            if (v && *v >= 0 && *v <= 65536) size = int(*v);
            (event->reply_userdata == kWidth ? _state.width : _state.height).set(size);
            break;
        }
        case kSubText: {
            QStringList lines;
            if (has) {
                const char* text = *static_cast<char**>(p->data);
                // "first\nsecond" becomes two lines; unavailable or null text publishes an empty
                // list.
                if (text) lines = QString::fromUtf8(text).split(QLatin1Char('\n'));
            }
            _state.subtitle.set(lines);
            break;
        }
        case kCount:
            // An unavailable count becomes 0 and an unavailable pos becomes -1, which
            // publishPlaylist rejects while there are items.
            _count = integer().value_or(0);
            publishPlaylist();
            break;
        case kPos:
            _pos = integer().value_or(-1);
            publishPlaylist();
            break;
        default:
            break;
        }
    }
}

}  // namespace tavrel
