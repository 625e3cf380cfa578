#pragma once

#include <QCoroTask>
#include <functional>

#include "manager/base_async_mgr.h"

namespace tavrel {

// Starts every manager in the fixed start-up order. Stateless apart from the steps it runs.
class InitMgr {
public:
    // What init() runs, in its order. The production set uses each manager's getInstance();
    // tests put fakes in.
    struct Steps {
        std::function<void()> printDimension;
        // Each starts work on a worker that a later step takes up. The database's open runs
        // at once, before the first manager, so it runs while the UI thread builds and draws
        // the first page (DatabaseManager takes its result); the TLS settings (the TLS
        // library, the machine's roots) are made once the first frame was drawn, beside the
        // game scan, and the first request takes them.
        std::function<void()> startDatabaseOpen;
        std::function<void()> prepareTls;
        BaseAsyncMgr* spUtil = nullptr;              // started, not waited for
        BaseAsyncMgr* languageRegionRepo = nullptr;  // each waited for in turn ...
        BaseAsyncMgr* environment = nullptr;
        BaseAsyncMgr* business = nullptr;
        // Awaited here when set: the first page's frame comes before the managers below
        // do their work on the UI thread.
        std::function<QCoro::Task<>()> untilFirstFrame;
        BaseAsyncMgr* databaseManager = nullptr;
        BaseAsyncMgr* localAppsRepo = nullptr;
        BaseAsyncMgr* windows3DModRepo = nullptr;
        BaseAsyncMgr* gamingManager = nullptr;
        BaseAsyncMgr* windowsAutoTask = nullptr;         // ... up to here
        BaseAsyncMgr* windows3DMediaRepo = nullptr;      // started, not waited for
        BaseAsyncMgr* windowsVideoShaderRepo = nullptr;  // started, not waited for
        BaseAsyncMgr* tavrelOta = nullptr;               // waited for
        std::function<void()> setUpPlayerCore;           // run on a worker; throws on failure
        BaseAsyncMgr* reportManager = nullptr;           // started, not waited for
    };

    static InitMgr& getInstance();
    static Steps productionSteps();

    explicit InitMgr(Steps steps);

    // Runs the start-up order. A failure escaping an awaited step (an initError that itself
    // failed) or the player core's set-up ends it there, and reaches the caller.
    QCoro::Task<> init();

private:
    Steps _steps;
};

}  // namespace tavrel
