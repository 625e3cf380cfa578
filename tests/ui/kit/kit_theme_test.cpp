// Brand colours, recoloured pictures, text styles and the picture operations.
#include <gtest/gtest.h>

#include <QFontInfo>
#include <QPainter>

#include "kit_fixture.h"
#include "support/seam_guard.h"
#include "ui/theme/brand_theme.h"
#include "ui/theme/font.h"
#include "ui/theme/image_ops.h"
#include "ui/widget/mouse_state.h"
#include "ui/widget/svg_icon.h"

namespace tavrel::test {
namespace {

// Each row gives a state, an input colour and a step. The rows expect normal to return the colour
// unchanged. Hover moves every channel, alpha included, a step's share of the way to 255, and tap
// moves it twice that share. Worked: hover on 0xFF1A7AFF at 0.1 takes red 0x1A (26) to 26 + 0.1 ×
// 229 = 48.9, kept as 48 (0x30). Tap gives 26 + 0.2 × 229 = 71.8, kept as 71 (0x47).
TEST(HoverColour, FollowsTheRuleForEveryState) {
    struct Row {
        MouseState state;
        QRgb in;
        double step;
        QRgb out;
    } rows[] = {
        {MouseState::normal, 0x12345678, 0.1, 0x12345678},
        {MouseState::normal, 0x00FFFFFF, 0.5, 0x00FFFFFF},
        {MouseState::hover, 0xFF1A7AFF, 0.1, 0xFF3087FF},
        {MouseState::tap, 0xFF1A7AFF, 0.1, 0xFF4794FF},
        {MouseState::hover, 0x00FFFFFF, 0.1, 0x19FFFFFF},
        {MouseState::tap, 0x00FFFFFF, 0.1, 0x33FFFFFF},
        {MouseState::hover, 0x99FFFFFF, 0.5, 0xCCFFFFFF},
        {MouseState::tap, 0x99FFFFFF, 0.5, 0xFFFFFFFF},
    };
    for (const auto& r : rows) {
        EXPECT_EQ(MouseStateColorExt::getColor(r.state, r.in, r.step), r.out)
            << toString(r.state).toStdString() << " " << std::hex << r.in;
    }
    // An integer step of 1: alpha is capped, the colour channels keep their low 8 bits.
    EXPECT_EQ(MouseStateColorExt::getColor(MouseState::hover, 0x99FFFFFF, 1), 0xFFFFFFFFu);
    // Tap at step 1 on an alpha of 0x99 gives 153 + 2 × 102 = 357, which the cap holds at 0xFF.
    EXPECT_EQ(MouseStateColorExt::getColor(MouseState::tap, 0x99FFFFFF, 1), 0xFFFFFFFFu);
    // On black, tap at step 1 makes each colour channel 0 + 2 × 255 = 510, whose low 8 bits are
    // 0xFE, while alpha stays at 0xFF.
    EXPECT_EQ(MouseStateColorExt::getColor(MouseState::tap, 0xFF000000u, 1), 0xFFFEFEFEu);
    // toString joins the enum's type and value with a dot, and the failure messages in the loop
    // above print that form.
    EXPECT_EQ(toString(MouseState::tap), QStringLiteral("MouseState.tap"));
}

// Rows pair a theme index with its primary, primary variant and on-primary colours and with the
// current theme's hex texts. Index 7 is expected to give the same values as index 2.
TEST(BrandThemes, ColoursAndHexPerThemeIndex) {
    struct Row {
        int index;
        QRgb primary, variant, onPrimary;
        const char *primaryHex, *onPrimaryHex;
    } rows[] = {
        {0, 0xFF1A7AFF, 0xFF006AFF, 0xFFFFFFFF, "1A7AFF", "FFFFFF"},
        {1, 0xFFFFD595, 0xFFE5B86E, 0xFF000000, "FFD595", "000000"},
        {2, 0xFF00FF71, 0xFF00D95F, 0xFF000000, "00FF71", "000000"},
        {7, 0xFF00FF71, 0xFF00D95F, 0xFF000000, "00FF71", "000000"},
    };
    for (const auto& r : rows) {
        ThemeScope theme(r.index);
        EXPECT_EQ(XColors::primary(), r.primary) << r.index;
        EXPECT_EQ(XColors::primaryVariant(), r.variant) << r.index;
        EXPECT_EQ(XColors::onPrimary(), r.onPrimary) << r.index;
        // The hex texts are six upper-case digits with no alpha and no leading '#'.
        const auto& t = BrandThemeManager::getInstance().currentTheme();
        EXPECT_EQ(t.primaryHex(), QLatin1String(r.primaryHex)) << r.index;
        EXPECT_EQ(t.onPrimaryHex(), QLatin1String(r.onPrimaryHex)) << r.index;
    }
}

// One blue and white are spelled several ways so the rows can show which spellings recolouring
// matches. The expected texts replace the all-upper and all-lower blue, the word white, and
// six-digit white in either case. They keep the mixed-case blue and the three-digit #fff.
const QByteArray kSvg =
    "<svg fill=\"white\"><rect fill=\"#1A7AFF\"/><rect fill=\"#1a7aff\"/><rect fill=\"#1a7aFF\"/>"
    "<path stroke=\"white\" fill=\"#FFFFFF\"/><path fill=\"#ffffff\"/><path fill=\"#fff\"/></svg>";

// Theme 0 expects the text back unchanged. The other themes put their primary where the blue was
// and their on-primary where white was.
TEST(BrandSvgRecolouring, ExactFormsOnlyPerTheme) {
    struct Row {
        int theme;
        QByteArray expected;
    } rows[] = {
        {0, kSvg},
        {1,
         "<svg fill=\"#000000\"><rect fill=\"#FFD595\"/><rect fill=\"#FFD595\"/><rect "
         "fill=\"#1a7aFF\"/><path stroke=\"#000000\" fill=\"#000000\"/><path "
         "fill=\"#000000\"/><path fill=\"#fff\"/></svg>"},
        {2,
         "<svg fill=\"#000000\"><rect fill=\"#00FF71\"/><rect fill=\"#00FF71\"/><rect "
         "fill=\"#1a7aFF\"/><path stroke=\"#000000\" fill=\"#000000\"/><path "
         "fill=\"#000000\"/><path fill=\"#fff\"/></svg>"},
    };
    for (const auto& r : rows) {
        ThemeScope theme(r.theme);
        // Counts loader calls, which show whether the second themedSvg call was served from the
        // cache or read again.
        int reads = 0;
        test::SeamGuard loaderSeam(&BrandSvg::setLoaderForTesting,
                                   [&](const QString& path) -> std::optional<QByteArray> {
                                       ++reads;
                                       if (path == QLatin1String("images/a.svg")) return kSvg;
                                       return std::nullopt;
                                   });
        auto first = BrandSvg::themedSvg(QStringLiteral("images/a.svg"));
        ASSERT_TRUE(first) << r.theme;
        EXPECT_EQ(*first, r.expected) << r.theme;
        auto second = BrandSvg::themedSvg(QStringLiteral("images/a.svg"));
        ASSERT_TRUE(second);
        EXPECT_EQ(*second, r.expected);
        // The official text is never cached; the others are read once per path.
        EXPECT_EQ(reads, r.theme == 0 ? 2 : 1) << r.theme;
        // Theme 0 leaves the cache empty, while the others hold exactly the one path that was
        // read.
        EXPECT_EQ(BrandSvg::cacheSizeForTesting(), r.theme == 0 ? 0 : 1) << r.theme;
        // An asset that cannot be read is nothing, not an empty text in the cache.
        EXPECT_FALSE(BrandSvg::themedSvg(QStringLiteral("images/missing.svg")));
        // The size is unchanged after the missing path, so a failed read adds no entry.
        EXPECT_EQ(BrandSvg::cacheSizeForTesting(), r.theme == 0 ? 0 : 1);
    }
}

TEST(BrandSvgRecolouring, AnotherThemeEmptiesTheCache) {
    int reads = 0;
    // This loader answers every path with the same text and counts each call.
    test::SeamGuard loaderSeam(&BrandSvg::setLoaderForTesting,
                               [&](const QString&) -> std::optional<QByteArray> {
                                   ++reads;
                                   return kSvg;
                               });
    {
        ThemeScope corvel(1);
        (void)BrandSvg::themedSvg(QStringLiteral("images/a.svg"));
        // The theme is switched inside the scope without a new ThemeScope, so only the switch
        // itself can explain the fresh read.
        BrandThemeManager::getInstance().setCurrentThemeByIndex(2);
        auto maruk = BrandSvg::themedSvg(QStringLiteral("images/a.svg"));
        ASSERT_TRUE(maruk);
        EXPECT_TRUE(maruk->contains("#00FF71"));
        EXPECT_FALSE(maruk->contains("#FFD595"));
        // There is one read per theme. The second call would have needed no read had the theme 1
        // entry survived the switch.
        EXPECT_EQ(reads, 2);
    }
}

// A picture element paints the recoloured brand colour; unreadable or broken assets leave
// the empty box.
TEST(BrandSvgPicture, PaintsTheThemeColourAndEmptyBoxOnBadInput) {
    // An 18-unit blue square with a white 6-unit square in its middle, so an edge pixel and a
    // centre pixel tell the two fills apart after recolouring.
    const QByteArray check =
        "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"18\" height=\"18\">"
        "<rect width=\"18\" height=\"18\" fill=\"#1A7AFF\"/>"
        "<rect x=\"6\" y=\"6\" width=\"6\" height=\"6\" fill=\"#FFFFFF\"/></svg>";
    test::SeamGuard loaderSeam(&BrandSvg::setLoaderForTesting,
                               [&](const QString& path) -> std::optional<QByteArray> {
                                   if (path == QLatin1String("images/ic_check.svg")) return check;
                                   if (path == QLatin1String("images/broken.svg"))
                                       return QByteArray("<svg><rect");
                                   return std::nullopt;
                               });
    struct Row {
        int theme;
        QRgb edge, middle;
    } rows[] = {
        {0, 0xFF1A7AFF, 0xFFFFFFFF}, {1, 0xFFFFD595, 0xFF000000}, {2, 0xFF00FF71, 0xFF000000}};
    for (const auto& r : rows) {
        ThemeScope theme(r.theme);
        // With the second argument at 2.0, the 18-unit asset becomes the 36 px icon checked below.
        KitWindow w(QSize(100, 100), 2.0);
        auto* icon = w.add(
            static_cast<SvgIcon*>(BrandSvg::asset(QStringLiteral("images/ic_check.svg"), 18)));
        EXPECT_EQ(icon->size(), QSize(36, 36));
        const QImage shot = w.shot();
        const QPoint origin = icon->mapTo(w.window.get(), QPoint(0, 0));
        // (3, 3) lies in the outer square, whose blue becomes the theme's primary. (18, 18) is the
        // icon's centre, inside the inner square spanning 12 to 24 px, whose white becomes the
        // on-primary colour.
        EXPECT_EQ(shot.pixel(origin + QPoint(3, 3)), r.edge) << r.theme;
        EXPECT_EQ(shot.pixel(origin + QPoint(18, 18)), r.middle) << r.theme;
    }
    // One asset is truncated SVG text, and for the other the loader returns nothing. Both must
    // leave an icon with no picture.
    for (const char* bad : {"images/broken.svg", "images/unreadable.svg"}) {
        // The background is black at factor 1, so a 40-unit box is 40 px. A black centre pixel
        // then shows the icon painted nothing over it.
        KitWindow w(QSize(100, 100), 1.0, false, Qt::black);
        auto* icon =
            w.add(new SvgIcon(QString::fromLatin1(bad), QSizeF(40, 40), SvgIcon::Colouring::brand));
        EXPECT_FALSE(icon->hasPicture()) << bad;
        EXPECT_EQ(icon->size(), QSize(40, 40)) << bad;
        const QImage shot = w.shot();
        const QPoint c = icon->mapTo(w.window.get(), QPoint(20, 20));
        EXPECT_EQ(shot.pixel(c), 0xFF000000u) << bad;
    }
}

// Each style is checked for size, weight, colour and family, and every listed style is expected in
// the NotoSansSC-Regular family.
TEST(TextStyles, SizesWeightsAndColours) {
    struct Row {
        const char* name;
        TextStyle style;
        double size;
        int weight;
        QRgb color;
    } rows[] = {
        {"t", XFonts::t(22, 0xFF123456), 22, 600, 0xFF123456},
        {"t18", XFonts::t18(0xFF00FF00), 18, 400, 0xFF00FF00},
        {"t20", XFonts::t20(0xFF00FF00), 20, 400, 0xFF00FF00},
        {"t24", XFonts::t24(500), 24, 500, 0xFFFFFFFF},
        {"t28", XFonts::t28(), 28, 600, 0xFFFFFFFF},
        {"t30", XFonts::t30(), 30, 700, 0xFFFFFFFF},
        {"t40", XFonts::t40(), 40, 700, 0xFFFFFFFF},
        {"fontPriorityTitle", XTheme::fontPriorityTitle(), 24, 600, 0xFFFFFFFF},
        {"fontSubTitle", XTheme::fontSubTitle(), 24, 500, 0xFFFFFFFF},
        {"fontInfo", XTheme::fontInfo(), 24, 400, 0x99FFFFFF},
        {"fontSubInfo", XTheme::fontSubInfo(), 20, 400, 0x99FFFFFF},
        {"fontSubPriorityInfo", XTheme::fontSubPriorityInfo(), 20, 600, 0x99FFFFFF},
        {"fontMinorInfo", XTheme::fontMinorInfo(), 18, 400, 0x99FFFFFF},
    };
    for (const auto& r : rows) {
        EXPECT_EQ(r.style.size, r.size) << r.name;
        // A style without a weight reads as -1 here, which matches no row, so each listed style
        // must carry its weight.
        EXPECT_EQ(r.style.weight.value_or(-1), r.weight) << r.name;
        EXPECT_EQ(r.style.color, r.color) << r.name;
        EXPECT_EQ(r.style.family, QStringLiteral("NotoSansSC-Regular")) << r.name;
    }
    // t14 sets no weight at all.
    EXPECT_FALSE(XFonts::t14().weight.has_value());
    EXPECT_EQ(XFonts::tBarlowCondensedBold(40).family, QStringLiteral("BarlowCondensed-Bold"));
    // Underlining, when switched on, takes the text's own colour.
    EXPECT_EQ(XFonts::t18(0xFF112233).decorationColor.value_or(0), 0xFF112233u);
    EXPECT_EQ(XFonts::t20(0xFF112233).withColor(0xFF445566).decorationColor.value_or(0),
              0xFF445566u);
    // t24 carries no decoration colour, unlike t18 and t20.
    EXPECT_FALSE(XFonts::t24(400).decorationColor.has_value());
    // 24 units at 0.6 are 14.4 px: the fraction is kept.
    const QFont f = XTheme::fontInfo().fontAt(0.6, 96);
    // pointSizeF is in points; multiplying by 96 / 72 turns it back into pixels at the 96 dpi
    // passed to fontAt.
    EXPECT_NEAR(f.pointSizeF() * 96 / 72, 14.4, 1e-9);
    EXPECT_EQ(f.weight(), QFont::Normal);
    // A fractional size passes through the scaler unchanged.
    EXPECT_EQ(XFontTextScaler::scale(17.5), 17.5);
}

TEST(PictureOps, SourceInTintAndLuminanceGrey) {
    QImage image(2, 1, QImage::Format_ARGB32);
    image.setPixel(0, 0, qRgba(10, 200, 30, 255));
    image.setPixel(1, 0, qRgba(0, 0, 0, 0));
    // Source-in tinting keeps each pixel's alpha and replaces its colour. The opaque green pixel
    // becomes the opaque tint 0xFFFFD595, and the transparent one stays transparent.
    const QImage tinted =
        tintSourceIn(image, QColor(0xFF, 0xD5, 0x95)).convertToFormat(QImage::Format_ARGB32);
    EXPECT_EQ(tinted.pixel(0, 0), 0xFFFFD595u);
    EXPECT_EQ(qAlpha(tinted.pixel(1, 0)), 0);
    QImage half(1, 1, QImage::Format_ARGB32);
    half.setPixel(0, 0, qRgba(0, 0, 0, 128));
    // A half-transparent pixel keeps its alpha of 128 after the tint.
    EXPECT_EQ(
        qAlpha(tintSourceIn(half, Qt::white).convertToFormat(QImage::Format_ARGB32).pixel(0, 0)),
        128);

    QImage colours(3, 1, QImage::Format_ARGB32);
    colours.setPixel(0, 0, qRgba(0, 255, 0, 255));
    colours.setPixel(1, 0, qRgba(255, 0, 0, 100));
    colours.setPixel(2, 0, qRgba(0, 0, 255, 255));
    // The expected greys follow the Rec. 709 luma weights: 0.7152 × 255 ≈ 182 for green, 0.2126 ×
    // 255 ≈ 54 for red and 0.0722 × 255 ≈ 18 for blue. Alpha carries over, so 100 stays 100.
    const QImage g = greyscaleLuminance(colours);
    EXPECT_EQ(g.pixel(0, 0), qRgba(182, 182, 182, 255));
    EXPECT_EQ(g.pixel(1, 0), qRgba(54, 54, 54, 100));
    EXPECT_EQ(g.pixel(2, 0), qRgba(18, 18, 18, 255));
}

}  // namespace
}  // namespace tavrel::test
