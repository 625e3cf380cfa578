/*
 * Runs the game screens' load as one coroutine against the managers it is given. After each
 * awaited step the guarded view model is checked; if it has gone, the coroutine returns at once
 * and never touches its state. The update check is started but not awaited, so it neither delays
 * nor affects the result.
 */
#include "ui/page/game/game_list_load.h"

#include <exception>

#include "manager/local_apps/local_apps_repo.h"
#include "manager/mod/windows_3d_mod_repo.h"
#include "manager/ota/tavrel_ota.h"
#include "utils/async/async.h"
#include "utils/log/xlog.h"

namespace tavrel {

QCoro::Task<ModResultEnum> loadGameLists(QPointer<BaseViewModel> viewModel, GameManagers managers,
                                         QString tag, GameListLoad kind) {
    // The default holds for every early return before the reload completes, and for any exception.
    ModResultEnum result = ModResultEnum::jsonLoadFailed;
    // The managers live for the whole run; only the view model may go while a step runs.
    try {
        auto ready = managers.localApps.waitForDataReady();
        co_await ready;
        if (!viewModel) co_return result;
        auto rescan = managers.localApps.loadingAll();
        (void)co_await rescan;
        if (!viewModel) co_return result;
        auto reload = kind == GameListLoad::opening ? managers.modRepo.loadModListForOpeningPage()
                                                    : managers.modRepo.reloadModList();
        result = co_await reload;
        if (!viewModel) co_return result;
        fireAndForget(managers.ota.checkAllOta(), tag);
    } catch (...) {
        TdLog::e(tag, QStringLiteral("load failed"), LogError(std::current_exception()));
        result = ModResultEnum::jsonLoadFailed;
        // The view model is checked again here, because an exception may be thrown after it has
        // gone.
        if (!viewModel) co_return result;
    }
    viewModel->changeState(PageState::normal);
    co_return result;
}

}  // namespace tavrel
