/*
 * Checks how build texts for region, brand, product, server environment and theme are matched to
 * enums, and how Dimension takes them and logs them. Also checks what the F accessors derive from
 * the edition in effect: titles, paths, icons, logos, request models, legal page URLs, the
 * catalogue address, which games show and the fallback locales. Dimension is a process-wide
 * singleton. Each test sets the whole edition it needs through edition(), so the expected values
 * don't depend on which test ran before.
 */
#include "edition/dimension.h"

#include <gtest/gtest.h>

#include <QUrl>
#include <string>

#include "build_hosts.h"
#include "edition/backend_hosts.h"
#include "edition/flavors.h"
#include "support/log_capture.h"

using namespace tavrel;

namespace {

struct MatchCase {
    std::string text;
    Region expected;
};

// Matching is exact and case-sensitive with no trimming. Only "cn" and "fn" match; "Fn", "FN", "
// fn", "xx" and "" all give the default passed as the third argument.
TEST(EditionTextMatching, RegionTable) {
    const MatchCase cases[] = {
        {"cn", Region::cn}, {"fn", Region::fn}, {"", Region::cn},    {"Fn", Region::cn},
        {"FN", Region::cn}, {"xx", Region::cn}, {" fn", Region::cn},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(matchBuildText(kRegionNames, c.text, Region::cn), c.expected) << c.text;
    }
}

// The same rule holds for every table: "Ulvex", "tavrellite" and "Maruk" miss by letter case and
// give the default, while the exact spellings hit. An empty text also gives the default.
TEST(EditionTextMatching, EveryEnumFallsBackToItsDefault) {
    EXPECT_EQ(matchBuildText(kBrandNames, "Ulvex", Brand::pelm), Brand::pelm);
    EXPECT_EQ(matchBuildText(kBrandNames, "ulvex", Brand::pelm), Brand::ulvex);
    EXPECT_EQ(matchBuildText(kProductNames, "tavrellite", Product::tavrel), Product::tavrel);
    EXPECT_EQ(matchBuildText(kProductNames, "tavrelLite", Product::tavrel), Product::tavrelLite);
    EXPECT_EQ(matchBuildText(kServerEnvNames, "beta", ServerEnv::production), ServerEnv::beta);
    EXPECT_EQ(matchBuildText(kServerEnvNames, "", ServerEnv::production), ServerEnv::production);
    EXPECT_EQ(matchBuildText(kThemeColorNames, "maruk", ThemeColor::official), ThemeColor::maruk);
    EXPECT_EQ(matchBuildText(kThemeColorNames, "Maruk", ThemeColor::official),
              ThemeColor::official);
}

// Each test sets the edition it needs; Dimension is a process-wide singleton.
void edition(std::string_view region, std::string_view brand, std::string_view product,
             std::string_view env, std::string_view theme) {
    // The five texts go in the order region, brand, product, env, theme. The print test shows this
    // call writes exactly one DEBUG line.
    Dimension::getInstance().initDimension({region, brand, product, env, theme});
}

// All-empty texts select every default; the window title and the product name are then the same
// text.
TEST(Dimension, NoSettingsGiveTheFullPelmEdition) {
    edition("", "", "", "", "");
    const auto& d = Dimension::getInstance();
    EXPECT_EQ(d.product(), Product::tavrel);
    EXPECT_EQ(d.brand(), Brand::pelm);
    EXPECT_EQ(d.region(), Region::cn);
    EXPECT_EQ(d.serverEnv(), ServerEnv::production);
    EXPECT_EQ(d.themeColor(), ThemeColor::official);
    EXPECT_EQ(F::selfWindowTitle(), QStringLiteral("3D Vantoria"));
    EXPECT_EQ(F::productName(), QStringLiteral("3D Vantoria"));
}

// The one line initDimension and print write, with the values in effect (unknown build
// texts show as their defaults).
TEST(Dimension, PrintLineNamesTheEditionInEffect) {
    // Whatever order the arguments come in, the line always names brand, product, region, env,
    // then theme. In the third case "Ulvex" is unknown and shows as Brand.pelm, while beta and
    // maruk are taken.
    struct Case {
        std::string_view region, brand, product, env, theme;
        const char* line;
    };
    const Case cases[] = {
        {"fn", "ulvex", "tavrelLite", "production", "official",
         "Brand.ulvex, Product.tavrelLite, Region.fn, ServerEnv.production, themeColor: "
         "ThemeColor.official"},
        {"", "", "", "", "",
         "Brand.pelm, Product.tavrel, Region.cn, ServerEnv.production, themeColor: "
         "ThemeColor.official"},
        {"cn", "Ulvex", "tavrel", "beta", "maruk",
         "Brand.pelm, Product.tavrel, Region.cn, ServerEnv.beta, themeColor: ThemeColor.maruk"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        // A fresh capture per case keeps each case's count separate: one line from initDimension
        // plus one from print makes two.
        test::LogCapture log;
        edition(c.region, c.brand, c.product, c.env, c.theme);
        EXPECT_EQ(log.messages(QStringLiteral("DEBUG"), QStringLiteral("Dimension")),
                  QStringList{QString::fromLatin1(c.line)});
        Dimension::getInstance().print();
        EXPECT_EQ(log.messages(QStringLiteral("DEBUG"), QStringLiteral("Dimension")),
                  (QStringList{QString::fromLatin1(c.line), QString::fromLatin1(c.line)}));
        EXPECT_EQ(log.lines().size(), 2);  // nothing else is logged
    }
    // Restores the default edition, since the last case leaves beta and maruk in effect.
    edition("", "", "", "", "");
}

// Each enum's text is its type name, a dot and the value, the same spelling the print line uses.
TEST(Dimension, TextForms) {
    EXPECT_EQ(toText(Region::fn), QStringLiteral("Region.fn"));
    EXPECT_EQ(toText(ThemeColor::official), QStringLiteral("ThemeColor.official"));
    EXPECT_EQ(toText(Product::tavrelLite), QStringLiteral("Product.tavrelLite"));
    EXPECT_EQ(toText(ServerEnv::beta), QStringLiteral("ServerEnv.beta"));
    EXPECT_EQ(toText(Brand::ulvex), QStringLiteral("Brand.ulvex"));
}

// In this edition the product name differs from the window title. The brand sub-path is the brand
// text, and the legal URLs end in the ulvex non-cn pages.
TEST(Flavors, LiteEditionValues) {
    edition("fn", "ulvex", "tavrelLite", "production", "official");
    EXPECT_EQ(F::selfWindowTitle(), QStringLiteral("TavrelLite"));
    EXPECT_EQ(F::windowsDocSubPath(), QStringLiteral("TavrelLite"));
    EXPECT_EQ(F::windowsRoamingProductSubPath(), QStringLiteral("TavrelLite"));
    EXPECT_EQ(F::windowsRoamingBrandSubPath(), QStringLiteral("ulvex"));
    EXPECT_EQ(F::productName(), QStringLiteral("3D Kindrel LITE"));
    EXPECT_FALSE(F::canSelectPreferMode());
    EXPECT_FALSE(F::hasOtaIconInActionBar());
    EXPECT_FALSE(F::hasAgreementPrivacyPolicy());
    EXPECT_TRUE(F::copyModOnGameStart());
    EXPECT_FALSE(F::supportOtaForOtherModule());
    EXPECT_TRUE(F::showVideoSection());
    EXPECT_EQ(F::trayIconPath(), QStringLiteral("images/tavrel_lite_icon.ico"));
    EXPECT_EQ(F::logoAssetPath(), QStringLiteral("images/logo_lite.svg"));
    EXPECT_EQ(F::requestModel(), QStringLiteral("tavrel_3d_ulvex_lite"));
    EXPECT_TRUE(F::privacyUrl().endsWith(QStringLiteral("/pages/privacy-policy")));
    EXPECT_TRUE(F::userAgreementUrl().endsWith(QStringLiteral("/pages/terms-of-use")));
    EXPECT_TRUE(F::privacyUrl().startsWith(QStringLiteral("https://")));
}

struct ThemeCase {
    std::string_view product;
    std::string_view theme;
    const char* tray;
    const char* logo;
    const char* model;
    bool otherModules;
    bool video;
};

// Each row runs under both brands with the same expected values, which shows the brand changes
// none of these results. Maruk logos are PNG files; the others are SVG. Corvel turns off
// other-module OTA and the video section for both products.
TEST(Flavors, ThemeAndEditionTable) {
    const ThemeCase cases[] = {
        {"tavrelLite", "corvel", "images/tavrel_lite_icon_corvel.ico",
         "images/logo_lite_corvel.svg", "tavrel_3d_corvel_lite", false, false},
        {"tavrelLite", "maruk", "images/tavrel_lite_icon_maruk.ico", "images/logo_lite_maruk.png",
         "tavrel_3d_maruk_lite", false, true},
        {"tavrel", "official", "images/tavrel_icon.ico", "images/logo_full.svg",
         "tavrel_3d_pelm_full", true, true},
        {"tavrel", "corvel", "images/tavrel_icon_corvel.ico", "images/logo_full_corvel.svg",
         "tavrel_3d_corvel_full", false, false},
        {"tavrel", "maruk", "images/tavrel_icon_maruk.ico", "images/logo_full_maruk.png",
         "tavrel_3d_maruk_full", true, true},
    };
    for (const auto& c : cases) {
        for (auto brand : {"pelm", "ulvex"}) {
            edition("cn", brand, c.product, "production", c.theme);
            SCOPED_TRACE(std::string(c.product) + "/" + std::string(c.theme) + "/" + brand);
            EXPECT_EQ(F::trayIconPath(), QString::fromUtf8(c.tray));
            EXPECT_EQ(F::logoAssetPath(), QString::fromUtf8(c.logo));
            EXPECT_EQ(F::requestModel(), QString::fromUtf8(c.model));  // the brand plays no part
            EXPECT_EQ(F::supportOtaForOtherModule(), c.otherModules);
            EXPECT_EQ(F::showVideoSection(), c.video);
        }
    }
}

// Only the URL endings are compared. Ulvex adds a "-cn" suffix in cn, while pelm uses separate
// china and ww folders.
TEST(Flavors, LegalPagesByBrandAndRegion) {
    struct Case {
        const char* brand;
        const char* region;
        const char* privacy;
        const char* terms;
    };
    const Case cases[] = {
        {"ulvex", "cn", "/pages/privacy-policy-cn", "/pages/terms-of-use-cn"},
        {"ulvex", "fn", "/pages/privacy-policy", "/pages/terms-of-use"},
        {"pelm", "cn", "/3d_desktop_full_china/privacy.html", "/3d_desktop_full_china/EULA.html"},
        {"pelm", "fn", "/3d_desktop_full_ww/privacy.html", "/3d_desktop_full_ww/EULA.html"},
    };
    for (const auto& c : cases) {
        edition(c.region, c.brand, "tavrel", "production", "official");
        EXPECT_TRUE(F::privacyUrl().endsWith(QString::fromLatin1(c.privacy)))
            << F::privacyUrl().toStdString();
        EXPECT_TRUE(F::userAgreementUrl().endsWith(QString::fromLatin1(c.terms)));
    }
    // The two brands use different hosts.
    edition("cn", "ulvex", "tavrel", "production", "official");
    const QString maker = F::privacyUrl();
    edition("cn", "pelm", "tavrel", "production", "official");
    EXPECT_NE(QUrl(maker).host(), QUrl(F::privacyUrl()).host());
}

// The file name is 40 characters once chopped(5) removes ".json". Beta stays in the release folder
// but its URL differs from production. The test env uses the test folder with production's file
// name. The region picks the host: cn the CN catalogue host, fn the mirror. The file name is the
// same across regions but changes with the brand.
TEST(Flavors, DefaultCatalogueAddress) {
    edition("cn", "pelm", "tavrel", "production", "official");
    const QString prodA = F::defaultModJsonUrl();
    EXPECT_TRUE(prodA.startsWith(QStringLiteral("https://")));
    EXPECT_TRUE(prodA.contains(QStringLiteral("/kavrenset/release/")));
    EXPECT_TRUE(prodA.endsWith(QStringLiteral(".json")));
    const QString name = prodA.section(u'/', -1).chopped(5);
    EXPECT_EQ(name.size(), 40);

    edition("cn", "pelm", "tavrel", "beta", "official");
    const QString betaB = F::defaultModJsonUrl();
    EXPECT_TRUE(betaB.contains(QStringLiteral("/kavrenset/release/")));
    EXPECT_NE(betaB, prodA);

    edition("cn", "pelm", "tavrel", "test", "official");
    const QString testA = F::defaultModJsonUrl();
    EXPECT_TRUE(testA.contains(QStringLiteral("/kavrenset/test/")));
    EXPECT_EQ(testA.section(u'/', -1), prodA.section(u'/', -1));  // same file name A

    // The host by region: the CN storage host or the mirror (each the local stand-in when
    // its setting is left empty).
    EXPECT_EQ(QUrl(prodA).authority(), backendHost(TAVREL_CN_CATALOGUE_HOST));
    edition("fn", "pelm", "tavrel", "production", "official");
    EXPECT_EQ(QUrl(F::defaultModJsonUrl()).authority(), backendHost(TAVREL_MIRROR_CATALOGUE_HOST));
    EXPECT_EQ(F::defaultModJsonUrl().section(u'/', -1), prodA.section(u'/', -1));

    edition("cn", "ulvex", "tavrel", "production", "official");
    EXPECT_NE(F::defaultModJsonUrl().section(u'/', -1), prodA.section(u'/', -1));
}

// Each row is checked under the lite edition and the full edition in turn. For mod3D the two
// disagree on every row: lite shows steam with no tag or tag 0 and plorix with tag 1, while full
// shows the opposite. origin3D shows in both editions, and unknown/epic shows only in lite.
TEST(Flavors, SupportGameShowTable) {
    struct Case {
        GameType type;
        GamePlatformType platform;
        std::optional<int> tag;
        bool lite;
        bool full;
    };
    const Case cases[] = {
        {GameType::origin3D, GamePlatformType::steam, std::nullopt, true, true},
        {GameType::origin3D, GamePlatformType::plorix, 1, true, true},
        {GameType::mod3D, GamePlatformType::steam, std::nullopt, true, false},
        {GameType::mod3D, GamePlatformType::steam, 0, true, false},
        {GameType::mod3D, GamePlatformType::steam, 1, false, true},
        {GameType::mod3D, GamePlatformType::plorix, 1, true, false},
        {GameType::mod3D, GamePlatformType::plorix, std::nullopt, false, true},
        {GameType::unknown, GamePlatformType::epic, 2, true, false},
    };
    for (const auto& c : cases) {
        edition("fn", "ulvex", "tavrelLite", "production", "official");
        EXPECT_EQ(F::supportGameShow(c.type, c.platform, c.tag), c.lite);
        edition("cn", "pelm", "tavrel", "production", "official");
        EXPECT_EQ(F::supportGameShow(c.type, c.platform, c.tag), c.full);
    }
}

// Seven entries; four are checked, each mapping a bare language to a locale with a region.
TEST(Flavors, FallbackLocales) {
    const auto table = F::forceFallbackLocale();
    ASSERT_EQ(table.size(), 7u);
    EXPECT_EQ(table.at(QStringLiteral("en")).toString(), QStringLiteral("en_US"));
    EXPECT_EQ(table.at(QStringLiteral("zh")).toString(), QStringLiteral("zh_CN"));
    EXPECT_EQ(table.at(QStringLiteral("ko")).toString(), QStringLiteral("ko_KR"));
    EXPECT_EQ(table.at(QStringLiteral("es")).toString(), QStringLiteral("es_ES"));
}

}  // namespace
