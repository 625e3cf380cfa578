#pragma once

#include <QString>
#include <array>
#include <optional>

#include "utils/struct/app_locale.h"

namespace tavrel {

// The language choices, with the value text stored in the preferences.
enum class SettingsLanguage {
    languageAuto,
    languageCN,
    languageTW,
    languageDE,
    languageEN,
    languageJA,
    languageFR,
    languageKO,
};

struct SettingsLanguageInfo {
    SettingsLanguage choice;
    const char* name;
    const char* value;
    std::optional<AppLocale> locale;  // none for the automatic choice
};

const std::array<SettingsLanguageInfo, 8>& settingsLanguages();

// The first choice whose value text equals `value` exactly; languageAuto when none does.
SettingsLanguage settingsLanguageByValue(const QString& value);

const SettingsLanguageInfo& settingsLanguageInfo(SettingsLanguage choice);

// "SettingsLanguage.languageDE"
QString toText(SettingsLanguage choice);

}  // namespace tavrel
