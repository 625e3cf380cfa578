#include "manager/gaming/gaming_manager.h"

#include <chrono>

#include "manager/mod/windows_3d_mod_repo.h"
#include "manager/report/report_manager.h"
#include "utils/async/async.h"
#include "utils/log/xlog.h"
#include "utils/windows_api.h"

namespace tavrel {

namespace {

const QString kTag = QStringLiteral("GamingManager");

QString orNull(const std::optional<QString>& v) { return v ? *v : QStringLiteral("null"); }

QString latin1(std::string_view s) {
    return QString::fromLatin1(s.data(), static_cast<qsizetype>(s.size()));
}

// A catalogue game whose mod is installing or further along: its mod files take part.
bool hasModFiles(const GameVO& game) {
    return game.isSupport && static_cast<int>(game.tavrelState) > 1;
}

bool isEnd(GameState state) {
    return state == GameState::gameExited || state == GameState::notStarted;
}

}  // namespace

QString monitorKeyOf(const GameVO& game) {
    QString platform = latin1(enumName(game.platform));
    platform = platform.mid(platform.indexOf(u'.') + 1);
    return platform + u'_' + orNull(game.platformGameId);
}

GamingManager& GamingManager::getInstance() {
    static auto* instance = new GamingManager();  // never destroyed
    return *instance;
}

GamingManager::GamingManager() : GamingManager(Deps{}) {}

GamingManager::GamingManager(Deps deps) : _deps(std::move(deps)) {
    if (!_deps.launchApp)
        _deps.launchApp = [](QString cmd) { return WindowsAPI::launchApp(std::move(cmd)); };
    if (!_deps.reportEvent)
        _deps.reportEvent = [](QString name, nlohmann::ordered_json params) {
            fireAndForget(
                ReportManager::getInstance().reportEvent(std::move(name), std::move(params)), kTag);
        };
    if (!_deps.nowMs)
        _deps.nowMs = [] {
            return std::chrono::duration_cast<std::chrono::milliseconds>(
                       std::chrono::steady_clock::now().time_since_epoch())
                .count();
        };
}

bool GamingManager::isStarting(const GameVO& game) const {
    const auto it = _starting.find(monitorKeyOf(game));
    if (it == _starting.end()) return false;
    return !it->second || _deps.nowMs() - *it->second < kStartingMs;
}

GamingManager::~GamingManager() = default;

Windows3DModRepo& GamingManager::repo() const {
    return _deps.modRepo ? *_deps.modRepo : Windows3DModRepo::getInstance();
}

std::pair<QString, QString> GamingManager::launchReportValues(const GameVO& game) {
    const bool in3D = game.preferMode == PreferMode::mode3D;
    const QString mode = in3D ? QStringLiteral("3D") : QStringLiteral("2D");
    if (game.isSupport) {
        if (!hasModFiles(game)) return {QStringLiteral("2D"), QStringLiteral("Supported")};
        return {mode, QStringLiteral("Modded")};
    }
    if (game.gameType == GameType::origin3D) return {mode, QStringLiteral("Native3D")};
    return {QStringLiteral("2D"), QStringLiteral("Unsupported")};
}

QCoro::Task<> GamingManager::initInternal() {
    std::weak_ptr<int> alive = _alive;
    _statusSubscription =
        Ravost::listenAllGameStatus(kTag, [this, alive](const GameStatusEvent& event) {
            if (!alive.expired()) onStatusEvent(event);
        });
    // Files an earlier run placed and never took out (it crashed, was ended, or lost the exit
    // event). A game launched in this run before its turn comes keeps what its launch put there.
    fireAndForget(repo().removeLeftPlacements([this, alive](std::int64_t gameId) {
        if (alive.expired()) return false;
        const auto it = _launches.find(gameId);
        return it == _launches.end() || it->second.begun == 0;
    }),
                  kTag);
    co_return;
}

bool GamingManager::anyRunning(std::int64_t gameId) const {
    for (const auto& [key, game] : runningGames)
        if (game.isSupport && game.gameId == gameId) return true;
    return false;
}

QCoro::Task<StartGameResult> GamingManager::startGame(GameVO game) {
    if (!game.launchCmd) co_return StartGameResult{};
    TdLog::d(kTag, QStringLiteral("_startGame ") + orNull(game.platformGameId) + u' ' +
                       *game.launchCmd + u' ' + orNull(game.exeBaseName));
    std::weak_ptr<int> alive = _alive;
    const QString key = monitorKeyOf(game);
    // Starting until this launch fails or the monitor tells of the game; every way out
    // below that launches nothing ends it.
    _starting[key] = std::nullopt;
    struct Starting {
        GamingManager* self;
        std::weak_ptr<int> alive;
        QString key;
        bool launched = false;
        ~Starting() {
            if (alive.expired()) return;
            const auto it = self->_starting.find(key);
            if (it == self->_starting.end()) return;  // the monitor told of the game already
            if (launched)
                it->second = self->_deps.nowMs();
            else
                self->_starting.erase(it);
        }
    } starting{this, alive, key};
    const bool modded = hasModFiles(game);
    const std::int64_t gameId = game.gameId;
    std::uint64_t generation = 0;
    if (modded) {
        Launches& l = _launches[gameId];
        generation = ++l.begun;
        ++l.underWay;
    }
    // Counts this launch as under way until it ends, however it ends.
    struct UnderWay {
        GamingManager* self;
        std::weak_ptr<int> alive;
        std::int64_t gameId;
        bool active;
        ~UnderWay() {
            if (active && !alive.expired()) --self->_launches[gameId].underWay;
        }
    } underWay{this, alive, gameId, modded};

    bool placed = false;
    // A launch of the game registered or under way has its files where it wants them: a
    // second launch neither places them again nor takes them out from under the running game.
    const bool busy = modded && (anyRunning(gameId) || _launches[gameId].underWay > 1);
    if (busy)
        TdLog::d(kTag, QStringLiteral("mod files of ") + QString::number(gameId) +
                           QStringLiteral(" stay: a launch of the game is registered or running"));
    if (modded && !busy) {
        bool whole = true;
        if (!game.preferMode || *game.preferMode == PreferMode::mode3D) {
            placed = true;
            whole = co_await repo().addModFileForGame(gameId);
        } else {
            (void)co_await repo().deleteModFileForGame(gameId);
        }
        if (alive.expired()) co_return StartGameResult{};
        // The copy failed and was taken out again (or is left to its record, the game needing
        // attention): the game is not started, neither in 3D over part of its files nor in 2D
        // without the user's word.
        if (!whole) {
            TdLog::w(kTag, QStringLiteral("launch of ") + QString::number(gameId) +
                               QStringLiteral(" not started, the mod files are not in place"));
            StartGameResult refused;
            refused.notPlaced = true;
            co_return refused;
        }
    }

    // Placed files come out again when this launch ends without a game, unless a newer launch
    // of the game began meanwhile or an earlier one is still running.
    auto removePlaced = [this, alive, gameId, generation](bool hadRunning) -> QCoro::Task<> {
        if (hadRunning) {
            TdLog::d(kTag, QStringLiteral("mod files of ") + QString::number(gameId) +
                               QStringLiteral(" stay: an earlier launch is running"));
            co_return;
        }
        // Named, not a temporary in the co_await: g++ 12 destroys such a temporary twice.
        std::function<bool()> stillWanted = [this, alive, gameId, generation] {
            if (alive.expired()) return false;
            const Launches& l = _launches[gameId];
            if (l.begun == generation && l.underWay == 1) return true;
            TdLog::d(kTag, QStringLiteral("mod files of ") + QString::number(gameId) +
                               QStringLiteral(" stay: a newer launch of the game is under way"));
            return false;
        };
        (void)co_await repo().deleteModFileForGame(gameId, std::move(stillWanted));
    };

    const auto refused = co_await Ravost::addGame(static_cast<int>(game.platform), key,
                                                  game.exeBaseName.value_or(QString()));
    if (alive.expired()) co_return StartGameResult{};
    if (refused) {
        TdLog::w(kTag, QStringLiteral("addGame ") + key + QStringLiteral(" error ") +
                           refused->toString());
        if (placed) co_await removePlaced(anyRunning(gameId));
        co_return StartGameResult{false, refused};
    }
    const bool hadRunning = anyRunning(gameId);
    runningGames.insert_or_assign(key, game);

    const bool launched = co_await _deps.launchApp(*game.launchCmd);
    if (alive.expired()) co_return StartGameResult{launched, std::nullopt};
    starting.launched = launched;

    const auto [mode, category] = launchReportValues(game);
    GameLaunchEvent report;
    report.gameName = game.gameName;
    report.displayMode = mode;
    report.gameCategory = category;
    _deps.reportEvent(QStringLiteral("game_launch"), report.toMap());

    if (!launched && placed) {
        TdLog::w(kTag, QStringLiteral("launch of ") + key + QStringLiteral(" refused"));
        co_await removePlaced(hadRunning);
    }
    co_return StartGameResult{launched, std::nullopt};
}

void GamingManager::onStatusEvent(const GameStatusEvent& event) {
    std::weak_ptr<int> alive = _alive;
    for (const auto& [key, status] : event) {
        TdLog::d(kTag, QStringLiteral("onGameStatus ") + key + u' ' +
                           status.timestamp.toString(Qt::ISODateWithMs) + u' ' +
                           latin1(enumName(status.state)));
        if (status.state == GameState::gameRunning || isEnd(status.state)) _starting.erase(key);
        if (!isEnd(status.state)) continue;
        const auto it = runningGames.find(key);
        if (it == runningGames.end()) continue;
        const GameVO game = it->second;
        runningGames.erase(it);
        if (!hasModFiles(game)) continue;
        const std::int64_t gameId = game.gameId;
        const std::uint64_t generation = _launches[gameId].begun;
        fireAndForget(repo().deleteModFileForGame(
                          gameId,
                          [this, alive, key, gameId, generation] {
                              if (alive.expired()) return false;
                              const Launches& l = _launches[gameId];
                              if (l.begun == generation && l.underWay == 0 && !anyRunning(gameId))
                                  return true;
                              TdLog::d(kTag, QStringLiteral("exit of ") + key +
                                                 QStringLiteral(" leaves the mod files: a newer "
                                                                "launch of the game is under way "
                                                                "or running"));
                              return false;
                          }),
                      kTag);
    }
}

}  // namespace tavrel
