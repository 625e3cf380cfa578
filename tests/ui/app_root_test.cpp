// Builds of the UI root: the first one, a StringLocale notification and a system locale
// change each run the resolution callback and then the builder; the builder asks for the
// platform's locale only with the automatic choice; each edition shows its own content.
// The edition settings and the language singletons are set once per process, so every case
// runs in a fresh copy of this program (a death-test child) with its own machine.
#include "ui/app_root.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMutex>
#include <cstdio>
#include <cstdlib>

#include "edition/dimension.h"
#include "edition/flavors.h"
#include "generated/l10n.h"
#include "manager/business/cache_manager.h"
#include "manager/database/sp.h"
#include "manager/locale/language_region_repo.h"
#include "manager/locale/string_locale.h"
#include "support/app_preferences_fixture.h"
#include "support/fresh_process.h"
#include "support/machine_fixture.h"
#include "support/qt_test_util.h"
#include "support/seam_guard.h"
#include "utils/log/xlog.h"

using namespace tavrel;

namespace {

struct RootCase {
    const char* name;
    bool full;
    const char* stored;   // nullptr: no preference file (automatic choice)
    const char* shown;    // the page's text after every build
    int refreshPerBuild;  // "refreshLocale " lines per build
};

// The platform says French throughout; a chosen German must win over it.
const RootCase kCases[] = {
    {"LiteAutomatic", false, nullptr, "Chargement...", 2},
    {"LiteGerman", false, "de", "Wird geladen...", 1},
    {"FullAutomatic", true, nullptr, "Rechercher des jeux...", 2},
    {"FullGerman", true, "de", "Spiele suchen...", 1},
};

[[noreturn]] void runCase(const RootCase& c) {
    test::ChildChecks check;
    if (c.full) {
        Dimension::getInstance().initDimension({"cn", "pelm", "tavrel", "production", "official"});
    } else {
        Dimension::getInstance().initDimension(
            {"fn", "ulvex", "tavrelLite", "production", "official"});
    }
    {
        test::MachineBuilder machine;
        if (c.stored)
            test::writeStoredPreferences(
                machine, "{\"tavrel::key_language\": \"" + std::string(c.stored) + "\"}");
        LanguageRegionRepo::setPlatformLocaleTextForTesting([] { return QStringLiteral("fr_FR"); });
        test::runTask(SpUtil::getInstance().init());
        test::runTask(LanguageRegionRepo::getInstance().init());

        QStringList steps;
        test::SeamGuard buildObserverSeam(
            &AppRoot::setBuildObserverForTesting,
            [&](const char* step) { steps << QString::fromLatin1(step); });
        QMutex linesLock;
        int refreshLines = 0;
        log_testing::setConsoleSink([&](const QString& line) {
            QMutexLocker g(&linesLock);
            if (line.contains(QStringLiteral("refreshLocale "))) ++refreshLines;
        });
        const int clearsBefore = CacheManager::getInstance().clearCount();

        AppRoot root(StringLocale::getInstance());
        auto expectBuild = [&](int builds, const QString& when) {
            QStringList expected;
            for (int i = 0; i < builds; ++i)
                expected << QStringLiteral("callback") << QStringLiteral("builder");
            check(steps == expected, when + QStringLiteral(": steps ") + steps.join(u','));
            {
                QMutexLocker g(&linesLock);
                check(refreshLines == builds * c.refreshPerBuild,
                      when + QStringLiteral(": refreshLocale lines ") +
                          QString::number(refreshLines));
            }
            QWidget* content = root.content();
            QWidget* page = nullptr;
            if (content && c.full) page = content->findChild<QWidget*>(QStringLiteral("GamePage"));
            if (content && !c.full && content->objectName() == QStringLiteral("LiteApp"))
                page = content->findChild<QWidget*>(QStringLiteral("LiteMainPage"));
            check(page != nullptr, when + QStringLiteral(": edition content missing"));
            if (content && c.full)
                check(content->findChild<QWidget*>(QStringLiteral("LiteApp")) == nullptr,
                      when + QStringLiteral(": full edition shows LiteApp"));
            // The full library shows its search hint at once; the Lite page waits on its
            // first load here (no manager was started).
            QString shown = QStringLiteral("nothing");
            if (page && c.full) {
                if (auto* field = page->findChild<QLineEdit*>()) shown = field->placeholderText();
            } else if (page) {
                if (auto* text = page->findChild<QLabel*>(QStringLiteral("loadingText")))
                    shown = text->text();
            }
            check(shown == QString::fromUtf8(c.shown), when + QStringLiteral(": shown ") + shown);
        };

        expectBuild(1, QStringLiteral("first build"));
        StringLocale::getInstance().notifyListeners();
        expectBuild(2, QStringLiteral("notification"));
        QEvent change(QEvent::LocaleChange);
        QCoreApplication::sendEvent(&root, &change);
        expectBuild(3, QStringLiteral("locale change"));

        // Initialisation already set the app locale that every build resolves to: no build
        // clears the request cache.
        check(CacheManager::getInstance().clearCount() == clearsBefore,
              QStringLiteral("cache clears ") +
                  QString::number(CacheManager::getInstance().clearCount() - clearsBefore));
        check(
            LanguageRegionRepo::getInstance().currentLocaleName() ==
                (c.stored ? QStringLiteral("de_DE") : QStringLiteral("fr_FR")),
            QStringLiteral("app locale ") + LanguageRegionRepo::getInstance().currentLocaleName());

        log_testing::setConsoleSink({});
        buildObserverSeam.restore();
        test::drainEvents();
    }
    check.finish();
}

TEST(AppRootBuilds, CallbackThenBuilderOnEveryBuild) {
    test::runEachInFreshProcess(kCases, runCase);
}

}  // namespace
