/*
 * Creates the process's single PlayerManager on the first getInstance. It takes the event source
 * and player factory from a leaked Setup record, which must be filled before that first call. The
 * manager logs every broadcast event and every player log message. It starts loading the
 * conversion engine in the background and follows app lifecycle changes. Without a factory it
 * builds an MpvPlayer and connects the player's dispose to application quit.
 */
#include "manager/media/player_manager.h"

#include <QCoreApplication>

#include "manager/gaming/game_status.h"
#include "manager/media/image_transpose.h"
#include "manager/media/mpv_player.h"
#include "utils/async/async.h"
#include "utils/log/xlog.h"
#include "utils/windows_api.h"

namespace tavrel {

namespace {

const QString kTag = QStringLiteral("PlayerManager");

// Static configuration read by the constructor; resetForTesting clears it.
struct Setup {
    std::shared_ptr<PlayerEventSource> events;
    PlayerManager::PlayerFactory factory;
    PlayerManager* instance = nullptr;
};

Setup& setup() {
    static auto* s = new Setup();  // never destroyed
    return *s;
}

// Takes the folder by value because the coroutine outlives the caller's string.
QCoro::Task<> loadEngine(QString folder) {
    auto load = ImageTranspose::loadEngine(folder);
    co_await load;
    TdLog::d(kTag, QStringLiteral("loadEngine end"));
}

}  // namespace

void PlayerManager::installEventSource(std::shared_ptr<PlayerEventSource> source) {
    // The first installed source wins; later calls are ignored until resetForTesting.
    if (!setup().events) setup().events = std::move(source);
}

void PlayerManager::setPlayerFactory(PlayerFactory factory) {
    setup().factory = std::move(factory);
}

PlayerManager& PlayerManager::getInstance() {
    auto& s = setup();
    // Creation happens here, so the constructor sees whatever source and factory were installed
    // before this call.
    if (!s.instance) s.instance = new PlayerManager();  // never destroyed
    return *s.instance;
}

void PlayerManager::resetForTesting() {
    auto& s = setup();
    s.instance = nullptr;  // left alive on purpose: listeners may still point at it
    s.events.reset();
    s.factory = {};
}

PlayerManager::PlayerManager() {
    auto& s = setup();
    if (s.events)
        s.events->listen([](const QVariant& event) {
            // A map-like event is logged as key/value entries; anything else is logged as its
            // string form.
            if (const auto map = channelMapOf(event)) {
                LogMap entries;
                for (const auto& [key, value] : *map) entries.append({key.toString(), value});
                TdLog::d(kTag, entries);
            } else {
                TdLog::d(kTag, event.toString());
            }
        });

    if (s.factory) {
        // A player from the factory gets no aboutToQuit connection, so disposing it is up to
        // whoever made it.
        _player = s.factory();
    } else {
        auto player = std::make_unique<MpvPlayer>();
        // Disposed before the process ends: the wakeup callback goes, the video output frees
        // its render context, and then the core is destroyed.
        if (auto* app = QCoreApplication::instance())
            QObject::connect(app, &QCoreApplication::aboutToQuit, player.get(),
                             &MpvPlayer::dispose);
        _player = std::move(player);
    }
    QObject::connect(_player.get(), &IPlayer::logMessage, [](const PlayerLogMessage& m) {
        TdLog::d(kTag, m.prefix + QStringLiteral(" ") + m.level + QStringLiteral(" ") + m.text);
    });

    const QString folder = WindowsAPI::getProgramDataPath() + QStringLiteral("\\pelm");
    TdLog::d(kTag, QStringLiteral("to loadEngine ") + folder);
    try {
        // Catches only what is thrown while starting the task, not failures raised later inside
        // it.
        fireAndForget(loadEngine(folder), kTag);
    } catch (const std::exception& e) {
        TdLog::w(kTag, QStringLiteral("loadEngine error, ") + QString::fromUtf8(e.what()), e);
    }

    // The listener is owned by the manager, which is never destroyed, so the captured this stays
    // valid.
    _lifecycle = std::make_unique<AppLifecycleListener>(
        AppLifecycleFeed::instance(),
        [this](AppLifecycleState state) { didChangeAppLifecycleState(state); });
}

void PlayerManager::didChangeAppLifecycleState(AppLifecycleState state) {
    // Repeated states are ignored; a change is only logged and remembered.
    if (state == _lastState) return;
    TdLog::d(kTag, QStringLiteral("current:") + appLifecycleStateName(state) +
                       QStringLiteral(" last: ") + appLifecycleStateName(_lastState) +
                       QStringLiteral(" playing: ") +
                       (_playing ? QStringLiteral("true") : QStringLiteral("false")));
    _lastState = state;
}

}  // namespace tavrel
