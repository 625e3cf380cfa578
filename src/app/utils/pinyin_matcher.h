#pragma once

#include <QHash>
#include <QString>
#include <mutex>

namespace tavrel {

// Name search by text or by pinyin, shared by every list that filters names (the video
// library, the game lists).
//
// Each Han character of a name is turned into its pinyin syllable on its own through ICU's
// "Han-Latin; Latin-ASCII" (tone marks and the u-umlaut become plain ASCII: 绿 -> "lu");
// every other character passes as it is. The full form joins the syllables with nothing in
// between ("视频.mp4" -> "shipin.mp4"), the initials form keeps the first letter of each
// syllable ("sp.mp4"); both are lower case. A character with several readings gets the one
// ICU gives for it alone (重 -> "zhong"): names are not read word by word. The forms of a
// name are worked out once and kept (the cache is cleared when it grows past a few
// thousand names). Safe to call from any thread.
class PinyinMatcher {
public:
    struct Forms {
        QString full;
        QString initials;
    };

    // The process-wide matcher.
    static PinyinMatcher& shared();

    // The name's lower-case full pinyin and initials.
    Forms forms(const QString& name);

    // The query a typed keyword stands for: lower case, leading white space removed, the
    // trailing kept.
    static QString normalizeQuery(const QString& keyword);

    // Whether the lower-cased name contains `query` (already normalised), else its full
    // pinyin, else its initials. An empty query matches every name.
    bool matches(const QString& name, const QString& query);

    // Forgets every name's forms (the next match works them out again).
    void clear();

private:
    std::mutex _lock;
    QHash<QString, Forms> _cache;
};

}  // namespace tavrel
