#include "manager/init_mgr.h"

#include <QCoroFuture>
#include <exception>

#include "edition/dimension.h"
#include "facility/net/curl_transport.h"
#include "facility/net/http_client.h"
#include "manager/auto_task/windows_auto_task.h"
#include "manager/business/business.h"
#include "manager/business/environment.h"
#include "manager/database/database_mgr.h"
#include "manager/database/sp.h"
#include "manager/first_frame_gate.h"
#include "manager/gaming/gaming_manager.h"
#include "manager/local_apps/local_apps_repo.h"
#include "manager/locale/language_region_repo.h"
#include "manager/media/player_core.h"
#include "manager/media/windows_3d_media_repo.h"
#include "manager/media/windows_video_shader_repo.h"
#include "manager/mod/windows_3d_mod_repo.h"
#include "manager/ota/tavrel_ota.h"
#include "manager/report/report_manager.h"
#include "utils/async/async.h"
#include "utils/async/compute.h"
#include "utils/async/isolate.h"
#include "utils/log/xlog.h"

namespace tavrel {

namespace {
void start(BaseAsyncMgr* mgr) { fireAndForget(mgr->init(), mgr->className()); }
}  // namespace

InitMgr& InitMgr::getInstance() {
    static auto* instance = new InitMgr(productionSteps());  // never destroyed
    return *instance;
}

InitMgr::Steps InitMgr::productionSteps() {
    Steps s;
    s.printDimension = [] { Dimension::getInstance().print(); };
    s.startDatabaseOpen = [] { DatabaseManager::getInstance().startOpening(); };
    s.prepareTls = [] {
        // Not waited for: the first request finds the settings made, or makes them itself.
        backgroundPool().start([] {
            setCurrentWorkerName(QStringLiteral("tlsSettings"));
            // The transport's roots and its worker, then the network layer's settings that
            // the downloads still use.
            (void)net::TrustRoots::platform();
            (void)net::CurlTransport::shared();
            (void)net::platformTlsConfiguration();
        });
    };
    s.spUtil = &SpUtil::getInstance();
    s.languageRegionRepo = &LanguageRegionRepo::getInstance();
    s.environment = &Environment::getInstance();
    s.business = &Business::getInstance();
    s.untilFirstFrame = [] {
        return FirstFrameGate::instance().wait(FirstFrameGate::kLongestWait);
    };
    s.databaseManager = &DatabaseManager::getInstance();
    s.localAppsRepo = &LocalAppsRepo::getInstance();
    s.windows3DModRepo = &Windows3DModRepo::getInstance();
    s.gamingManager = &GamingManager::getInstance();
    s.windowsAutoTask = &WindowsAutoTask::getInstance();
    s.windows3DMediaRepo = &Windows3DMediaRepo::getInstance();
    s.windowsVideoShaderRepo = &WindowsVideoShaderRepo::getInstance();
    s.tavrelOta = &TavrelOta::getInstance();
    s.setUpPlayerCore = [] { PlayerCoreLoader::instance().ensureInitialized(); };
    s.reportManager = &ReportManager::getInstance();
    return s;
}

InitMgr::InitMgr(Steps steps) : _steps(std::move(steps)) {}

QCoro::Task<> InitMgr::init() {
    // A copy in the coroutine frame: nothing below touches `this` after a suspension.
    const Steps s = _steps;

    TdLog::d(QStringLiteral("init"), QStringLiteral("preInit"));
    s.printDimension();
    // The database's open runs on a worker while the first page is built and drawn.
    if (s.startDatabaseOpen) s.startDatabaseOpen();

    // Managers that need stored preferences wait for its ready flag themselves.
    start(s.spUtil);

    for (BaseAsyncMgr* mgr : {s.languageRegionRepo, s.environment, s.business}) {
        co_await mgr->init();
    }
    if (s.untilFirstFrame) {
        auto firstFrame = s.untilFirstFrame();
        co_await firstFrame;
    }
    // Started only now: beside the page's build it slowed the build on a loaded machine (a
    // library load and 20-30 ms of CPU); the game scan below takes about as long, so the
    // first request, right after it, mostly finds the settings made.
    if (s.prepareTls) s.prepareTls();
    for (BaseAsyncMgr* mgr : {s.databaseManager, s.localAppsRepo, s.windows3DModRepo,
                              s.gamingManager, s.windowsAutoTask}) {
        co_await mgr->init();
    }

    start(s.windows3DMediaRepo);
    start(s.windowsVideoShaderRepo);

    co_await s.tavrelOta->init();

    // The player core is a large library with many dependencies: loading it takes longer
    // than everything above together. It loads on a worker, so the first screen, which
    // does not need it, is drawn meanwhile; a failure comes back here as before.
    const std::exception_ptr coreFailure =
        co_await backgroundPool().run([setUp = s.setUpPlayerCore]() -> std::exception_ptr {
            try {
                setUp();
            } catch (...) {
                return std::current_exception();
            }
            return nullptr;
        });
    if (coreFailure) std::rethrow_exception(coreFailure);

    start(s.reportManager);
}

}  // namespace tavrel
