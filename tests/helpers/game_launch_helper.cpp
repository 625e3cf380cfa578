// Plays one run of the app on a machine folder for the crash test of game launches.
//
// usage: game_launch_helper launch|start
//   launch: opens the database C:\db, stores the mod record of catalogue game 1 (Steam app
//           101, installed at D:\Games\G, its archive at C:\own\mod_1\mod), starts the gaming
//           manager and launches the game in 3D; prints "running" once the launch was
//           accepted, then waits for ever, as while the game runs.
//   start:  the next start: opens the same database, starts the repository and the gaming
//           manager, waits until no placement of game 1 is left in the game folder and
//           prints "started".
// The machine is $TAVREL_MACHINE. Exit code 0 on success, 1 when a step failed.

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QThread>
#include <cstdio>
#include <cstring>

#include "../app/manager/mod/windows_3d_mod_repo_test_peer.h"
#include "manager/database/database_mgr.h"
#include "manager/gaming/gaming_manager.h"
#include "manager/mod/mod_placement.h"
#include "manager/mod/windows_3d_mod_repo.h"

using namespace tavrel;

namespace {

void say(const char* line) {
    std::printf("%s\n", line);
    std::fflush(stdout);
}

template <class T>
T run(QCoro::Task<T>&& task) {
    std::optional<T> result;
    auto wrapper = [&]() -> QCoro::Task<> { result = co_await std::move(task); };
    auto running = wrapper();
    while (!result) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    return std::move(*result);
}

// Answers every registration; no events.
class QuietMonitor final : public RavostPlatform {
public:
    QCoro::Task<std::optional<RavostError>> addGame(int, QString, QString) override {
        co_return std::nullopt;
    }
    GameStatusStream& onAllGameStatusStream() override { return _stream; }

private:
    GameStatusStream _stream;
};

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fputs("usage: game_launch_helper launch|start\n", stderr);
        return 2;
    }
    const bool launch = std::strcmp(argv[1], "launch") == 0;
    QCoreApplication app(argc, argv);
    QuietMonitor monitor;
    RavostPlatform::setInstance(&monitor);

    DatabaseManager database([] { return std::optional<QString>(QStringLiteral("C:\\db")); });
    (void)run(database.init());
    if (!database.hasDatabase()) return 1;
    if (launch) {
        TavrelGameDao r(1, QStringLiteral("Game 1"), 1, 1, 0);
        r.platformGameId = QStringLiteral("101");
        r.modRelativePath = QStringLiteral("G");
        r.modVersion = 3;
        auto& db = database.database();
        db.writeTxnSync([&] { db.tavrelGameDaos().put(r); });
    }
    auto game = std::make_shared<LocalApp>(QStringLiteral("101"), QStringLiteral("App 101"),
                                           QStringLiteral("1"));
    game->platformType = 3;  // Steam
    game->select = true;
    game->installPath = QStringLiteral("D:\\Games\\G");
    Observable<SharedList<LocalAppPtr>> selected{
        std::make_shared<const std::vector<LocalAppPtr>>(std::vector<LocalAppPtr>{game})};

    Windows3DModRepo::Deps deps{&database, &selected,
                                std::make_unique<PlaceholderModCatalogueSteps>(), true};
    deps.clearUse3D = [](LocalApp) -> QCoro::Task<> { co_return; };
    deps.reportEvent = [](QString, nlohmann::ordered_json) {};
    deps.ownDataDir = [](const QString& sub) { return QStringLiteral("C:\\own\\") + sub; };
    deps.placementStore = QStringLiteral("C:\\shared\\placements");
    Windows3DModRepo repo(std::move(deps));
    (void)run(repo.init());

    GamingManager::Deps gamingDeps;
    gamingDeps.modRepo = &repo;
    gamingDeps.launchApp = [](QString) -> QCoro::Task<bool> { co_return true; };
    gamingDeps.reportEvent = [](QString, nlohmann::ordered_json) {};
    GamingManager gaming(std::move(gamingDeps));
    (void)run(gaming.init());

    if (launch) {
        GameVO vo;
        vo.isSupport = true;
        vo.gameId = 1;
        vo.gameName = QStringLiteral("Game 1");
        vo.platformGameId = QStringLiteral("101");
        vo.platform = GamePlatformType::steam;
        vo.tavrelState = TavrelState::tavrelInstalled;
        vo.preferMode = PreferMode::mode3D;
        vo.launchCmd = QStringLiteral("steam://rungameid/101");
        if (!run(gaming.startGame(vo)).launched) return 1;
        say("running");
        for (;;) QThread::sleep(1);
    }
    QElapsedTimer waited;
    waited.start();
    const GamePlacements game1{QStringLiteral("C:\\own\\mod_1"),
                               QStringLiteral("C:\\shared\\placements"), QStringLiteral("C:\\own"),
                               1};
    while (hasCompletePlacements(game1) || peerOf(repo).gameLock().isHeld(1)) {
        if (waited.elapsed() > 30'000) return 1;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    }
    say("started");
    return 0;
}
