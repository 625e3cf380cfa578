#pragma once

#include <QCoroTask>
#include <QPointer>
#include <QString>

#include "manager/mod/mod_result.h"
#include "ui/mvvm/base_view_model.h"
#include "ui/page/game/game_managers.h"

namespace tavrel {

// The game screens' load after the view model went to `loading`: wait for the installed-games
// repository, rescan, reload the catalogue, start the update check without waiting, and put
// the view model to `normal`. The reload's result; a step that throws is logged under `tag`
// and counts as jsonLoadFailed, and the load still ends in `normal` so the page leaves its
// spinner. A view model that goes while a step runs is left alone.
// A page's first load (`opening`) takes the repository's start-up load while that runs
// instead of asking for a second one (Windows3DModRepo::loadModListForOpeningPage).
enum class GameListLoad { reload, opening };
QCoro::Task<ModResultEnum> loadGameLists(QPointer<BaseViewModel> viewModel, GameManagers managers,
                                         QString tag, GameListLoad kind = GameListLoad::reload);

}  // namespace tavrel
