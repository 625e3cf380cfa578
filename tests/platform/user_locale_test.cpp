// The user's default locale of the Linux backend, from the POSIX variables: the name Windows
// would report, en-US where Windows has nothing else to say.
#include "platform/seam/user_locale.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdlib>
#include <optional>
#include <string>

#include "platform/linux/user_locale_linux.h"

namespace {

using namespace tavrel::platform;

// Sets (or, with nullopt, unsets) one variable for the life of the guard.
class EnvGuard {
public:
    // Keeps the earlier value before touching the variable, so the destructor can put it back. A
    // variable that was set but empty is kept as an engaged empty string, not as unset.
    EnvGuard(const char* name, std::optional<std::string> value) : _name(name) {
        if (const char* old = std::getenv(name)) _old = old;
        if (value)
            ::setenv(name, value->c_str(), 1);
        else
            ::unsetenv(name);
    }
    // Restores what the constructor found: the old text if the variable existed, otherwise it is
    // removed again, so no case leaks into the next one or into other tests.
    ~EnvGuard() {
        if (_old)
            ::setenv(_name, _old->c_str(), 1);
        else
            ::unsetenv(_name);
    }

private:
    // Only the pointer is kept, so the name must outlive the guard; every caller here passes a
    // string literal.
    const char* _name;
    std::optional<std::string> _old;
};

// The returned count includes the terminating NUL, so n - 1 characters are taken: "de-DE" gives n
// = 6 and a string of 5. A count of zero or less becomes "(failed)", which no expected name
// equals, so a failure shows up in the comparison.
std::u16string defaultLocaleName() {
    std::array<char16_t, kLOCALE_NAME_MAX_LENGTH> buffer{};
    const int n = userLocaleApi().getUserDefaultLocaleName(buffer.data(), int(buffer.size()));
    if (n <= 0) return u"(failed)";
    return std::u16string(buffer.data(), std::size_t(n - 1));
}

TEST(UserLocale, PosixVariablesGiveTheWindowsName) {
    struct Case {
        const char* name;
        std::optional<std::string> lcAll, lcMessages, lang;
        std::u16string expected;
    };
    const std::nullopt_t unset = std::nullopt;
    // LC_ALL wins over LC_MESSAGES, which wins over LANG. C, POSIX, empty and malformed values all
    // fall back to en-US.
    const Case cases[] = {
        {"nothing set", unset, unset, unset, u"en-US"},
        {"all empty", "", "", "", u"en-US"},
        {"LANG=C", unset, unset, "C", u"en-US"},
        {"LANG=POSIX", unset, unset, "POSIX", u"en-US"},
        {"LANG=C.UTF-8", unset, unset, "C.UTF-8", u"en-US"},
        {"LC_ALL=C over a German LANG", "C", unset, "de_DE.UTF-8", u"en-US"},
        {"LANG with encoding", unset, unset, "de_DE.UTF-8", u"de-DE"},
        {"LANG with modifier", unset, unset, "sr_RS@latin", u"sr-RS"},
        {"LANG language only", unset, unset, "fr", u"fr"},
        {"LC_MESSAGES over LANG", unset, "ja_JP.UTF-8", "de_DE.UTF-8", u"ja-JP"},
        {"LC_ALL over both", "ko_KR.UTF-8", "ja_JP.UTF-8", "de_DE.UTF-8", u"ko-KR"},
        {"letter case as Windows writes it", unset, unset, "EN_gb", u"en-GB"},
        {"a numeric region", unset, unset, "es_419.UTF-8", u"es-419"},
        {"no language code", unset, unset, "../../etc", u"en-US"},
        {"empty territory", unset, unset, "de_.UTF-8", u"en-US"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The three guards are rebuilt on each pass and destroyed at its end, so every case starts
        // from the environment the test began with.
        EnvGuard all("LC_ALL", c.lcAll), messages("LC_MESSAGES", c.lcMessages),
            lang("LANG", c.lang);
        EXPECT_EQ(defaultLocaleName(), c.expected);
    }
}

TEST(UserLocale, AShortBufferFails) {
    EnvGuard all("LC_ALL", std::string("de_DE.UTF-8"));
    char16_t buffer[5] = {};
    // "de-DE" needs 6 units with its NUL, so 5 is too short and gives 0. Exactly 6 fits, and the
    // count returned includes the NUL.
    EXPECT_EQ(userLocaleApi().getUserDefaultLocaleName(buffer, 5), 0);
    char16_t exact[6] = {};
    EXPECT_EQ(userLocaleApi().getUserDefaultLocaleName(exact, 6), 6);
    EXPECT_EQ(std::u16string(exact), u"de-DE");
}

}  // namespace
