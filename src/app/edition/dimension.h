#pragma once

#include <QString>
#include <array>
#include <optional>
#include <string_view>

namespace tavrel {

// The index of each value matters: several rules compare indices.
enum class Region { cn, fn };
enum class Brand { pelm, ulvex };
enum class Product { tavrelLite, tavrel };
enum class ServerEnv { test, beta, production };
enum class ThemeColor { official, corvel, maruk };

inline constexpr std::array<std::string_view, 2> kRegionNames{"cn", "fn"};
inline constexpr std::array<std::string_view, 2> kBrandNames{"pelm", "ulvex"};
inline constexpr std::array<std::string_view, 2> kProductNames{"tavrelLite", "tavrel"};
inline constexpr std::array<std::string_view, 3> kServerEnvNames{"test", "beta", "production"};
inline constexpr std::array<std::string_view, 3> kThemeColorNames{"official", "corvel", "maruk"};

// Index of the first name equal to `text` (exact, case-sensitive), else `defaultIndex`.
int matchBuildText(const std::string_view* names, std::size_t count, std::string_view text,
                   int defaultIndex);

template <typename E, std::size_t N>
E matchBuildText(const std::array<std::string_view, N>& names, std::string_view text, E fallback) {
    return static_cast<E>(matchBuildText(names.data(), N, text, static_cast<int>(fallback)));
}

// "Region.fn", "ThemeColor.official", ...
QString toText(Region v);
QString toText(Brand v);
QString toText(Product v);
QString toText(ServerEnv v);
QString toText(ThemeColor v);

// The five texts the build fixes for an edition.
struct EditionBuildTexts {
    std::string_view region;
    std::string_view brand;
    std::string_view product;
    std::string_view serverEnv;
    std::string_view themeColor;
};

// Defined by the edition-settings unit, which each edition's library compiles on its own.
const EditionBuildTexts& editionBuildTexts();

// The edition settings, read once at start-up and never changed afterwards.
class Dimension {
public:
    static Dimension& getInstance();

    // Fills the five fields from the build settings of this edition, then prints them.
    void initDimension();
    // Same, from explicit texts; lets tests cover every edition without rebuilding.
    void initDimension(const EditionBuildTexts& texts);

    void print() const;

    // Reading a field before initDimension is a programming error and throws.
    Brand brand() const;
    Product product() const;
    ServerEnv serverEnv() const;
    Region region() const;
    ThemeColor themeColor() const;

    bool isFullEdition() const { return static_cast<int>(product()) > 0; }

private:
    Dimension() = default;

    std::optional<Brand> _brand;
    std::optional<Product> _product;
    std::optional<ServerEnv> _serverEnv;
    std::optional<Region> _region;
    std::optional<ThemeColor> _themeColor;
};

}  // namespace tavrel
