#include "utils/sort_utils.h"

#include <unicode/translit.h>
#include <unicode/unistr.h>
#include <unicode/utypes.h>

#include <memory>
#include <mutex>

#include "utils/log/xlog.h"

namespace tavrel {

namespace {

// One transliterator for the process. ICU transliterators are not safe for concurrent
// use, so calls are serialised; null when ICU cannot create it (its data is missing).
struct Pinyin {
    std::unique_ptr<icu::Transliterator> transliterator;
    std::mutex mutex;

    Pinyin() {
        UErrorCode status = U_ZERO_ERROR;
        transliterator.reset(icu::Transliterator::createInstance(
            icu::UnicodeString::fromUTF8("Han-Latin; Latin-ASCII"), UTRANS_FORWARD, status));
        if (U_FAILURE(status)) {
            TdLog::w(QStringLiteral("SortUtils"),
                     QStringLiteral("pinyin transliterator unavailable: %1")
                         .arg(QString::fromUtf8(u_errorName(status))));
            transliterator.reset();
        }
    }
};

Pinyin& pinyin() {
    static Pinyin instance;  // created once, on first use, thread-safely
    return instance;
}

// Lower-case first letter of the character's pinyin; empty when there is none.
QString pinyinInitial(QChar c) {
    Pinyin& p = pinyin();
    if (!p.transliterator) return {};
    icu::UnicodeString text(static_cast<UChar>(c.unicode()));
    {
        std::lock_guard lock(p.mutex);
        p.transliterator->transliterate(text);
    }
    if (text.isEmpty()) return {};
    const char16_t first = text.charAt(0);
    if ((first >= u'a' && first <= u'z') || (first >= u'A' && first <= u'Z')) {
        return QString(QChar(first).toLower());
    }
    return {};
}

}  // namespace

SortInfo getSortInfo(const QString& name) {
    if (name.isEmpty()) return SortInfo{2, QString()};
    const QChar c = name.at(0);
    const char16_t u = c.unicode();
    if ((u >= u'a' && u <= u'z') || (u >= u'A' && u <= u'Z')) {
        return SortInfo{0, QString(c.toLower())};
    }
    if (u >= 0x4E00 && u <= 0x9FA5) return SortInfo{1, pinyinInitial(c)};
    return SortInfo{2, QString(c.toLower())};
}

bool sortInfoLess(const SortInfo& a, const SortInfo& b) {
    if (a.type != b.type) return a.type < b.type;
    return a.key < b.key;
}

}  // namespace tavrel
