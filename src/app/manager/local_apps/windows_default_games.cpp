/*
 * A source that reports type 0, finishes at once and yields no records; one instance lives for the
 * whole program.
 */
#include "manager/local_apps/windows_default_games.h"

namespace tavrel {

WindowsDefaultGames& WindowsDefaultGames::getInstance() {
    static auto* instance = new WindowsDefaultGames();  // never destroyed
    return *instance;
}

QCoro::Task<ScanResult> WindowsDefaultGames::scanLocalApps() { co_return ScanResult{}; }

}  // namespace tavrel
