/*
 * Decides the app's locale, either from a given one or from the user's platform locale. The result
 * is mapped through the edition's fallback table to a supported locale. The cache is cleared
 * whenever the resolved locale differs from the stored one. initInternal awaits StringLocale's
 * init before reading the settings language, and a chosen settings language wins over the platform
 * locale.
 */
#include "manager/locale/language_region_repo.h"

#include <array>

#include "edition/flavors.h"
#include "manager/business/cache_manager.h"
#include "manager/locale/locale_ext.h"
#include "manager/locale/settings_language.h"
#include "manager/locale/string_locale.h"
#include "platform/seam/user_locale.h"
#include "utils/log/xlog.h"

namespace tavrel {

namespace {
const QString kTag = QStringLiteral("LanguageRegionRepo");

std::function<QString()>& localeSource() {
    static std::function<QString()> source;
    return source;
}
}  // namespace

LanguageRegionRepo& LanguageRegionRepo::getInstance() {
    static auto* instance = new LanguageRegionRepo();  // never destroyed
    return *instance;
}

QString LanguageRegionRepo::platformLocaleText() {
    // A source set for testing replaces the platform query entirely.
    if (localeSource()) return localeSource()();
    // Windows names its locales with a hyphen ("de-DE"); the parser below splits at "_"
    // only, so the platform text is handed over in underscore form.
    std::array<char16_t, platform::kLOCALE_NAME_MAX_LENGTH> buffer{};
    const int n =
        platform::userLocaleApi().getUserDefaultLocaleName(buffer.data(), int(buffer.size()));
    // The count is treated as including the terminating null: n - 1 characters are taken, and n of
    // 1 or less falls back to "en_US".
    QString name = n > 1 ? QString::fromUtf16(buffer.data(), n - 1) : QStringLiteral("en_US");
    name.replace(u'-', u'_');
    return name;
}

void LanguageRegionRepo::setPlatformLocaleTextForTesting(std::function<QString()> source) {
    localeSource() = std::move(source);
}

AppLocale LanguageRegionRepo::_localeFromString(const QString& text) {
    // E.g. "de_DE" gives de/DE, "zh_Hans_CN" gives zh/Hans/CN, "en" gives en/US, and "en_US.UTF-8"
    // gives country "US" after the text from the dot is dropped.
    const QStringList parts = text.split(u'_');
    AppLocale locale;
    locale.languageCode = parts.first().toLower();
    if (parts.size() >= 3) locale.scriptCode = parts.at(1);
    if (parts.size() == 1) {
        locale.countryCode = QStringLiteral("US");
    } else {
        locale.countryCode = parts.last().section(u'.', 0, 0).toUpper();
    }
    return locale;
}

AppLocale LanguageRegionRepo::_resolutionLocale(const AppLocale& locale) {
    const auto table = F::forceFallbackLocale();
    // A language missing from the table falls back to the table's "en" entry.
    const auto it = table.find(LocaleExt::canonicalLanguageCode(locale.languageCode));
    if (it != table.end()) return it->second;
    return table.at(QStringLiteral("en"));
}

AppLocale LanguageRegionRepo::refreshAndResoluteLocale(const std::optional<AppLocale>& locale) {
    const AppLocale given = locale ? *locale : _localeFromString(platformLocaleText());
    const AppLocale resolved = _resolutionLocale(given);
    TdLog::d(kTag, QStringLiteral("refreshLocale ") + given.toString() +
                       QStringLiteral(", resolutionLocale = ") + resolved.toString());
    // The first call, with appLocale still unset, always stores the result and clears the cache.
    if (!appLocale || !LocaleExt::equals(resolved, *appLocale)) {
        appLocale = resolved;
        TdLog::d(kTag, QStringLiteral("language changed(") + resolved.toString() +
                           QStringLiteral("), clear cache"));
        CacheManager::getInstance().clear();
    }
    return resolved;
}

QCoro::Task<> LanguageRegionRepo::initInternal() {
    auto& stringLocale = StringLocale::getInstance();
    co_await stringLocale.init();
    const auto& chosen = settingsLanguageInfo(stringLocale.settingsLanguage()).locale;
    // Unlike refreshAndResoluteLocale, this stores the locale unresolved and leaves the cache
    // alone.
    appLocale = chosen ? *chosen : _localeFromString(platformLocaleText());
    TdLog::d(kTag, QStringLiteral("initInternal ") + appLocale->toString());
}

}  // namespace tavrel
