#include "manager/business/cache_manager.h"

namespace tavrel {

CacheManager& CacheManager::getInstance() {
    static auto* instance = new CacheManager();  // never destroyed
    return *instance;
}

}  // namespace tavrel
