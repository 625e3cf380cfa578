#include "ui/theme/brand_theme.h"

namespace tavrel {

BrandThemeManager& BrandThemeManager::getInstance() {
    static auto* instance = new BrandThemeManager();  // never destroyed
    return *instance;
}

}  // namespace tavrel
