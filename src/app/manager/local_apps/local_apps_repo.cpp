#include "manager/local_apps/local_apps_repo.h"

namespace tavrel {

LocalAppsRepo& LocalAppsRepo::getInstance() {
    static auto* instance = new LocalAppsRepo();  // never destroyed
    return *instance;
}

QCoro::Task<> LocalAppsRepo::initInternal() { co_return; }

}  // namespace tavrel
