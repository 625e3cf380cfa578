// The one UTF codec: each form on valid text, broken bytes and lone surrogates.

#include "platform/path/utf_text.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace tavrel::platform::utf {
namespace {

TEST(UtfText, BytesToText) {
    // A broken sequence is replaced as one, however many of its bytes were read.
    const std::u16string fffd(1, u'\uFFFD');
    struct Case {
        const char* what;
        std::string bytes;
        std::u16string replacing;
        bool strictOk;
    } cases[] = {
        {"ascii", "Game 1942", u"Game 1942", true},
        {"two, three and four bytes", "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x8E\xAE",
         u"\u00E9\u20AC\U0001F3AE", true},
        {"empty", "", u"", true},
        {"overlong NUL", std::string("\xC0\x80", 2), fffd, false},
        {"encoded surrogate", "\xED\xA0\x80", fffd, false},
        {"beyond U+10FFFF", "\xF4\x90\x80\x80", fffd, false},
        {"cut at the end", "a\xE2\x82", u"a" + fffd, false},
        {"stray continuation", "\x80z", fffd + u"z", false},
        {"Latin-1 byte inside text", "caf\xE9!", u"caf" + fffd + u"!", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(fromUtf8(c.bytes), c.replacing);
        const auto strict = fromUtf8Strict(c.bytes);
        EXPECT_EQ(strict.has_value(), c.strictOk);
        if (strict) {
            EXPECT_EQ(*strict, c.replacing);
        }
        // Whatever the bytes, the lossless form gives them back.
        EXPECT_EQ(toBytesLossless(fromBytesLossless(c.bytes)), c.bytes);
    }
}

TEST(UtfText, TextToBytes) {
    struct Case {
        const char* what;
        std::u16string text;
        std::string replacing;
        bool strictOk;
    } cases[] = {
        {"pair", u"\U0001F3AE", "\xF0\x9F\x8E\xAE", true},
        {"embedded NUL", std::u16string(u"a\0b", 3), std::string("a\0b", 3), true},
        {"lone high surrogate", std::u16string(1, char16_t(0xD83C)) + u"x", "\xEF\xBF\xBDx", false},
        {"lone low surrogate", std::u16string(1, char16_t(0xDF00)), "\xEF\xBF\xBD", false},
        {"swapped pair", std::u16string{char16_t(0xDFAE), char16_t(0xD83C)},
         "\xEF\xBF\xBD\xEF\xBF\xBD", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(toUtf8(c.text), c.replacing);
        EXPECT_EQ(toUtf8Strict(c.text).has_value(), c.strictOk);
    }
}

TEST(UtfText, LosslessKeepsBrokenBytesAsLoneSurrogates) {
    const std::string bytes("ok\xFF\xC3", 4);
    const std::u16string text = fromBytesLossless(bytes);
    EXPECT_EQ(text, (std::u16string{u'o', u'k', char16_t(0xDCFF), char16_t(0xDCC3)}));
    EXPECT_EQ(toBytesLossless(text), bytes);
    // Shown as text, the kept bytes are replaced, and the strict form refuses them.
    EXPECT_EQ(toUtf8(text), "ok\xEF\xBF\xBD\xEF\xBF\xBD");
    EXPECT_FALSE(toUtf8Strict(text));
}

}  // namespace
}  // namespace tavrel::platform::utf
