#pragma once

#include <QByteArray>
#include <QRgb>
#include <QString>
#include <functional>
#include <memory>
#include <optional>

class QWidget;

namespace tavrel {

// A brand's colours, 32-bit ARGB. Screens read them through XColors.
class BrandTheme {
public:
    virtual ~BrandTheme() = default;
    virtual QRgb primary() const = 0;         // fills of primary controls, links, progress
    virtual QRgb primaryVariant() const = 0;  // hover and selection marks in menus
    virtual QRgb onPrimary() const = 0;       // text and icons on a primary fill
    // Six upper-case hexadecimal digits, alpha removed ("1A7AFF").
    QString primaryHex() const { return hexOf(primary()); }
    QString onPrimaryHex() const { return hexOf(onPrimary()); }

    static QString hexOf(QRgb color);
};

class PelmBrandTheme final : public BrandTheme {
public:
    QRgb primary() const override { return 0xFF1A7AFF; }
    QRgb primaryVariant() const override { return 0xFF006AFF; }
    QRgb onPrimary() const override { return 0xFFFFFFFF; }
};

class CorvelBrandTheme final : public BrandTheme {
public:
    QRgb primary() const override { return 0xFFFFD595; }
    QRgb primaryVariant() const override { return 0xFFE5B86E; }
    QRgb onPrimary() const override { return 0xFF000000; }
};

class MarukBrandTheme final : public BrandTheme {
public:
    QRgb primary() const override { return 0xFF00FF71; }
    QRgb primaryVariant() const override { return 0xFF00D95F; }
    QRgb onPrimary() const override { return 0xFF000000; }
};

// Holder of the current brand theme. The app entry sets it once, before any screen exists.
class BrandThemeManager {
public:
    static BrandThemeManager& getInstance();

    // The theme of a theme colour's index: 0 official, 1 corvel, any higher index maruk.
    static std::unique_ptr<BrandTheme> themeForIndex(int index);

    void setCurrentTheme(std::unique_ptr<BrandTheme> theme) { _currentTheme = std::move(theme); }
    void setCurrentThemeByIndex(int index) { setCurrentTheme(themeForIndex(index)); }
    bool hasCurrentTheme() const { return _currentTheme != nullptr; }
    // The current theme. Read before the entry set one (an ordering fault), the official
    // theme stands in and the fault is logged once.
    const BrandTheme& currentTheme() const;

private:
    BrandThemeManager() = default;
    std::unique_ptr<BrandTheme> _currentTheme;
};

// The current theme's colours.
struct XColors {
    static QRgb primary() { return BrandThemeManager::getInstance().currentTheme().primary(); }
    static QRgb primaryVariant() {
        return BrandThemeManager::getInstance().currentTheme().primaryVariant();
    }
    static QRgb onPrimary() { return BrandThemeManager::getInstance().currentTheme().onPrimary(); }
};

// SVG pictures that follow the brand: the official colours written as "#1A7AFF" and
// "#FFFFFF" (or white fill and stroke attributes) are replaced by the current theme's.
class BrandSvg {
public:
    // Reads an asset's bytes ("images/x.svg"); nothing when it cannot be read.
    using Loader = std::function<std::optional<QByteArray>(const QString& assetPath)>;

    // The replacement itself: only the exact forms "#1A7AFF", "#1a7aff" (then "#FFFFFF",
    // "#ffffff", fill="white", stroke="white" when the on-primary colour is not white).
    static QByteArray recolour(const QByteArray& svg, const QString& primaryHex,
                               const QString& onPrimaryHex);

    // The asset's text in the current theme. The official theme's text is the asset's own
    // and is never cached; other themes' texts are made once per path. Nothing (and one
    // logged error) when the asset cannot be read.
    static std::optional<QByteArray> themedSvg(const QString& assetPath);

    // A picture element showing the recoloured asset, fitted inside width × height units
    // (width defaults to the height) and centred; an empty box when it cannot be shown.
    static QWidget* asset(const QString& assetPath, double heightUnits,
                          std::optional<double> widthUnits = std::nullopt,
                          QWidget* parent = nullptr);

    static void setLoaderForTesting(Loader loader);
    static int cacheSizeForTesting();
    static void clearCacheForTesting();
};

}  // namespace tavrel
