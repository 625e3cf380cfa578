/*
 * Holds one row per language choice: its enum value, its name, the text stored in the preferences
 * and its locale. Rows are found either by stored text or by choice. Lookup by choice indexes the
 * table with the enum's integer, so the rows must stay in enum order.
 */
#include "manager/locale/settings_language.h"

namespace tavrel {

const std::array<SettingsLanguageInfo, 8>& settingsLanguages() {
    // Row i must hold the choice whose enum integer is i, because settingsLanguageInfo indexes by
    // that integer.
    static const std::array<SettingsLanguageInfo, 8> table{{
        {SettingsLanguage::languageAuto, "languageAuto", "system", std::nullopt},
        {SettingsLanguage::languageCN, "languageCN", "zh_CN",
         AppLocale{QStringLiteral("zh"), QStringLiteral("Hans"), QStringLiteral("CN")}},
        {SettingsLanguage::languageTW, "languageTW", "zh_TW",
         AppLocale{QStringLiteral("zh"), QStringLiteral("Hant"), QStringLiteral("TW")}},
        {SettingsLanguage::languageDE, "languageDE", "de",
         AppLocale{QStringLiteral("de"), QStringLiteral(""), QStringLiteral("DE")}},
        {SettingsLanguage::languageEN, "languageEN", "en_US",
         AppLocale{QStringLiteral("en"), QStringLiteral(""), QStringLiteral("US")}},
        {SettingsLanguage::languageJA, "languageJA", "ja",
         AppLocale{QStringLiteral("ja"), QStringLiteral(""), QStringLiteral("JP")}},
        {SettingsLanguage::languageFR, "languageFR", "fr",
         AppLocale{QStringLiteral("fr"), QStringLiteral(""), QStringLiteral("FR")}},
        {SettingsLanguage::languageKO, "languageKO", "ko",
         AppLocale{QStringLiteral("ko"), QStringLiteral(""), QStringLiteral("KR")}},
    }};
    return table;
}

SettingsLanguage settingsLanguageByValue(const QString& value) {
    for (const auto& info : settingsLanguages()) {
        if (value == QLatin1String(info.value)) return info.choice;
    }
    // An unknown or empty stored text, such as "xx", falls back to the automatic choice.
    return SettingsLanguage::languageAuto;
}

const SettingsLanguageInfo& settingsLanguageInfo(SettingsLanguage choice) {
    // at() throws std::out_of_range for an integer outside 0..7 instead of reading past the table.
    return settingsLanguages().at(static_cast<std::size_t>(choice));
}

QString toText(SettingsLanguage choice) {
    // Builds for example "SettingsLanguage.languageJA" from the row's name.
    return QStringLiteral("SettingsLanguage.") +
           QString::fromLatin1(settingsLanguageInfo(choice).name);
}

}  // namespace tavrel
