#pragma once

// The tests' way to the locale repository's resolution step.

#include "manager/locale/language_region_repo.h"

namespace tavrel {

class LanguageRegionRepoTestPeer {
public:
    static AppLocale _resolutionLocale(const AppLocale& locale) {
        return LanguageRegionRepo::_resolutionLocale(locale);
    }
};

}  // namespace tavrel
