/*
 * Builds the app's text styles and turns them into QFonts. Each XFonts style starts from base with
 * the Noto family name; t18 and t20 also carry a decoration colour equal to the text colour, and
 * tBarlowCondensedBold swaps in the condensed family. XTheme styles choose an XFonts style and
 * default the colour. The with* methods return modified copies, and fontAt converts design units
 * into a point size.
 */
#include "ui/theme/font.h"

#include "ui/widget/units.h"

namespace tavrel {

const QString XFonts::family = QStringLiteral("NotoSansSC-Regular");
const QString XFonts::barlowFamily = QStringLiteral("BarlowCondensed-Bold");

TextStyle TextStyle::withColor(QRgb c) const {
    TextStyle s = *this;
    s.color = c;
    // Only a decoration colour that is already set follows the new colour, so underlines in t18
    // and t20 keep matching the text.
    if (s.decorationColor) s.decorationColor = c;
    return s;
}
TextStyle TextStyle::withWeight(int w) const {
    TextStyle s = *this;
    s.weight = w;
    return s;
}
TextStyle TextStyle::withSize(double units) const {
    TextStyle s = *this;
    s.size = units;
    return s;
}
TextStyle TextStyle::withUnderline(bool on) const {
    TextStyle s = *this;
    s.underline = on;
    return s;
}

QFont TextStyle::font(const Units& units) const { return fontAt(units.factor(), units.dpi()); }

QFont TextStyle::fontAt(double factor, double dpi) const {
    QFont f(family);
    // For example, size 24 at factor 0.6 gives 14.4 px, which is 10.8 pt at 96 dpi. A dpi of zero
    // or less counts as 96, and the size never drops below 0.5 pt.
    const double px = XFontTextScaler::scale(size) * factor;
    f.setPointSizeF(std::max(0.5, px * 72.0 / (dpi > 0 ? dpi : 96.0)));
    // With no weight set, the font uses 400 (regular).
    f.setWeight(QFont::Weight(weight.value_or(400)));
    f.setUnderline(underline);
    f.setHintingPreference(QFont::PreferNoHinting);
    return f;
}

namespace {
TextStyle base(double size, std::optional<int> weight, QRgb color) {
    TextStyle s;
    s.family = XFonts::family;
    s.size = size;
    s.weight = weight;
    s.color = color;
    return s;
}
TextStyle decorated(TextStyle s) {
    s.decorationColor = s.color;
    s.decorationThickness = 1.0;
    return s;
}
}  // namespace

TextStyle XFonts::t(double size, QRgb color) { return base(size, 600, color); }
TextStyle XFonts::t14() { return base(14, std::nullopt, 0xFFFFFFFF); }
TextStyle XFonts::t18(QRgb color) { return decorated(base(18, 400, color)); }
TextStyle XFonts::t20(QRgb color, int weight) { return decorated(base(20, weight, color)); }
TextStyle XFonts::t24(int weight, QRgb color) { return base(24, weight, color); }
TextStyle XFonts::t28() { return base(28, 600, 0xFFFFFFFF); }
TextStyle XFonts::t30(std::optional<QRgb> color, std::optional<int> weight) {
    // A missing colour becomes white and a missing weight becomes 700.
    return base(30, weight.value_or(700), color.value_or(0xFFFFFFFF));
}
TextStyle XFonts::t40() { return base(40, 700, 0xFFFFFFFF); }
TextStyle XFonts::tBarlowCondensedBold(double size, QRgb color) {
    TextStyle s = base(size, 700, color);
    s.family = barlowFamily;
    return s;
}

TextStyle XTheme::fontPriorityTitle(std::optional<QRgb> c) {
    return XFonts::t24(600, c.value_or(0xFFFFFFFF));
}
TextStyle XTheme::fontSubTitle(std::optional<QRgb> c) {
    return XFonts::t24(500, c.value_or(0xFFFFFFFF));
}
// kWhite60 is white with alpha 0x99.
TextStyle XTheme::fontInfo(std::optional<QRgb> c) { return XFonts::t24(400, c.value_or(kWhite60)); }
TextStyle XTheme::fontSubInfo(std::optional<QRgb> c) {
    return XFonts::t20(c.value_or(kWhite60), 400);
}
TextStyle XTheme::fontSubPriorityInfo(std::optional<QRgb> c) {
    return XFonts::t20(c.value_or(kWhite60), 600);
}
TextStyle XTheme::fontMinorInfo(std::optional<QRgb> c) { return XFonts::t18(c.value_or(kWhite60)); }

}  // namespace tavrel
