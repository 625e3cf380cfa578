// Both host programs started as child processes on a private X server: first frame and
// place, hidden-until-shown, single instance per edition and the exit codes. Every wait
// has a time-out that kills the children; logs are read after the processes have ended.
#include <gtest/gtest.h>

#include "host_process_fixture.h"
#include "support/budget.h"

namespace {

using namespace tavrel::host::testing;

TEST_F(HostProcesses, LiteShowsAtItsFirstFrameDockedBottomRightAndStaysSingle) {
    QProcess* first = start(QStringLiteral("lite"), QStringLiteral("first"));
    ASSERT_TRUE(waitFor(
        [&] { return report(QStringLiteral("first")).contains(QStringLiteral("shown ")); }, 20000));

    QProcess* second = start(QStringLiteral("lite"), QStringLiteral("second"));
    ASSERT_TRUE(second->waitForFinished(tavrel::test::budgetMs(15000)));
    EXPECT_EQ(second->exitCode(), 1);
    EXPECT_EQ(endNormally(first, QStringLiteral("first")), 0);

    const QString rep = report(QStringLiteral("first"));
    EXPECT_TRUE(rep.contains(QStringLiteral("args 3 [one||three]"))) << rep.toStdString();
    // No window manager: the work area is the whole screen, so the taskbar height is 72.
    EXPECT_TRUE(rep.contains(QStringLiteral("shown 1281 426 627 570"))) << rep.toStdString();
    EXPECT_TRUE(report(QStringLiteral("second")).isEmpty());  // it never started the app
    const QString err = readAll(dir.filePath(QStringLiteral("first.err")));
    EXPECT_TRUE(err.contains(QStringLiteral("wndHeight: 570, wndWidth: 627"))) << err.toStdString();
    EXPECT_TRUE(err.contains(
        QStringLiteral("Window brought to the front at the request of another instance")))
        << err.toStdString();
    EXPECT_TRUE(
        readAll(dir.filePath(QStringLiteral("first.agent"))).contains(QStringLiteral("33 tavrel")));
}

TEST_F(HostProcesses, FullWindowWaitsForTheAppAndTheEditionsDoNotCollide) {
    const QString trigger = dir.filePath(QStringLiteral("full.show"));
    QProcess* full = start(QStringLiteral("full"), QStringLiteral("full"),
                           {QStringLiteral("TAVREL_HOST_TEST_SHOW_TRIGGER=") + trigger});
    ASSERT_TRUE(waitFor(
        [&] { return report(QStringLiteral("full")).contains(QStringLiteral("frame ")); }, 20000));

    QProcess* lite = start(QStringLiteral("lite"), QStringLiteral("lite"));
    ASSERT_TRUE(waitFor(
        [&] { return report(QStringLiteral("lite")).contains(QStringLiteral("shown ")); }, 20000));
    // Frames have been drawn all this while, yet the full window has not appeared.
    EXPECT_TRUE(report(QStringLiteral("full")).contains(QStringLiteral("frame visible=0")));
    EXPECT_FALSE(report(QStringLiteral("full")).contains(QStringLiteral("shown ")));

    touch(QStringLiteral("full.show"));
    ASSERT_TRUE(waitFor(
        [&] { return report(QStringLiteral("full")).contains(QStringLiteral("shown ")); }, 20000));
    EXPECT_EQ(endNormally(full, QStringLiteral("full")), 0);
    EXPECT_EQ(endNormally(lite, QStringLiteral("lite")), 0);
    // Sized through the kit and aligned at the top centre of the 1920-wide work area.
    EXPECT_TRUE(report(QStringLiteral("full")).contains(QStringLiteral("shown 480 0 960 600")))
        << report(QStringLiteral("full")).toStdString();
    // Neither window has the desktop's frame: Lite has no caption, the full host's window
    // kit draws a custom frame.
    EXPECT_TRUE(report(QStringLiteral("full")).contains(QStringLiteral("frameless=1")))
        << report(QStringLiteral("full")).toStdString();
    EXPECT_TRUE(report(QStringLiteral("lite")).contains(QStringLiteral("frameless=1")))
        << report(QStringLiteral("lite")).toStdString();
}

// The second instance stops at the single-instance check, before the window system: with a
// Qt platform that does not exist it would abort the moment it made its application object.
TEST_F(HostProcesses, ASecondInstanceExitsBeforeMakingAnythingOfTheWindowSystem) {
    QProcess* first = start(QStringLiteral("full"), QStringLiteral("first"));
    ASSERT_TRUE(waitFor(
        [&] { return report(QStringLiteral("first")).contains(QStringLiteral("frame ")); }, 20000));

    QProcess* second = start(QStringLiteral("full"), QStringLiteral("second"),
                             {QStringLiteral("QT_QPA_PLATFORM=no-such-platform")});
    ASSERT_TRUE(second->waitForFinished(tavrel::test::budgetMs(15000)));
    EXPECT_EQ(second->exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(second->exitCode(), 1);
    EXPECT_FALSE(readAll(dir.filePath(QStringLiteral("second.err")))
                     .contains(QStringLiteral("platform plugin")));
    EXPECT_EQ(endNormally(first, QStringLiteral("first")), 0);
}

}  // namespace
