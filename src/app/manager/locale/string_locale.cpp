/*
 * Reads the stored language choice once the preferences are ready, and keeps both the choice and
 * its locale for the UI.
 */
#include "manager/locale/string_locale.h"

#include <stdexcept>

#include "manager/database/sp.h"

namespace tavrel {

StringLocale& StringLocale::getInstance() {
    static auto* instance = new StringLocale();  // never destroyed
    return *instance;
}

QCoro::Task<> StringLocale::init() {
    if (initialised.value()) co_return;
    co_await SpUtil::getInstance().waitForDataReady();
    const QString stored =
        SpUtil::getInstance().getString(QStringLiteral("key_language"), QStringLiteral("system"));
    const SettingsLanguage choice = settingsLanguageByValue(stored);
    _settingsLanguage = choice;
    _locale = settingsLanguageInfo(choice).locale;
    initialised.set(true);  // the StringLocale's own listeners are not told
}

SettingsLanguage StringLocale::settingsLanguage() const {
    if (!_settingsLanguage) throw std::logic_error("StringLocale read before init");
    return *_settingsLanguage;
}

}  // namespace tavrel
