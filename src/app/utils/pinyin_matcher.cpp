/*
 * Turns names into pinyin forms and answers name searches with them, keeping each name's forms in
 * a cache behind the matcher's own lock. One ICU transform, made on first use, serves the whole
 * process behind a second lock. forms() takes the matcher lock and then, for each Han character,
 * the transform lock, always in that order. matches() tries the plain lower-cased name before it
 * asks for forms.
 */
#include "utils/pinyin_matcher.h"

#include <unicode/translit.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/uscript.h>

#include <memory>
#include <mutex>

#include "utils/log/xlog.h"

namespace tavrel {

namespace {

// When the cache reaches this many names it is emptied whole rather than trimmed, so the next new
// name starts a fresh cache.
constexpr qsizetype kMaxCachedNames = 4096;

// One transform for the process; ICU's are not safe for concurrent use, so every call holds
// this lock.
std::mutex& transliteratorLock() {
    static std::mutex lock;
    return lock;
}

// Null when ICU has no such transform.
icu::Transliterator* transliterator() {
    // A function-local static is built once, even with many threads calling; when creation fails
    // it stays null, the warning is logged once, and every Han character then passes through
    // unchanged.
    static std::unique_ptr<icu::Transliterator> instance = [] {
        UErrorCode status = U_ZERO_ERROR;
        std::unique_ptr<icu::Transliterator> t(icu::Transliterator::createInstance(
            icu::UnicodeString::fromUTF8("Han-Latin; Latin-ASCII"), UTRANS_FORWARD, status));
        if (U_FAILURE(status)) {
            TdLog::w(QStringLiteral("PinyinMatcher"),
                     QStringLiteral("pinyin transliterator unavailable: %1")
                         .arg(QString::fromUtf8(u_errorName(status))));
            t.reset();
        }
        return t;
    }();
    return instance.get();
}

bool isHan(char32_t c) {
    UErrorCode status = U_ZERO_ERROR;
    // The script only counts when the lookup itself succeeded; a failed lookup reads as not Han.
    return uscript_getScript(static_cast<UChar32>(c), &status) == USCRIPT_HAN && U_SUCCESS(status);
}

}  // namespace

PinyinMatcher& PinyinMatcher::shared() {
    static auto* matcher = new PinyinMatcher();  // never destroyed
    return *matcher;
}

PinyinMatcher::Forms PinyinMatcher::forms(const QString& name) {
    std::lock_guard lock(_lock);
    // A cached name returns here without touching ICU or its lock.
    if (const auto it = _cache.constFind(name); it != _cache.constEnd()) return *it;

    Forms f;
    icu::Transliterator* t = transliterator();
    const auto codePoints = name.toUcs4();
    for (const char32_t c : codePoints) {
        if (t && isHan(c)) {
            icu::UnicodeString syllable(static_cast<UChar32>(c));
            {
                std::lock_guard transform(transliteratorLock());
                t->transliterate(syllable);
            }
            std::string utf8;
            syllable.toUTF8String(utf8);
            // The syllable is lowered and its spaces dropped, so 绿 adds "lu" to the full form and
            // "l" to the initials; an empty result falls through to the plain path below.
            QString s = QString::fromStdString(utf8).toLower();
            s.remove(QLatin1Char(' '));
            if (!s.isEmpty()) {
                f.full += s;
                f.initials += s.at(0);
                continue;
            }
        }
        // One whole code point is rebuilt, so a character outside the BMP stays a single character
        // in both forms.
        const QString plain = QString::fromUcs4(&c, 1).toLower();
        f.full += plain;
        f.initials += plain;
    }
    if (_cache.size() >= kMaxCachedNames) _cache.clear();
    _cache.insert(name, f);
    return f;
}

QString PinyinMatcher::normalizeQuery(const QString& keyword) {
    const QString lower = keyword.toLower();
    qsizetype i = 0;
    while (i < lower.size() && lower.at(i).isSpace()) ++i;
    return lower.mid(i);
}

bool PinyinMatcher::matches(const QString& name, const QString& query) {
    if (query.isEmpty()) return true;
    // The cheap direct check runs first, so a plain match never takes the lock or computes forms.
    if (name.toLower().contains(query)) return true;
    const Forms f = forms(name);
    return f.full.contains(query) || f.initials.contains(query);
}

void PinyinMatcher::clear() {
    std::lock_guard<std::mutex> g(_lock);
    _cache.clear();
}

}  // namespace tavrel
