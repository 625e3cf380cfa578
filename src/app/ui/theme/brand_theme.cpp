#include "ui/theme/brand_theme.h"

#include <QFile>
#include <map>

#include "ui/theme/assets.h"
#include "utils/log/xlog.h"

namespace tavrel {

QString BrandTheme::hexOf(QRgb color) {
    // Masking with 0xFFFFFF drops the alpha byte, and the field is padded to six digits. For
    // example, 0xFF1A7AFF becomes "1a7aff", then "1A7AFF".
    return QStringLiteral("%1").arg(color & 0xFFFFFFu, 6, 16, QLatin1Char('0')).toUpper();
}

BrandThemeManager& BrandThemeManager::getInstance() {
    static auto* instance = new BrandThemeManager();  // never destroyed
    return *instance;
}

std::unique_ptr<BrandTheme> BrandThemeManager::themeForIndex(int index) {
    if (index == 1) return std::make_unique<CorvelBrandTheme>();
    // Index 0 and any negative index fall through to the official theme.
    if (index > 1) return std::make_unique<MarukBrandTheme>();
    return std::make_unique<PelmBrandTheme>();
}

const BrandTheme& BrandThemeManager::currentTheme() const {
    if (_currentTheme) return *_currentTheme;
    static const PelmBrandTheme standIn;
    static bool logged = false;
    if (!logged) {
        logged = true;
        TdLog::e(QStringLiteral("BrandThemeManager"),
                 QStringLiteral("the brand theme was read before it was set; official colours"));
    }
    return standIn;
}

namespace {

struct SvgCache {
    std::map<QString, QByteArray> texts;
    std::optional<QString> primaryHex;
    BrandSvg::Loader loader;
};

SvgCache& cache() {
    static auto* c = new SvgCache();  // lives as long as the process
    return *c;
}

std::optional<QByteArray> readAsset(const QString& assetPath) {
    // A loader set for testing takes over every read; otherwise the asset path is resolved through
    // Assets::path.
    if (cache().loader) return cache().loader(assetPath);
    QFile file(Assets::path(assetPath));
    if (!file.open(QIODevice::ReadOnly)) return std::nullopt;
    return file.readAll();
}

}  // namespace

QByteArray BrandSvg::recolour(const QByteArray& svg, const QString& primaryHex,
                              const QString& onPrimaryHex) {
    QByteArray out = svg;
    const QByteArray p = "#" + primaryHex.toLatin1();
    out.replace("#1A7AFF", p);
    out.replace("#1a7aff", p);
    // A white on-primary leaves white untouched. For the Corvel theme, onPrimaryHex is "000000",
    // so every white form becomes "#000000".
    if (onPrimaryHex != QLatin1String("FFFFFF")) {
        const QByteArray o = "#" + onPrimaryHex.toLatin1();
        out.replace("#FFFFFF", o);
        out.replace("#ffffff", o);
        out.replace("fill=\"white\"", "fill=\"" + o + "\"");
        out.replace("stroke=\"white\"", "stroke=\"" + o + "\"");
    }
    return out;
}

std::optional<QByteArray> BrandSvg::themedSvg(const QString& assetPath) {
    const BrandTheme& theme = BrandThemeManager::getInstance().currentTheme();
    const QString p = theme.primaryHex();
    const QString o = theme.onPrimaryHex();
    SvgCache& c = cache();
    // When the primary colour changes, every cached text is dropped, so a theme switch never
    // serves texts in the previous colours.
    if (c.primaryHex && *c.primaryHex != p) c.texts.clear();
    c.primaryHex = p;
    const bool official = p == QLatin1String("1A7AFF") && o == QLatin1String("FFFFFF");
    if (!official) {
        auto it = c.texts.find(assetPath);
        if (it != c.texts.end()) return it->second;
    }
    auto text = readAsset(assetPath);
    if (!text) {
        TdLog::e(QStringLiteral("BrandSvg"), QStringLiteral("cannot read the asset ") + assetPath);
        return std::nullopt;
    }
    // Official texts are returned exactly as read and are never cached.
    if (official) return text;
    QByteArray themed = recolour(*text, p, o);
    c.texts[assetPath] = themed;
    return themed;
}

void BrandSvg::setLoaderForTesting(Loader loader) { cache().loader = std::move(loader); }
int BrandSvg::cacheSizeForTesting() { return int(cache().texts.size()); }
void BrandSvg::clearCacheForTesting() {
    cache().texts.clear();
    cache().primaryHex.reset();
}

}  // namespace tavrel
