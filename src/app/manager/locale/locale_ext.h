#pragma once

#include <QString>

#include "utils/struct/app_locale.h"

namespace tavrel {

// Locale comparison and deprecated-code mapping, as the UI layer's locale type applies them.
class LocaleExt {
public:
    // Equal when the languages agree after mapping deprecated language codes, the countries
    // agree after mapping deprecated region codes, and the scripts are equal.
    static bool equals(const AppLocale& a, const AppLocale& b);

    // "iw" -> "he", "in" -> "id", ...; other codes unchanged.
    static QString canonicalLanguageCode(const QString& code);
    // "DD" -> "DE", "BU" -> "MM", ...; other codes unchanged.
    static QString canonicalCountryCode(const QString& code);
};

}  // namespace tavrel
