// The title bar's close control on the real hosts with their real app libraries on a sample
// machine, pressed from outside with the pointer: the app hides the host's window by its title (the
// app and the host share one platform layer, so the app's lookup finds the window the host made),
// and starting the program again brings the hidden window back by its title.

#include <QStandardPaths>

#include "road_fixture.h"
#include "support/budget.h"
#include "ui/widget/units.h"
#include "x_screen.h"

namespace tavrel::test::road {
namespace {

struct Edition {
    const char* name;
    const char* title;
    const char* startedLine;  // the day log's line once the last manager has started
};

class WindowCloseRoad : public SampleRoad {
protected:
    void SetUp() override {
        SampleRoad::SetUp();
        if (IsSkipped()) return;
        if (QStandardPaths::findExecutable(QStringLiteral("xdotool")).isEmpty())
            GTEST_SKIP() << "no xdotool to drive the window";
        screen = std::make_unique<XScreen>(display);
    }

    // The close control of the title bar: the row's last control, 32 units wide, before a
    // 24-unit margin, in the middle of the 74-unit bar.
    static QPoint closeControl(const QString& edition, QRect window) {
        const double u = edition == QStringLiteral("lite")
                             ? Units::scaledFactor(window.size(), UnitsScope::kLiteDesignSize)
                             : 0.6;
        return QPoint(window.right() - int((24 + 16) * u), window.top() + int(37 * u));
    }

    static bool endProgram(QProcess* app) {
        app->terminate();
        if (!app->waitForFinished(tavrel::test::budgetMs(15000))) app->kill();
        return app->waitForFinished(tavrel::test::budgetMs(5000)) ||
               app->state() == QProcess::NotRunning;
    }

    std::unique_ptr<XScreen> screen;
};

TEST_F(WindowCloseRoad, CloseHidesTheHostsWindowAndStartingAgainBringsItBack) {
    // No backend: the window's controls do not depend on it (and the tests' port may be
    // someone else's meanwhile).
    makeSampleMachine();
    const Edition editions[] = {{"lite", "TavrelLite", "[DEBUG/ReportManager][main]: init end"},
                                {"full", "3D Vantoria", "[DEBUG/ReportManager][main]: init end"}};
    for (const Edition& e : editions) {
        SCOPED_TRACE(e.name);
        const QString edition = QLatin1String(e.name), title = QLatin1String(e.title);
        QRect window;
        // Shown: this start's managers have started (a line of the day log after what
        // earlier starts wrote) and the window is on the screen.
        const auto showsUp = [&](QProcess* app, qsizetype logBefore) {
            return waitFor(
                       [&] {
                           if (app->state() != QProcess::Running) return true;
                           const QStringList named = screen->windowsNamed(title);
                           if (named.isEmpty() || dayLog(edition).mid(logBefore).indexOf(
                                                      QLatin1String(e.startedLine)) < 0)
                               return false;
                           window = screen->geometry(named.front());
                           return !window.isEmpty();
                       },
                       90000) &&
                   app->state() == QProcess::Running;
        };
        // The full edition's first start asks for its agreements in a modal dialog that
        // holds the window's controls: accepted beforehand, as after a first start.
        if (edition == QStringLiteral("full")) {
            ASSERT_TRUE(acceptAgreement());
        }
        QProcess* app = start(edition, edition);
        ASSERT_TRUE(app->waitForStarted(10000));
        ASSERT_TRUE(showsUp(app, 0)) << tail(dayLog(edition));
        screenshot(QStringLiteral("close_%1_1_shown.png").arg(edition));

        ASSERT_TRUE(screen->click(closeControl(edition, window)));
        const bool hidden = waitFor([&] { return screen->windowsNamed(title).isEmpty(); }, 10000);
        screenshot(QStringLiteral("close_%1_2_closed.png").arg(edition));
        ASSERT_TRUE(hidden) << "the window stayed after the close control" << tail(dayLog(edition));
        EXPECT_EQ(app->state(), QProcess::Running) << "closing only hides the window";

        // A second start finds the hidden window by its title, shows it and exits.
        QProcess* again = start(edition, edition + QStringLiteral("-again"));
        ASSERT_TRUE(again->waitForFinished(tavrel::test::budgetMs(30000)));
        EXPECT_EQ(again->exitCode(), 1);
        EXPECT_TRUE(waitFor([&] { return !screen->windowsNamed(title).isEmpty(); }, 10000))
            << "the hidden window did not come back";
        screenshot(QStringLiteral("close_%1_3_back.png").arg(edition));
        EXPECT_TRUE(endProgram(app));
    }
}

}  // namespace
}  // namespace tavrel::test::road
