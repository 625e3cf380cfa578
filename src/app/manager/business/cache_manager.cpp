/*
 * Gives each expiry mode its text name and provides the one CacheManager that the app reaches
 * through getInstance.
 */
#include "manager/business/cache_manager.h"

namespace tavrel {

QString toText(ExpireMode mode) {
    switch (mode) {
    case ExpireMode::onInteraction:
        return QStringLiteral("ExpireMode.onInteraction");
    case ExpireMode::afterWrite:
        return QStringLiteral("ExpireMode.afterWrite");
    case ExpireMode::afterAccess:
        return QStringLiteral("ExpireMode.afterAccess");
    }
    // Reached only for a value outside the three enumerators; yields an empty text.
    return {};
}

CacheManager& CacheManager::getInstance() {
    static auto* instance = new CacheManager();  // never destroyed
    return *instance;
}

}  // namespace tavrel
