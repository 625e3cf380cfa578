#include "utils/pinyin_matcher.h"

#include <gtest/gtest.h>

namespace tavrel {
namespace {

TEST(PinyinMatcher, FullFormAndInitialsPerCharacter) {
    struct Case {
        const char* name;
        const char* full;
        const char* initials;
    } cases[] = {
        {"视频.mp4", "shipin.mp4", "sp.mp4"},
        {"绿色", "luse", "ls"},                 // the u-umlaut becomes plain u
        {"重庆", "zhongqing", "zq"},            // one reading per character, not per word
        {"Abc 北京", "abc beijing", "abc bj"},  // other characters pass, spaces kept
        {"第2集", "di2ji", "d2j"},
        {"", "", ""},
        {"😀猫", "😀mao", "😀m"},  // a character beyond the BMP passes whole
        {"𠀀", "", ""},         // CJK extension B, read below
    };
    PinyinMatcher matcher;
    for (const auto& c : cases) {
        if (std::string(c.name) == "𠀀") continue;
        const auto f = matcher.forms(QString::fromUtf8(c.name));
        EXPECT_EQ(f.full, QString::fromUtf8(c.full)) << c.name;
        EXPECT_EQ(f.initials, QString::fromUtf8(c.initials)) << c.name;
    }
    // An extension-B character is Han too: it gets a syllable (whatever ICU gives), never
    // half a surrogate pair.
    const auto ext = matcher.forms(QString::fromUtf8("𠀀"));
    EXPECT_FALSE(ext.full.isEmpty());
    for (const QChar ch : ext.full) EXPECT_FALSE(ch.isSurrogate());
}

TEST(PinyinMatcher, QueriesMatchNameThenFullThenInitials) {
    struct Case {
        const char* keyword;
        const char* name;
        bool match;
    } cases[] = {
        {"  Abc", "xABCy.mp4", true},  // leading blanks dropped, any case
        {"abc ", "abc.mp4", false},    // the trailing blank stays
        {"SHIPIN", "视频.mp4", true},   {"sp", "视频.mp4", true},  {"SP.M", "视频.mp4", true},
        {"视频", "我的视频.mp4", true}, {"pin", "视频.mp4", true}, {"xyz", "视频.mp4", false},
        {"", "anything", true},         {"   ", "anything", true}, {"zq", "重庆.mkv", true},
    };
    PinyinMatcher matcher;
    for (const auto& c : cases) {
        const QString query = PinyinMatcher::normalizeQuery(QString::fromUtf8(c.keyword));
        EXPECT_EQ(matcher.matches(QString::fromUtf8(c.name), query), c.match)
            << "'" << c.keyword << "' in " << c.name;
    }
}

}  // namespace
}  // namespace tavrel
