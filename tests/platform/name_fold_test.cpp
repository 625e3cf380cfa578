// Names compared as Windows compares them: every unit of the Basic Multilingual Plane folds
// to its simple uppercase, so that two archive entries or two folder entries Windows sees as
// one name are one name here too.

#include <gtest/gtest.h>
#include <unicode/uchar.h>

#include "platform/path/win_path.h"

namespace tavrel::platform::winpath {
namespace {

TEST(NameFold, EveryUnitFoldsToItsSimpleUppercase) {
    int mapped = 0;
    for (char32_t c = 0; c < 0x10000; ++c) {
        if (c >= 0xD800 && c <= 0xDFFF) continue;
        const UChar32 up = u_toupper(static_cast<UChar32>(c));
        // No letter outside ASCII becomes an ASCII one (dotless i, long s).
        const bool kept = up > 0xFFFF || (c >= 0x80 && up < 0x80);
        const char16_t want = kept ? static_cast<char16_t>(c) : static_cast<char16_t>(up);
        ASSERT_EQ(foldCase(static_cast<char16_t>(c)), want) << std::hex << std::uint32_t(c);
        mapped += want != c;
    }
    EXPECT_GT(mapped, 1000);
}

TEST(NameFold, NamesWindowsSeesAsOneAreOne) {
    struct Case {
        std::u16string_view a, b;
        bool same;
    };
    const Case cases[] = {
        {u"\uFF41\uFF42\uFF43.dll", u"\uFF21\uFF22\uFF23.DLL", true},      // fullwidth Latin
        {u"\u03BF\u03B4\u03CC\u03C2", u"\u039F\u0394\u038C\u03A3", true},  // final sigma
        {u"\u03C3", u"\u03C2", true},
        {u"\u00B5", u"\u039C", true},
        {u"\u0434\u0430\u043D\u043D\u044B\u0435", u"\u0414\u0410\u041D\u041D\u042B\u0415", true},
        {u"\u0131", u"I", false},  // dotless i
        {u"\u017F", u"S", false},  // long s
        {u"\u00DF", u"SS", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(equalsNoCase(c.a, c.b), c.same) << "case " << (&c - cases);
}

}  // namespace
}  // namespace tavrel::platform::winpath
