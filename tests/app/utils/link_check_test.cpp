/*
 * Runs each listed link through both isOpenableLink and checkOpenableLink and expects them to
 * agree with the case's openable flag. Accepted links are https with a host, a steam store id, an
 * Epic store product slug, or a plorix StartFor link. Everything else is refused, including links
 * over the length limit and links containing control or direction characters.
 */
#include "utils/link_check.h"

#include <gtest/gtest.h>

#include <QString>

using namespace tavrel;

namespace {

struct LinkCase {
    const char* name;
    QString link;
    bool openable;
};

// Makes gtest name each case by its name field instead of dumping the struct's bytes.
void PrintTo(const LinkCase& c, std::ostream* os) { *os << c.name; }

class LinkCheck : public ::testing::TestWithParam<LinkCase> {};

TEST_P(LinkCheck, PassesOnlyTheKnownForms) {
    const LinkCase& c = GetParam();
    EXPECT_EQ(isOpenableLink(c.link), c.openable) << c.link.toStdString();
    // Both entry points must give the same verdict, so neither can accept a link the other
    // refuses.
    EXPECT_EQ(checkOpenableLink(c.link, QStringLiteral("LinkCheckTest")), c.openable);
}

// Builds an https link that is exactly total characters long. The head is 20 characters, so
// longHttps(2048) appends 2028 letters.
QString longHttps(qsizetype total) {
    const QString head = QStringLiteral("https://example.com/");
    return head + QString(total - head.size(), QLatin1Char('a'));
}

// The https scheme is matched without regard to case, but the steam scheme and the Epic slug must
// be lowercase. steam accepts only the store action with a bare numeric id, and plorix accepts
// only the action and game_id parameters. Lengths 2048 and 2049 mark the limit: 2048 characters
// passes and one more fails.
INSTANTIATE_TEST_SUITE_P(
    Cases, LinkCheck,
    ::testing::Values(
        LinkCase{"HttpsWithPath", QStringLiteral("https://example.com/guide?x=1#top"), true},
        LinkCase{"HttpsHostOnly", QStringLiteral("https://example.com"), true},
        LinkCase{"HttpsUpperScheme", QStringLiteral("HTTPS://example.com/a"), true},
        LinkCase{"SteamStore", QStringLiteral("steam://store/1091500"), true},
        LinkCase{"EpicStore", QStringLiteral("com.epicgames.launcher://store/product/fall-guys"),
                 true},
        LinkCase{"PlorixStore", QStringLiteral("plorix://action=StartFor&game_id=4711"), true},
        LinkCase{"LongestAllowed", longHttps(2048), true},
        LinkCase{"OneOverTheLimit", longHttps(2049), false}, LinkCase{"Empty", QString(), false},
        LinkCase{"Http", QStringLiteral("http://example.com/"), false},
        LinkCase{"HttpsWithoutHost", QStringLiteral("https:///c:/x.exe"), false},
        LinkCase{"HttpsNoSlashes", QStringLiteral("https:example.com"), false},
        LinkCase{"FileUrl", QStringLiteral("file:///c:/x"), false},
        LinkCase{"UncPath", QStringLiteral("\\\\host\\share"), false},
        LinkCase{"DrivePath", QStringLiteral("C:\\x.exe"), false},
        LinkCase{"Javascript", QStringLiteral("javascript:x"), false},
        LinkCase{"SteamRun", QStringLiteral("steam://run/1"), false},
        LinkCase{"SteamRunGameId", QStringLiteral("steam://rungameid/1"), false},
        LinkCase{"SteamStoreWithArgument", QStringLiteral("steam://store/12 -x"), false},
        LinkCase{"SteamStoreNoId", QStringLiteral("steam://store/"), false},
        LinkCase{"SteamStoreUpperScheme", QStringLiteral("STEAM://store/12"), false},
        LinkCase{"EpicUpperSlug", QStringLiteral("com.epicgames.launcher://store/product/Fall"),
                 false},
        LinkCase{"EpicSlugWithPath",
                 QStringLiteral("com.epicgames.launcher://store/product/a/../../x"), false},
        LinkCase{"PlorixExtraParameter", QStringLiteral("plorix://action=StartFor&game_id=1&x=2"),
                 false},
        LinkCase{"PlorixAutoLaunch",
                 QStringLiteral("plorix://action=StartFor&game_id=1&auto_launch=1"), false},
        LinkCase{"HttpsWithSpace", QStringLiteral("https://example.com/a b"), false},
        LinkCase{"HttpsWithNewline", QStringLiteral("https://example.com/\n-x"), false},
        LinkCase{"HttpsWithTab", QStringLiteral("https://example.com/\tx"), false},
        LinkCase{"HttpsWithNul",
                 QStringLiteral("https://example.com/") + QChar(0) + QStringLiteral("x"), false},
        LinkCase{"HttpsWithBidiControl",
                 QStringLiteral("https://example.com/") + QChar(0x202e) + QStringLiteral("exe.x"),
                 false},
        LinkCase{"MailTo", QStringLiteral("mailto:a@example.com"), false},
        LinkCase{"DataUrl", QStringLiteral("data:text/html,<b>x</b>"), false}));

}  // namespace
