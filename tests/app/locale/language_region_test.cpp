/*
 * Covers how a stored settings value maps to a language choice, how locale text is parsed into an
 * AppLocale and resolved to a locale the app serves, and how locale equality treats deprecated
 * codes. It also checks when a locale change clears the cache and where the platform's locale text
 * comes from. The cache test drives the process-wide LanguageRegionRepo and CacheManager
 * instances, so it pins the repo's locale first and reads clear counts relative to their starting
 * value. Platform text is replaced through seam overrides that last only for their scope.
 */
#include <gtest/gtest.h>

#include "language_region_repo_test_peer.h"
#include "manager/business/cache_manager.h"
#include "manager/locale/language_region_repo.h"
#include "manager/locale/locale_ext.h"
#include "manager/locale/settings_language.h"
#include "platform/seam/seam_override.h"
#include "platform/seam/user_locale.h"
#include "support/log_capture.h"
#include "support/seam_guard.h"

using namespace tavrel;

namespace {

// Matching is exact and case-sensitive. "system", the empty text and plain "en" all mean
// automatic, while "en_US" picks English. "DE" and "es" have no choice of their own. languageTW
// carries the locale zh_Hant_TW, and the automatic choice carries none.
TEST(SettingsLanguage, StoredValues) {
    struct Case {
        const char* value;
        SettingsLanguage choice;
    };
    const Case cases[] = {
        {"system", SettingsLanguage::languageAuto}, {"", SettingsLanguage::languageAuto},
        {"en", SettingsLanguage::languageAuto},     {"en_US", SettingsLanguage::languageEN},
        {"zh_TW", SettingsLanguage::languageTW},    {"zh_CN", SettingsLanguage::languageCN},
        {"de", SettingsLanguage::languageDE},       {"DE", SettingsLanguage::languageAuto},
        {"es", SettingsLanguage::languageAuto},     {"ko", SettingsLanguage::languageKO},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(settingsLanguageByValue(QString::fromUtf8(c.value)), c.choice) << c.value;
    }
    EXPECT_EQ(toText(SettingsLanguage::languageTW), QStringLiteral("SettingsLanguage.languageTW"));
    EXPECT_EQ(settingsLanguageInfo(SettingsLanguage::languageTW).locale->toString(),
              QStringLiteral("zh_Hant_TW"));
    EXPECT_FALSE(settingsLanguageInfo(SettingsLanguage::languageAuto).locale.has_value());
}

// Parsing drops everything after a ".", splits at "_" only, and gives a missing region "US", so
// "ja" becomes ja_US and "" becomes "_US". Resolution then maps, for example, en_GB to en_US,
// fr_CA to fr_FR, zh_TW to zh_CN and ja_US to ja_JP. Unsupported languages such as pt, iw or
// "de-de" go to en_US.
TEST(LanguageRegion, LocaleTextParsingAndResolution) {
    struct Case {
        const char* text;
        const char* parsed;
        const char* resolved;
    };
    const Case cases[] = {
        {"en_GB", "en_GB", "en_US"},    {"fr_CA", "fr_CA", "fr_FR"},
        {"zh_TW", "zh_TW", "zh_CN"},    {"zh_Hans_CN", "zh_Hans_CN", "zh_CN"},
        {"pt_BR", "pt_BR", "en_US"},    {"de_DE.UTF-8", "de_DE", "de_DE"},
        {"de-DE", "de-de_US", "en_US"},  // split at "_" only
        {"ja", "ja_US", "ja_JP"},       {"", "_US", "en_US"},
        {"iw_IL", "iw_IL", "en_US"},  // Hebrew is not supported; mapped code plays no part
    };
    for (const auto& c : cases) {
        // Parsing is reached directly, while resolution goes through the test peer.
        const AppLocale parsed = LanguageRegionRepo::_localeFromString(QString::fromUtf8(c.text));
        EXPECT_EQ(parsed.toString(), QString::fromUtf8(c.parsed)) << c.text;
        EXPECT_EQ(LanguageRegionRepoTestPeer::_resolutionLocale(parsed).toString(),
                  QString::fromUtf8(c.resolved))
            << c.text;
    }
}

// Deprecated codes count as their replacements (iw as he, DD as DE, BU as MM). The script and the
// region still count, so zh_Hans_CN is not zh_CN and en_US is not en_GB.
TEST(LanguageRegion, LocaleEqualityMapsDeprecatedCodes) {
    EXPECT_TRUE(
        LocaleExt::equals({QStringLiteral("iw"), QStringLiteral(""), QStringLiteral("IL")},
                          {QStringLiteral("he"), QStringLiteral(""), QStringLiteral("IL")}));
    EXPECT_TRUE(
        LocaleExt::equals({QStringLiteral("de"), QStringLiteral(""), QStringLiteral("DD")},
                          {QStringLiteral("de"), QStringLiteral(""), QStringLiteral("DE")}));
    EXPECT_TRUE(
        LocaleExt::equals({QStringLiteral("my"), QStringLiteral(""), QStringLiteral("BU")},
                          {QStringLiteral("my"), QStringLiteral(""), QStringLiteral("MM")}));
    EXPECT_FALSE(
        LocaleExt::equals({QStringLiteral("zh"), QStringLiteral("Hans"), QStringLiteral("CN")},
                          {QStringLiteral("zh"), QStringLiteral(""), QStringLiteral("CN")}));
    EXPECT_FALSE(
        LocaleExt::equals({QStringLiteral("en"), QStringLiteral(""), QStringLiteral("US")},
                          {QStringLiteral("en"), QStringLiteral(""), QStringLiteral("GB")}));
    EXPECT_TRUE(LocaleExt::equals({QStringLiteral("en"), QStringLiteral(""), QStringLiteral("")},
                                  {QStringLiteral("en"), QStringLiteral(""), QStringLiteral("")}));
}

// The repo and cache are shared with the rest of the process. Setting appLocale directly fixes the
// starting point, and counts are compared with before rather than with zero.
TEST(LanguageRegion, CacheClearedOncePerChangeNeverOnRepeat) {
    auto& repo = LanguageRegionRepo::getInstance();
    auto& cache = CacheManager::getInstance();
    repo.appLocale = AppLocale{QStringLiteral("en"), QStringLiteral(""), QStringLiteral("US")};
    const int before = cache.clearCount();
    // Collects the repo's DEBUG lines so each step can check what was logged.
    test::LogCapture log;
    const auto lines = [&] {
        return log.messages(QStringLiteral("DEBUG"), QStringLiteral("LanguageRegionRepo"));
    };

    // en_GB resolves to en_US, which is already the current locale, so the cache stays and only
    // the refresh line is logged.
    EXPECT_EQ(repo.refreshAndResoluteLocale(
                      AppLocale{QStringLiteral("en"), QStringLiteral(""), QStringLiteral("GB")})
                  .toString(),
              QStringLiteral("en_US"));
    EXPECT_EQ(cache.clearCount(), before);  // resolves to the current locale
    EXPECT_EQ(lines(),
              QStringList{QStringLiteral("refreshLocale en_GB, resolutionLocale = en_US")});
    log.clear();

    // fr_CA resolves to fr_FR, which differs from en_US, so the cache is cleared once and the
    // change is logged.
    EXPECT_EQ(repo.refreshAndResoluteLocale(
                      AppLocale{QStringLiteral("fr"), QStringLiteral(""), QStringLiteral("CA")})
                  .toString(),
              QStringLiteral("fr_FR"));
    EXPECT_EQ(cache.clearCount(), before + 1);
    EXPECT_EQ(lines(), (QStringList{QStringLiteral("refreshLocale fr_CA, resolutionLocale = fr_FR"),
                                    QStringLiteral("language changed(fr_FR), clear cache")}));
    log.clear();
    // The name reported afterwards is the resolved locale, not the fr_CA that was asked for.
    EXPECT_EQ(repo.currentLocaleName(), QStringLiteral("fr_FR"));
    // Resolves to the locale already current, so there is no second clear. Its refresh line stays
    // in the log and heads the next check.
    repo.refreshAndResoluteLocale(
        AppLocale{QStringLiteral("fr"), QStringLiteral(""), QStringLiteral("FR")});
    EXPECT_EQ(cache.clearCount(), before + 1);

    // With no locale the platform's text is used.
    test::SeamGuard platformLocaleTextSeam(&LanguageRegionRepo::setPlatformLocaleTextForTesting,
                                           [] { return QStringLiteral("ko_KR.UTF-8"); });
    // With no locale given, the overridden platform text "ko_KR.UTF-8" is parsed, with the
    // encoding dropped, and is a change from fr_FR, hence a second clear.
    EXPECT_EQ(repo.refreshAndResoluteLocale(std::nullopt).toString(), QStringLiteral("ko_KR"));
    EXPECT_EQ(cache.clearCount(), before + 2);
    EXPECT_EQ(lines(), (QStringList{QStringLiteral("refreshLocale fr_FR, resolutionLocale = fr_FR"),
                                    QStringLiteral("refreshLocale ko_KR, resolutionLocale = ko_KR"),
                                    QStringLiteral("language changed(ko_KR), clear cache")}));
}

// Runs against the real platform, so it asserts only the separator, not any particular locale.
TEST(LanguageRegion, PlatformTextIsInUnderscoreForm) {
    EXPECT_FALSE(LanguageRegionRepo::platformLocaleText().contains(u'-'));
}

// The platform's own name, as Windows gives it, is the text read; a platform that names no
// locale reads as English (United States), never as a language "c".
class FixedLocale : public platform::UserLocaleApi {
public:
    // The name the fake reports; empty stands for a platform that names no locale.
    std::u16string name;
    // Follows the buffer contract the repo expects: the length including the terminating zero on
    // success, and 0 when there is no name or it would not fit with its terminator.
    int getUserDefaultLocaleName(char16_t* buffer, int size) override {
        if (name.empty() || int(name.size()) + 1 > size) return 0;
        std::copy(name.begin(), name.end(), buffer);
        buffer[name.size()] = 0;
        return int(name.size()) + 1;
    }
};

// Hyphens become underscores and a script survives parsing ("sr-Latn-RS" gives sr_Latn_RS). An
// empty platform name reads as en_US, both as text and as a locale.
TEST(LanguageRegion, PlatformTextComesFromTheUsersDefaultLocale) {
    struct Case {
        std::u16string platform;
        const char* text;
        const char* locale;
    };
    const Case cases[] = {{u"de-DE", "de_DE", "de_DE"},
                          {u"en-US", "en_US", "en_US"},
                          {u"sr-Latn-RS", "sr_Latn_RS", "sr_Latn_RS"},
                          {u"", "en_US", "en_US"}};
    FixedLocale fixed;
    // The override holds a reference to fixed, so changing fixed.name between rows changes what
    // the platform reports. The previous API is restored when guard goes out of scope.
    platform::ScopedSeamOverride<platform::UserLocaleApi> guard(&platform::setUserLocaleApiForTest,
                                                                fixed);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        fixed.name = c.platform;
        const QString text = LanguageRegionRepo::platformLocaleText();
        EXPECT_EQ(text, QString::fromUtf8(c.text));
        EXPECT_EQ(LanguageRegionRepo::_localeFromString(text).toString(),
                  QString::fromUtf8(c.locale));
    }
}

}  // namespace
