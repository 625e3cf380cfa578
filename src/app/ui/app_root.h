#pragma once

#include <QPointer>
#include <QWidget>
#include <functional>
#include <optional>

#include "utils/struct/app_locale.h"

namespace tavrel {

class StringLocale;

// The UI root: holds the StringLocale and rebuilds the application content each time it is
// built. A build happens when the root is first shown, when the StringLocale notifies and when
// the system's locale changes. Each build runs, in this order, the locale resolution callback
// (with the chosen locale, or the system's when the choice is automatic), loads the messages of
// the resolved locale, then runs the builder. The first build puts the edition's content in
// place (LiteApp, or FullApp around the router's content); later ones keep it, since every
// text re-reads itself when the messages load.
class AppRoot : public QWidget {
    Q_OBJECT
public:
    explicit AppRoot(StringLocale& stringLocale, QWidget* parent = nullptr);

    // The resolution callback: the locale the app shows for the toolkit's preferred one.
    static AppLocale resolveLocale(const std::optional<AppLocale>& preferred);

    // Runs one build now.
    void rebuild();

    int buildCount() const { return _builds; }
    QWidget* content() const { return _content; }

    // Observes each step of a build ("callback", "builder"), for tests.
    static void setBuildObserverForTesting(std::function<void(const char* step)> observer);

protected:
    bool event(QEvent* e) override;

private:
    QWidget* buildContent();

    StringLocale& _stringLocale;
    QPointer<QWidget> _content;
    int _builds = 0;
};

}  // namespace tavrel
