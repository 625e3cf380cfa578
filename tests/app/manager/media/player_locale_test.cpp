// The player core refuses to start when numbers are not written the C way; a Qt program
// under a German locale has a comma for a decimal point. A child made under such a locale
// (built with localedef into a folder of the test's own) still gets a player.
#include <gtest/gtest.h>

#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

#include "support/budget.h"

TEST(PlayerLocale, ACoreIsMadeUnderAGermanLocale) {
    if (QStandardPaths::findExecutable(QStringLiteral("localedef")).isEmpty())
        GTEST_SKIP() << "no localedef (package locales)";
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    QProcess localedef;
    localedef.start(QStringLiteral("localedef"),
                    {QStringLiteral("-i"), QStringLiteral("de_DE"), QStringLiteral("-f"),
                     QStringLiteral("UTF-8"), folder.filePath(QStringLiteral("de_DE.UTF-8"))});
    ASSERT_TRUE(localedef.waitForFinished(tavrel::test::budgetMs(120000)));
    ASSERT_EQ(localedef.exitCode(), 0) << localedef.readAllStandardError().toStdString();

    QProcess child;
    auto env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("LOCPATH"), folder.path());
    env.insert(QStringLiteral("LANG"), QStringLiteral("de_DE.UTF-8"));
    env.insert(QStringLiteral("LC_ALL"), QStringLiteral("de_DE.UTF-8"));
    child.setProcessEnvironment(env);
    child.start(QStringLiteral(TAVREL_TEST_HELPER_DIR "/player_locale_helper"), {});
    ASSERT_TRUE(child.waitForFinished(tavrel::test::budgetMs(120000)));
    const QString out = QString::fromUtf8(child.readAllStandardOutput());
    EXPECT_TRUE(out.contains(QLatin1String("decimal ,")))
        << "the locale did not take: " << out.toStdString();
    EXPECT_TRUE(out.contains(QLatin1String("handle yes")))
        << out.toStdString() << child.readAllStandardError().toStdString();
    EXPECT_EQ(child.exitCode(), 0);
}
