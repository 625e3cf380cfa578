#pragma once

#include <QCoroTask>
#include <QObject>
#include <optional>

#include "manager/locale/settings_language.h"
#include "utils/observable.h"
#include "utils/struct/app_locale.h"

namespace tavrel {

// The user's language choice as stored in the preferences, and the locale the UI root shows
// (none for the automatic choice). A change notifier: the UI root rebuilds on `changed`.
class StringLocale : public QObject {
    Q_OBJECT
public:
    static StringLocale& getInstance();

    // Reads the stored choice once; later calls complete at once.
    QCoro::Task<> init();

    // The current choice; reading it before init is a programming error and throws.
    SettingsLanguage settingsLanguage() const;
    // The choice's locale; none for the automatic choice (and before init).
    const std::optional<AppLocale>& locale() const { return _locale; }

    Observable<bool> initialised{false};

    // Tells the listeners (the UI root) that the locale may have changed.
    void notifyListeners() { emit changed(); }

signals:
    void changed();

private:
    StringLocale() = default;

    std::optional<SettingsLanguage> _settingsLanguage;
    std::optional<AppLocale> _locale;
};

}  // namespace tavrel
