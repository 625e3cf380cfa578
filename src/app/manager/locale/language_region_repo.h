#pragma once

#include <functional>
#include <optional>

#include "manager/base_async_mgr.h"
#include "utils/struct/app_locale.h"

namespace tavrel {

// The resolved app locale the app reports to the outside (request heads, marquee), one of
// the seven supported locales. A change of it clears the request cache.
class LanguageRegionRepo : public BaseAsyncMgr {
public:
    static LanguageRegionRepo& getInstance();
    QString className() const override { return QStringLiteral("LanguageRegionRepo"); }

    // Unset until initialisation.
    std::optional<AppLocale> appLocale;

    // The text form of appLocale ("en_US"); empty before initialisation.
    QString currentLocaleName() const { return appLocale ? appLocale->toString() : QString(); }

    // Resolves `locale` (or, with none, the platform's locale text) to a supported locale and
    // makes it the app locale; a change clears the request cache.
    AppLocale refreshAndResoluteLocale(const std::optional<AppLocale>& locale);

    static AppLocale _localeFromString(const QString& text);

    // The platform's locale text in underscore form ("de_DE", "fr_CA.UTF-8").
    static QString platformLocaleText();
    // Replaces the platform's locale text (tests); an empty function restores the real one.
    static void setPlatformLocaleTextForTesting(std::function<QString()> source);

protected:
    QCoro::Task<> initInternal() override;

private:
    friend class LanguageRegionRepoTestPeer;

    static AppLocale _resolutionLocale(const AppLocale& locale);
};

}  // namespace tavrel
