#include "manager/gaming/gaming_manager.h"

namespace tavrel {

GamingManager& GamingManager::getInstance() {
    static auto* instance = new GamingManager();  // never destroyed
    return *instance;
}

QCoro::Task<> GamingManager::initInternal() { co_return; }

}  // namespace tavrel
