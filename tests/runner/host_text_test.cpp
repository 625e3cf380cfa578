/*
 * Checks the host's text helpers, command-line collection, window activation and edition tables
 * against the shared fakes. Wide strings become UTF-8 only when they are well formed; a stray
 * surrogate makes the whole result empty. The fake process's command line is built with the
 * Windows quoting rules, and CollectCommandLineArguments must hand back every argument after the
 * program name, in order. ActivateExistingWindow reads the current host edition, so each test that
 * uses it sets the edition first and sets it back to null at the end.
 */
#include "runner/host/host_text.h"

#include <gtest/gtest.h>

#include "host_fakes_fixture.h"
#include "platform/linux/host_runtime_linux.h"
#include "platform/linux/top_windows_linux.h"
#include "runner/host/host_edition.h"
#include "runner/host/host_start.h"

namespace tavrel::host {
namespace {

// Each row pairs a UTF-16 input with the exact UTF-8 expected; an empty expectation for a
// non-empty input means the whole string is refused.
TEST(WideToUtf8, Table) {
    struct Case {
        std::u16string in;
        std::string out;
    };
    const Case cases[] = {
        {u"", ""},
        {u"plain", "plain"},
        {u"Gr\u00FC\u00DFe \u4F60\u597D",
         "Gr\xC3\xBC\xC3\x9F"
         "e \xE4\xBD\xA0\xE5\xA5\xBD"},
        {u"\U0001F600", "\xF0\x9F\x98\x80"},
        {std::u16string(u"a\xD800"
                        "b"),
         ""},                                // lone high surrogate: refused, not replaced
        {std::u16string(1, u'\xDC00'), ""},  // lone low surrogate
    };
    // c_str() hands over a null-terminated pointer, so no input row may hold an embedded zero.
    for (const Case& c : cases) EXPECT_EQ(WideToUtf8(c.in.c_str()), c.out);
    // A null pointer gives an empty string, the same as an empty input.
    EXPECT_EQ(WideToUtf8(nullptr), "");
}

// Round trip: each table is quoted into one command line and must split back unchanged, quotes,
// backslashes, tabs and empty arguments included.
TEST(CommandLine, ArgumentsAfterTheProgramReachTheAppUnchanged) {
    const std::vector<std::vector<std::u16string>> tables = {
        {u"C:\\Program Files\\host.exe", u"first", u"", u"third"},
        {u"host", u"with space", u"quote\"inside", u"trailing\\", u"\\\\server\\share\\",
         u"tab\there"},
        {u"host"},
        {u"host", u"", u""},
        {u"host", u"\u00E9t\u00E9", u"--flag=\"x y\""},
    };
    testing::HostFakes fakes;
    for (const auto& args : tables) {
        const std::u16string line = platform::linuxdev::quoteCommandLine(args);
        fakes.process.commandLine = line;
        std::vector<std::string> expected;
        // Starts at 1 because the program name never reaches the app; the table holding only the
        // program name expects an empty list.
        for (std::size_t i = 1; i < args.size(); ++i)
            expected.push_back(WideToUtf8(args[i].c_str()));
        EXPECT_EQ(CollectCommandLineArguments(), expected) << std::string(line.begin(), line.end());
    }
}

TEST(CommandLine, WindowsSplittingRules) {
    using platform::linuxdev::splitCommandLine;
    // Three backslashes before a quote give one backslash and a literal quote, a doubled quote
    // inside quotes gives one quote, and backslashes before no quote stay as they are.
    EXPECT_EQ(splitCommandLine(u"\"C:\\a b\\x.exe\" a\\\\\\\"b \"c\"\"d\" e\\f"),
              (std::vector<std::u16string>{u"C:\\a b\\x.exe", u"a\\\"b", u"c\"d", u"e\\f"}));
    // A bare pair of quotes still yields an argument, an empty one.
    EXPECT_EQ(splitCommandLine(u"x \"\" y"), (std::vector<std::u16string>{u"x", u"", u"y"}));
}

TEST(CommandLine, InvalidUtf8ArgumentBecomesEmptyAtItsPlace) {
    testing::HostFakes fakes;
    // The failed argument keeps its slot as an empty string, so the arguments after it keep their
    // positions.
    fakes.process.commandLine = platform::linuxdev::quoteCommandLine(
        {u"host", u"ok", platform::linuxdev::utf16FromBytes("bad\xFF"), u"last"});
    EXPECT_EQ(CollectCommandLineArguments(), (std::vector<std::string>{"ok", "", "last"}));
}

// Windows of this process, registered as a window system would; the edition's title must
// match exactly.
TEST(ActivateExistingWindow, OnlyTheExactTitleIsActivated) {
    struct Probe {
        std::u16string title;
        int shows = 0;
        int foreground = 0;
        platform::HWnd handle = 0;
    };
    // Each Probe lives on the heap because the hooks capture its raw pointer, and a vector of
    // plain Probes could move them as it grows.
    std::vector<std::unique_ptr<Probe>> probes;
    for (const char16_t* t :
         {u"TavrelLite Helper", u"tavrellite", u"TAVRELLITE", u"TavrelLit", u"TavrelLite"}) {
        auto p = std::make_unique<Probe>();
        p->title = t;
        platform::linuxdev::WindowHooks hooks;
        Probe* raw = p.get();
        hooks.title = [raw] { return raw->title; };
        hooks.isVisible = [] { return false; };
        // Only show calls with the restore command are counted.
        hooks.show = [raw](std::int32_t cmd) { raw->shows += cmd == platform::kSW_RESTORE; };
        hooks.bringToForeground = [raw] { ++raw->foreground; };
        p->handle = platform::linuxdev::registerTopLevelWindow(hooks);
        probes.push_back(std::move(p));
    }
    setCurrentHostEdition(&kLiteHost);
    for (const auto& p : probes) {
        // Zero means the match was activated and the search stops; one means go on to the next
        // window.
        const std::int32_t goOn = ActivateExistingWindow(p->handle, 0);
        const bool exact = p->title == u"TavrelLite";
        EXPECT_EQ(goOn, exact ? 0 : 1);
        EXPECT_EQ(p->shows, exact ? 1 : 0);
        EXPECT_EQ(p->foreground, exact ? 1 : 0);
    }
    setCurrentHostEdition(&kFullHost);
    // With the other edition current, the exact title no longer matches, so nothing is activated.
    EXPECT_EQ(ActivateExistingWindow(probes.back()->handle, 0), 1);  // the other edition's title
    setCurrentHostEdition(nullptr);
    // Unregisters each window so its handle cannot reach a later test in this process.
    for (const auto& p : probes) platform::linuxdev::unregisterTopLevelWindow(p->handle);
}

TEST(EditionTable, ValuesOfBothHosts) {
    EXPECT_EQ(std::u16string(kLiteHost.mutexName), u"TavrelLiteRunOnlyOneInstance");
    EXPECT_EQ(std::u16string(kFullHost.mutexName), u"TavrelRunOnlyOneInstance");
    EXPECT_STREQ(kLiteHost.windowTitleAnsi, "TavrelLite");
    EXPECT_STREQ(kFullHost.windowTitleAnsi, "3D Vantoria");
    EXPECT_TRUE(kLiteHost.setsDpiAwarenessByCall);
    EXPECT_FALSE(kFullHost.setsDpiAwarenessByCall);
    EXPECT_FALSE(kLiteHost.configuresWindowKit);
    EXPECT_TRUE(kFullHost.configuresWindowKit);
    EXPECT_EQ(std::u16string(kLiteHost.version) + u"/" + kLiteHost.buildNumber + u"/" +
                  kLiteHost.companyWord,
              u"1.4.0.14/14/ulvex");
    EXPECT_EQ(std::u16string(kFullHost.version) + u"/" + kFullHost.buildNumber + u"/" +
                  kFullHost.companyWord,
              u"1.4.0.13/13/pelm");
}

}  // namespace
}  // namespace tavrel::host
