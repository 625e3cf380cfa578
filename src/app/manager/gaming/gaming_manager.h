#pragma once

// Launches games: the one place where a game's mod files go into its folder before the
// launch and come out again once the game-process monitor reports that it ended.

#include <QCoroTask>
#include <QString>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>

#include "manager/base_async_mgr.h"
#include "manager/gaming/ravost.h"
#include "manager/mod/game_vo.h"
#include "utils/observable.h"

namespace tavrel {

class Windows3DModRepo;

// How a launch ended: `launched` when the shell accepted it; `error` when the monitor
// refused the registration (or none could be had), in which case nothing was launched;
// `notPlaced` when the mod files of a launch in 3D could not be put in place.
struct StartGameResult {
    bool launched = false;
    std::optional<RavostError> error;
    // A launch in 3D whose mod files could not all be put in place: the game was not started
    // (never in 3D over files that are not whole), and the repository tells why.
    bool notPlaced = false;
};

// The monitor key of a game: its platform's name, "_", its platform id ("steam_570").
QString monitorKeyOf(const GameVO& game);

class GamingManager : public BaseAsyncMgr {
public:
    struct Deps {
        Windows3DModRepo* modRepo = nullptr;  // the process-wide repository when null
        // WindowsAPI::launchApp with the command alone.
        std::function<QCoro::Task<bool>(QString)> launchApp = {};
        // ReportManager::reportEvent, started without waiting.
        std::function<void(QString, nlohmann::ordered_json)> reportEvent = {};
        // Milliseconds on a steady clock, for how long a launch counts as starting.
        std::function<std::int64_t()> nowMs = {};
    };

    // How long a launch the shell accepted counts as starting when the monitor tells
    // nothing of the game: it may have gone away, and the game must stay launchable.
    static constexpr std::int64_t kStartingMs = 60'000;

    static GamingManager& getInstance();
    GamingManager();
    explicit GamingManager(Deps deps);
    ~GamingManager() override;

    QString className() const override { return QStringLiteral("GamingManager"); }

    // The games launched and not yet reported ended, by monitor key.
    std::map<QString, GameVO> runningGames;

    QCoro::Task<StartGameResult> startGame(GameVO game);
    // A launch of the game is starting: from the call of startGame until it fails, or until
    // the monitor reports the game running or ended (at most kStartingMs after the launch).
    bool isStarting(const GameVO& game) const;

    // The display mode and category the launch report gives the game.
    static std::pair<QString, QString> launchReportValues(const GameVO& game);

protected:
    // Subscribes to the monitor's status events and completes at once; starts the removal
    // of mod files that an earlier run left in game folders.
    QCoro::Task<> initInternal() override;

private:
    void onStatusEvent(const GameStatusEvent& event);
    // A launch of this catalogue game is registered.
    bool anyRunning(std::int64_t gameId) const;
    Windows3DModRepo& repo() const;

    // Per catalogue game: launches begun in this run, and those still under way.
    struct Launches {
        std::uint64_t begun = 0;
        int underWay = 0;
    };
    std::map<std::int64_t, Launches> _launches;
    // Launches starting, by monitor key: when the shell accepted the launch, or nullopt
    // while it is still being prepared.
    std::map<QString, std::optional<std::int64_t>> _starting;
    Deps _deps;
    Subscription _statusSubscription;
    std::shared_ptr<int> _alive = std::make_shared<int>(0);
};

}  // namespace tavrel
