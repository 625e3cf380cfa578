/*
 * Holds the five edition settings as optionals that stay empty until initDimension maps the build
 * texts onto enum values. Any unknown text falls back to a default. toText turns a value back into
 * "Type.name" through the same name arrays. Every getter throws while its field is empty, so
 * print, which reads through them, only works after initialisation.
 */
#include "edition/dimension.h"

#include <stdexcept>

#include "utils/log/xlog.h"

namespace tavrel {

// With names {"cn","fn"}, the text "fn" gives 1, while "FN" or an empty text gives defaultIndex.
int matchBuildText(const std::string_view* names, std::size_t count, std::string_view text,
                   int defaultIndex) {
    for (std::size_t i = 0; i < count; ++i) {
        if (names[i] == text) return static_cast<int>(i);
    }
    return defaultIndex;
}

namespace {
template <std::size_t N>
QString enumText(const char* type, const std::array<std::string_view, N>& names, int index) {
    // at() throws std::out_of_range for an index past the array's end; ThemeColor::maruk is index
    // 2 and gives "ThemeColor.maruk".
    const auto name = names.at(static_cast<std::size_t>(index));
    return QString::fromLatin1(type) + u'.' +
           QString::fromLatin1(name.data(), static_cast<qsizetype>(name.size()));
}

template <typename E>
E require(const std::optional<E>& v, const char* field) {
    // The message names the field, so the log shows which getter ran too early.
    if (!v)
        throw std::logic_error(std::string("Dimension field read before initDimension: ") + field);
    return *v;
}
}  // namespace

QString toText(Region v) { return enumText("Region", kRegionNames, static_cast<int>(v)); }
QString toText(Brand v) { return enumText("Brand", kBrandNames, static_cast<int>(v)); }
QString toText(Product v) { return enumText("Product", kProductNames, static_cast<int>(v)); }
QString toText(ServerEnv v) { return enumText("ServerEnv", kServerEnvNames, static_cast<int>(v)); }
QString toText(ThemeColor v) {
    return enumText("ThemeColor", kThemeColorNames, static_cast<int>(v));
}

Dimension& Dimension::getInstance() {
    static auto* instance = new Dimension();  // never destroyed
    return *instance;
}

void Dimension::initDimension() { initDimension(editionBuildTexts()); }

// Unknown or empty texts give cn, pelm, tavrel, production and official; a second call overwrites
// every field.
void Dimension::initDimension(const EditionBuildTexts& texts) {
    _region = matchBuildText(kRegionNames, texts.region, Region::cn);
    _brand = matchBuildText(kBrandNames, texts.brand, Brand::pelm);
    _product = matchBuildText(kProductNames, texts.product, Product::tavrel);
    _serverEnv = matchBuildText(kServerEnvNames, texts.serverEnv, ServerEnv::production);
    _themeColor = matchBuildText(kThemeColorNames, texts.themeColor, ThemeColor::official);
    // Comes after all five assignments, since print reads through the throwing getters.
    print();
}

void Dimension::print() const {
    TdLog::d(QStringLiteral("Dimension"),
             toText(brand()) + QStringLiteral(", ") + toText(product()) + QStringLiteral(", ") +
                 toText(region()) + QStringLiteral(", ") + toText(serverEnv()) +
                 QStringLiteral(", themeColor: ") + toText(themeColor()));
}

Brand Dimension::brand() const { return require(_brand, "brand"); }
Product Dimension::product() const { return require(_product, "product"); }
ServerEnv Dimension::serverEnv() const { return require(_serverEnv, "serverEnv"); }
Region Dimension::region() const { return require(_region, "region"); }
ThemeColor Dimension::themeColor() const { return require(_themeColor, "themeColor"); }

}  // namespace tavrel
