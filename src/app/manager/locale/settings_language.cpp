#include "manager/locale/settings_language.h"

namespace tavrel {

const std::array<SettingsLanguageInfo, 8>& settingsLanguages() {
    static const std::array<SettingsLanguageInfo, 8> table{{
        {SettingsLanguage::languageAuto, "languageAuto", "system", std::nullopt},
        {SettingsLanguage::languageCN, "languageCN", "zh_CN", AppLocale{"zh", "Hans", "CN"}},
        {SettingsLanguage::languageTW, "languageTW", "zh_TW", AppLocale{"zh", "Hant", "TW"}},
        {SettingsLanguage::languageDE, "languageDE", "de", AppLocale{"de", "", "DE"}},
        {SettingsLanguage::languageEN, "languageEN", "en_US", AppLocale{"en", "", "US"}},
        {SettingsLanguage::languageJA, "languageJA", "ja", AppLocale{"ja", "", "JP"}},
        {SettingsLanguage::languageFR, "languageFR", "fr", AppLocale{"fr", "", "FR"}},
        {SettingsLanguage::languageKO, "languageKO", "ko", AppLocale{"ko", "", "KR"}},
    }};
    return table;
}

SettingsLanguage settingsLanguageByValue(const QString& value) {
    for (const auto& info : settingsLanguages()) {
        if (value == QLatin1String(info.value)) return info.choice;
    }
    return SettingsLanguage::languageAuto;
}

const SettingsLanguageInfo& settingsLanguageInfo(SettingsLanguage choice) {
    return settingsLanguages().at(static_cast<std::size_t>(choice));
}

QString toText(SettingsLanguage choice) {
    return QStringLiteral("SettingsLanguage.") +
           QString::fromLatin1(settingsLanguageInfo(choice).name);
}

}  // namespace tavrel
