// The stored language choice read at start: preference file -> SpUtil -> StringLocale ->
// LanguageRegionRepo. The three are process-wide singletons that initialise once, so each
// case runs in a fresh copy of this program (a death-test child) with its own machine.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>

#include "edition/flavors.h"
#include "manager/database/sp.h"
#include "manager/locale/language_region_repo.h"
#include "manager/locale/settings_language.h"
#include "manager/locale/string_locale.h"
#include "support/app_preferences_fixture.h"
#include "support/fresh_process.h"
#include "support/log_capture.h"
#include "support/machine_fixture.h"
#include "support/qt_test_util.h"

using namespace tavrel;

namespace {

struct StartCase {
    const char* name;
    const char* stored;        // nullptr: no preference file at all
    const char* platformText;  // the system's locale text
    SettingsLanguage choice;
    const char* uiLocale;   // "" when the UI root gets no locale (automatic choice)
    const char* appLocale;  // the app locale right after initialisation
};

const StartCase kCases[] = {
    {"NoFile", nullptr, "fr_CA.UTF-8", SettingsLanguage::languageAuto, "", "fr_CA"},
    {"German", "de", "ja_JP", SettingsLanguage::languageDE, "de_DE", "de_DE"},
    {"EnIsNoChoice", "en", "ko_KR", SettingsLanguage::languageAuto, "", "ko_KR"},
    {"Traditional", "zh_TW", "en_GB", SettingsLanguage::languageTW, "zh_Hant_TW", "zh_Hant_TW"},
    {"System", "system", "de_DE", SettingsLanguage::languageAuto, "", "de_DE"},
};

// Runs in the child: any mismatch is printed and ends it with code 1.
[[noreturn]] void runCase(const StartCase& c) {
    test::ChildChecks check;
    {
        test::MachineBuilder machine;
        if (c.stored)
            test::writeStoredPreferences(machine,
                                         "{\"tavrel::other\": 1, \"tavrel::key_language\": \"" +
                                             std::string(c.stored) + "\"}");
        LanguageRegionRepo::setPlatformLocaleTextForTesting(
            [c] { return QString::fromUtf8(c.platformText); });

        auto& repo = LanguageRegionRepo::getInstance();
        test::LogCapture log;
        test::runTask(SpUtil::getInstance().init());
        const bool ran = test::runTask(repo.init());
        auto& stringLocale = StringLocale::getInstance();

        check(ran && repo.dataReady.value(), QStringLiteral("repo not initialised"));
        check(stringLocale.initialised.value(), QStringLiteral("StringLocale not initialised"));
        check(stringLocale.settingsLanguage() == c.choice,
              QStringLiteral("choice ") + toText(stringLocale.settingsLanguage()));
        const QString ui = stringLocale.locale() ? stringLocale.locale()->toString() : QString();
        check(ui == QString::fromUtf8(c.uiLocale), QStringLiteral("ui locale ") + ui);
        check(repo.currentLocaleName() == QString::fromUtf8(c.appLocale),
              QStringLiteral("app locale ") + repo.currentLocaleName());
        const QStringList lines =
            log.messages(QStringLiteral("DEBUG"), QStringLiteral("LanguageRegionRepo"));
        check(lines == QStringList{QStringLiteral("init"), QStringLiteral("initInternal ") +
                                                               QString::fromUtf8(c.appLocale)},
              QStringLiteral("repo lines: ") + lines.join(QStringLiteral(" | ")));
        // The choice is read, never written back.
        check(
            SpUtil::getInstance().getString(QStringLiteral("key_language"), QStringLiteral("-")) ==
                (c.stored ? QString::fromUtf8(c.stored) : QStringLiteral("-")),
            QStringLiteral("stored value changed"));
        // A second init of the StringLocale keeps the first reading.
        test::runTask(stringLocale.init());
        check(stringLocale.settingsLanguage() == c.choice,
              QStringLiteral("second init changed the choice"));
    }
    check.finish();
}

TEST(LanguageStart, StoredChoiceGivesUiLocaleAndAppLocale) {
    test::runEachInFreshProcess(kCases, runCase);
}

}  // namespace
