#include "manager/locale/language_region_repo.h"

namespace tavrel {

LanguageRegionRepo& LanguageRegionRepo::getInstance() {
    static auto* instance = new LanguageRegionRepo();  // never destroyed
    return *instance;
}

QCoro::Task<> LanguageRegionRepo::initInternal() { co_return; }

}  // namespace tavrel
