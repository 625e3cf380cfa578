/*
 * Checks the C library's character-type code set and, outside Windows, switches LC_CTYPE alone to
 * C.UTF-8 when that set is not UTF-8, logging the outcome either way.
 */
#include "utils/text_locale.h"

#include <clocale>

#if !defined(_WIN32)
#include <langinfo.h>
#endif

#include "utils/log/xlog.h"

namespace tavrel {

bool isUtf8CodeSet(const QString& codeSet) {
    // Case, hyphens and underscores are ignored, so "UTF-8", "utf8" and "UTF_8" all match.
    QString c = codeSet.toLower();
    c.remove(QLatin1Char('-'));
    c.remove(QLatin1Char('_'));
    return c == QStringLiteral("utf8");
}

bool ensureUtf8CharacterType() {
#if defined(_WIN32)
    return false;
#else
    const char* current = ::nl_langinfo(CODESET);
    if (isUtf8CodeSet(QString::fromLatin1(current ? current : ""))) return false;
    // Read before the change so both log lines can name the previous setting.
    const QString before = QString::fromLatin1(std::setlocale(LC_CTYPE, nullptr));
    if (!std::setlocale(LC_CTYPE, "C.UTF-8")) {
        TdLog::w(QStringLiteral("main"),
                 QStringLiteral("the character type stays \"%1\": \"C.UTF-8\" is not available")
                     .arg(before));
        return false;
    }
    TdLog::d(QStringLiteral("main"),
             QStringLiteral("character type \"%1\" is not UTF-8, set to \"C.UTF-8\"").arg(before));
    return true;
#endif
}

}  // namespace tavrel
