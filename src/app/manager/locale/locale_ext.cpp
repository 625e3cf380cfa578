/*
 * Maps deprecated language and region subtags to their preferred forms through two hash tables
 * built on first use, and compares locales through those mappings. Each lookup falls back to the
 * code itself, so an unknown code maps to itself. Matching is case-exact: language keys are
 * lowercase and region keys uppercase, so "IW" or "dd" pass through unchanged.
 */
#include "manager/locale/locale_ext.h"

#include <QHash>
#include <initializer_list>
#include <utility>

namespace tavrel {

namespace {
// A table of ASCII subtags as a hash of texts.
QHash<QString, QString> subtagMap(
    std::initializer_list<std::pair<const char*, const char*>> pairs) {
    // Reserving the pair count first avoids rehashing while the table fills; a repeated key would
    // keep its last value, since insert replaces.
    QHash<QString, QString> map;
    map.reserve(static_cast<qsizetype>(pairs.size()));
    for (const auto& [from, to] : pairs) map.insert(QLatin1String(from), QLatin1String(to));
    return map;
}

// Deprecated language subtags and their preferred values from the IANA language subtag
// registry (the two-letter ones and the common three-letter ones).
const QHash<QString, QString>& languageMap() {
    // A function-local static is built once on the first call and shared afterwards; C++ makes
    // that first build thread-safe.
    static const QHash<QString, QString> map = subtagMap({
        {"in", "id"},   {"iw", "he"},   {"ji", "yi"},   {"jw", "jv"},   {"mo", "ro"},
        {"aam", "aas"}, {"adp", "dz"},  {"aue", "ktz"}, {"ayx", "nun"}, {"bgm", "bcg"},
        {"bjd", "drl"}, {"ccq", "rki"}, {"cjr", "mom"}, {"cka", "cmr"}, {"cmk", "xch"},
        {"coy", "pij"}, {"cqu", "quh"}, {"drh", "khk"}, {"drw", "prs"}, {"gav", "dev"},
        {"gfx", "vaj"}, {"ggn", "gvr"}, {"gti", "nyc"}, {"guv", "duz"}, {"hrr", "jal"},
        {"ibi", "opa"}, {"ilw", "gal"}, {"jeg", "oyb"}, {"kgc", "tdf"}, {"kgh", "kml"},
        {"koj", "kwv"}, {"krm", "bmf"}, {"ktr", "dtp"}, {"kvs", "gdj"}, {"kwq", "yam"},
        {"kxe", "tvd"}, {"kzj", "dtp"}, {"kzt", "dtp"}, {"lii", "raq"}, {"lmm", "rmx"},
        {"meg", "cir"}, {"mst", "mry"}, {"mwj", "vaj"}, {"myt", "mry"}, {"nad", "xny"},
        {"ncp", "kdz"}, {"nnx", "ngv"}, {"nts", "pij"}, {"oun", "vaj"}, {"pcr", "adx"},
        {"pmc", "huw"}, {"pmu", "phr"}, {"ppa", "bfy"}, {"ppr", "lcq"}, {"pry", "prt"},
        {"puz", "pub"}, {"sca", "hle"}, {"skk", "oyb"}, {"tdu", "dtp"}, {"thc", "tpo"},
        {"thx", "oyb"}, {"tie", "ras"}, {"tkk", "twm"}, {"tlw", "weo"}, {"tmp", "tyj"},
        {"tne", "kak"}, {"tnf", "prs"}, {"tsf", "taj"}, {"uok", "ema"}, {"xba", "cax"},
        {"xia", "acn"}, {"xkh", "waw"}, {"xsj", "suj"}, {"ybd", "rki"}, {"yma", "lrr"},
        {"ymt", "mtm"}, {"yos", "zom"}, {"yuu", "yug"},
    });
    return map;
}

const QHash<QString, QString>& regionMap() {
    static const QHash<QString, QString> map = subtagMap({
        {"BU", "MM"},
        {"DD", "DE"},
        {"FX", "FR"},
        {"TP", "TL"},
        {"YD", "YE"},
        {"ZR", "CD"},
    });
    return map;
}
}  // namespace

QString LocaleExt::canonicalLanguageCode(const QString& code) {
    // value(code, code) returns the code itself when it is no key: "iw" gives "he", "de" stays
    // "de".
    return languageMap().value(code, code);
}

QString LocaleExt::canonicalCountryCode(const QString& code) {
    return regionMap().value(code, code);
}

bool LocaleExt::equals(const AppLocale& a, const AppLocale& b) {
    // Scripts compare as raw text with no mapping, so zh/Hans/CN and zh with an empty script and
    // CN are unequal, while iw/IL equals he/IL.
    return canonicalLanguageCode(a.languageCode) == canonicalLanguageCode(b.languageCode) &&
           canonicalCountryCode(a.countryCode) == canonicalCountryCode(b.countryCode) &&
           a.scriptCode == b.scriptCode;
}

}  // namespace tavrel
