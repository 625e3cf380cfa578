#pragma once

#include <QColor>
#include <QFont>
#include <QRgb>
#include <QString>
#include <optional>

namespace tavrel {

class Units;

// A text style in design units. It becomes a QFont through a root's units, so a size of
// 24 units is 14.4 px at a factor of 0.6 (fractional sizes are kept).
struct TextStyle {
    QString family;
    double size = 24;           // units
    std::optional<int> weight;  // 100..900; none: inherited (regular)
    QRgb color = 0xFFFFFFFF;
    // A caller that switches underlining on gets it in this colour (t18, t20).
    std::optional<QRgb> decorationColor;
    double decorationThickness = 1.0;
    bool underline = false;

    TextStyle withColor(QRgb c) const;
    TextStyle withWeight(int w) const;
    TextStyle withSize(double units) const;
    TextStyle withUnderline(bool on = true) const;

    QFont font(const Units& units) const;
    // The font at a given pixels-per-unit factor and logical DPI.
    QFont fontAt(double factor, double dpi = 96.0) const;
    QColor qcolor() const { return QColor::fromRgba(color); }

    friend bool operator==(const TextStyle&, const TextStyle&) = default;
};

// The app's text styles.
struct XFonts {
    static const QString family;        // "NotoSansSC-Regular"
    static const QString barlowFamily;  // "BarlowCondensed-Bold"

    static TextStyle t(double size, QRgb color);
    static TextStyle t14();
    static TextStyle t18(QRgb color);
    static TextStyle t20(QRgb color, int weight = 400);
    static TextStyle t24(int weight, QRgb color = 0xFFFFFFFF);
    static TextStyle t28();
    static TextStyle t30(std::optional<QRgb> color = std::nullopt,
                         std::optional<int> weight = std::nullopt);
    static TextStyle t40();
    static TextStyle tBarlowCondensedBold(double size, QRgb color = 0xFFFFFFFF);
};

// Semantic styles built on XFonts, each in an optional colour.
struct XTheme {
    static constexpr QRgb kWhite60 = 0x99FFFFFF;
    static TextStyle fontPriorityTitle(std::optional<QRgb> color = std::nullopt);
    static TextStyle fontSubTitle(std::optional<QRgb> color = std::nullopt);
    static TextStyle fontInfo(std::optional<QRgb> color = std::nullopt);
    static TextStyle fontSubInfo(std::optional<QRgb> color = std::nullopt);
    static TextStyle fontSubPriorityInfo(std::optional<QRgb> color = std::nullopt);
    static TextStyle fontMinorInfo(std::optional<QRgb> color = std::nullopt);
};

// The scaler of text measured off screen: it never scales, so measurements ignore any
// system text size.
struct XFontTextScaler {
    static constexpr double textScaleFactor = 1.0;
    static double scale(double fontSize) { return fontSize; }
};

}  // namespace tavrel
