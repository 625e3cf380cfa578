/*
 * Checks the path rules mod placement relies on. containRelative splits a relative text into
 * segments or refuses it with a reason. containModRelativePath first drops the leading segment of
 * a mod-relative path. isSingleSafeName judges one name on its own. A repository peer's
 * _getModPath joins an install path with that remainder. Each table row pairs an input with the
 * segments or path expected, and nullopt stands for a refusal.
 */
#include "manager/mod/mod_paths.h"

#include <gtest/gtest.h>

#include "mod_files_fixture.h"

using namespace tavrel;
using namespace tavrel::test;

namespace {

TEST(ModPaths, OutsideRelativePathsBecomeSegmentsOrAreRefused) {
    struct Case {
        const char* text;
        std::optional<QStringList> segments;  // none: refused
    };
    // Refused are forms that could leave the folder or that Windows reads specially: roots, drive
    // and UNC prefixes, stream colons, dot and empty segments, segments ending in a dot or space,
    // device names (with or without an extension, and with superscript digits), short "~digits"
    // names and reserved characters. COM10, "long~1name.txt" and "a~b.txt" are ordinary names and
    // pass.
    const Case cases[] = {
        {"a", QStringList{QStringLiteral("a")}},
        {"bin/x64/dxgi.dll",
         QStringList{QStringLiteral("bin"), QStringLiteral("x64"), QStringLiteral("dxgi.dll")}},
        {"bin\\x64\\dxgi.dll",
         QStringList{QStringLiteral("bin"), QStringLiteral("x64"), QStringLiteral("dxgi.dll")}},
        {"..a/b..c", QStringList{QStringLiteral("..a"), QStringLiteral("b..c")}},
        {"", std::nullopt},
        {"/abs", std::nullopt},
        {"\\abs", std::nullopt},
        {"C:/x", std::nullopt},
        {"C:x", std::nullopt},
        {"\\\\server\\share\\x", std::nullopt},
        {"\\\\?\\C:\\x", std::nullopt},
        {"//./pipe/x", std::nullopt},
        {"dxgi.dll:ads", std::nullopt},
        {"./a", std::nullopt},
        {"a/./b", std::nullopt},
        {"../evil.dll", std::nullopt},
        {"a/../../b", std::nullopt},
        {"a/..", std::nullopt},
        {"a//b", std::nullopt},
        {"a/", std::nullopt},
        {"x./y", std::nullopt},
        {"x /y", std::nullopt},
        {"CON", std::nullopt},
        {"con", std::nullopt},
        {"nul.txt", std::nullopt},
        {"aux.dll", std::nullopt},
        {"COM1", std::nullopt},
        {"a/LPT1.log", std::nullopt},
        {"COM0", std::nullopt},
        {"lpt0.txt", std::nullopt},
        {"COM\u00b9", std::nullopt},
        {"lpt\u00b2.dll", std::nullopt},
        {"com\u00b3 .x", std::nullopt},
        {"COM10", QStringList{QStringLiteral("COM10")}},
        {"PROGRA~1/x", std::nullopt},
        {"a/SETUP~12.EXE", std::nullopt},
        {"long~1name.txt", QStringList{QStringLiteral("long~1name.txt")}},
        {"a~b.txt", QStringList{QStringLiteral("a~b.txt")}},
        {"a<b", std::nullopt},
        {"a>b", std::nullopt},
        {"a\"b", std::nullopt},
        {"a|b", std::nullopt},
        {"a?b", std::nullopt},
        {"a*b", std::nullopt},
        {"a\x01"
         "b",
         std::nullopt},
        {"a\tb", std::nullopt},
    };
    for (const auto& c : cases) {
        const auto r = containRelative(QString::fromUtf8(c.text));
        EXPECT_EQ(r.segments, c.segments) << "[" << c.text << "] " << r.reason.toStdString();
        if (!c.segments) {
            // A refusal must carry a reason, since the message printed above and the logs show it.
            EXPECT_FALSE(r.reason.isEmpty()) << c.text;
        }
    }
    // With the second argument true, an empty text is accepted as the empty segment list, where
    // the plain call in the table refuses it.
    EXPECT_EQ(containRelative(QString(), true).segments, QStringList{});
}

TEST(ModPaths, ModRelativePathLosesItsFirstSegment) {
    struct Case {
        const char* rel;
        std::optional<QStringList> segments;
    };
    // The first segment is dropped before the rest is checked: "SomeGame" and "SomeGame/" leave no
    // segments, "/bin" drops its empty first segment, and the remainder must still pass the same
    // rules as containRelative.
    const Case cases[] = {
        {"SomeGame", QStringList{}},
        {"SomeGame/bin/x64", QStringList{QStringLiteral("bin"), QStringLiteral("x64")}},
        {"/bin", QStringList{QStringLiteral("bin")}},
        {"SomeGame/", QStringList{}},
        {"SomeGame//x", std::nullopt},
        {"SomeGame/../x", std::nullopt},
        {"SomeGame/C:/x", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(containModRelativePath(QString::fromUtf8(c.rel)).segments, c.segments) << c.rel;
    EXPECT_TRUE(isSingleSafeName(QStringLiteral("1245620")));
    // A single safe name must be non-empty, hold no separator or colon, be neither a dot segment
    // nor a device name, and not end in a dot.
    for (const char* bad : {"", "a/b", "a\\b", "..", "CON", "x:y", "a."})
        EXPECT_FALSE(isSingleSafeName(QString::fromUtf8(bad))) << bad;
}

// The mod path the results and logs name, from the pair alone.
class ModPathOfPair : public ModFilesFixture {};

TEST_F(ModPathOfPair, FollowsTheFirstSegmentRule) {
    struct Case {
        std::optional<QString> install, rel;
        QString expected;
    };
    const QString i = QStringLiteral("D:\\Games\\G");
    // The install path is joined with '/' and the segments left after the first:
    // "SomeGame/bin/x64" on "D:\Games\G" gives "D:\Games\G/bin/x64". A missing or empty install
    // path or mod path gives an empty string.
    const Case cases[] = {
        {i, QStringLiteral("SomeGame"), i},
        {i, QStringLiteral("SomeGame/bin/x64"), i + QStringLiteral("/bin/x64")},
        {i, QStringLiteral("/bin"), i + QStringLiteral("/bin")},
        {QString(), QStringLiteral("SomeGame/bin"), QString()},
        {std::nullopt, QStringLiteral("SomeGame/bin"), QString()},
        {i, QString(), QString()},
        {i, std::nullopt, QString()},
    };
    for (const auto& c : cases) {
        // Each case builds a fresh record and app pair, since _getModPath reads only these two.
        auto r = std::make_shared<TavrelGameDao>();
        r->modRelativePath = c.rel;
        auto a = std::make_shared<LocalApp>();
        a->installPath = c.install;
        EXPECT_EQ(peerOf(repo())._getModPath({r, a}), c.expected)
            << c.rel.value_or(QStringLiteral("(none)")).toStdString();
    }
}

}  // namespace
