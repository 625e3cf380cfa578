#pragma once

#include <QString>

namespace tavrel {

// A locale as the app reasons about it: a language code, an optional script code and an
// optional country code (empty means absent).
struct AppLocale {
    QString languageCode;
    QString scriptCode;
    QString countryCode;

    // The language, then the script and the country where present, joined by "_".
    QString toString() const {
        QString s = languageCode;
        if (!scriptCode.isEmpty()) s += u'_' + scriptCode;
        if (!countryCode.isEmpty()) s += u'_' + countryCode;
        return s;
    }

    bool operator==(const AppLocale&) const = default;
};

}  // namespace tavrel
