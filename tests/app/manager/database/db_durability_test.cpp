/*
 * Checks that a database written by a separate process survives that process being killed
 * mid-write. A helper program fills the database in numbered rounds and prints progress lines, and
 * the test reads those lines until the helper reports it is inside the target round, then kills
 * it. After the kill, the database is opened in this process and its rows are counted per round.
 * Every round committed before the kill must be complete, and nothing of the interrupted round may
 * be present. Stop round 0 covers a kill during the very first transaction, where the reopened
 * database must be empty.
 */
#include <gtest/gtest.h>

#include <QProcess>
#include <QProcessEnvironment>
#include <map>

#include "db_fixture.h"
#include "manager/database/object_database.h"
#include "support/budget.h"
#include "support/qt_test_util.h"

using namespace tavrel;
using tavrel::test::runTask;

namespace {

using DbDurabilityTest = tavrel::test::DbFixture;

// A process killed with SIGKILL in the middle of a transaction's put-all loop leaves a
// database that opens and holds exactly the transactions committed before.
TEST_F(DbDurabilityTest, KilledWriterLeavesOnlyWholeTransactions) {
    constexpr int kRounds = 6;
    constexpr int kPerRound = 200;
    for (const int stopRound : {0, 3}) {
        SCOPED_TRACE(stopRound);
        // Each iteration starts with no database file, so the row counts below reflect only this
        // iteration's helper.
        for (const auto& name : filesInFolder()) QFile::remove(QDir(folder()).filePath(name));

        QProcess helper;
        helper.setProgram(QStringLiteral(TAVREL_TEST_HELPER_DIR "/db_kill_helper"));
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        // The helper gets this test's machine root, so its C:\db names the same native folder that
        // openDb() uses here.
        env.insert(QStringLiteral("TAVREL_MACHINE"), QString::fromStdString(machine.root()));
        helper.setProcessEnvironment(env);
        helper.setArguments({winFolder(), QString::number(kRounds), QString::number(kPerRound),
                             QString::number(stopRound)});
        helper.start();
        ASSERT_TRUE(helper.waitForStarted(10000));

        QStringList lines;
        const QString mid = QStringLiteral("mid %1").arg(stopRound);
        // This waits at most 50 times, for up to 10 seconds each, and stops as soon as the "mid"
        // line for the target round has been read.
        for (int waits = 0; waits < 50 && !lines.contains(mid); ++waits) {
            // If nothing is buffered and no output arrives in time, the loop gives up, and the
            // assertion below prints the lines read so far and the helper's stderr.
            if (!helper.canReadLine() && !helper.waitForReadyRead(10000)) break;
            while (helper.canReadLine()) lines << QString::fromUtf8(helper.readLine()).trimmed();
        }
        ASSERT_TRUE(lines.contains(mid))
            << lines.join(u'|').toStdString() << helper.readAllStandardError().toStdString();
        helper.kill();  // SIGKILL: no clean-up of any kind runs
        ASSERT_TRUE(helper.waitForFinished(tavrel::test::budgetMs(10000)));
        // CrashExit shows that the helper ended because of the kill, not by finishing its rounds
        // and exiting normally.
        EXPECT_EQ(helper.exitStatus(), QProcess::CrashExit);
        for (int r = 0; r < stopRound; ++r)
            EXPECT_TRUE(lines.contains(QStringLiteral("committed %1").arg(r)));

        auto db = openDb();
        std::map<QString, int> perRound;
        // Rows are grouped by appName, which the checks below expect to be "round r" for the round
        // that wrote them.
        for (const auto& app : runTask(db->localApps().findAll())) ++perRound[app->appName];
        // With stopRound 3, exactly three names may appear, one each for rounds 0, 1 and 2.
        EXPECT_EQ(perRound.size(), static_cast<std::size_t>(stopRound));
        for (int r = 0; r < stopRound; ++r)
            EXPECT_EQ(perRound[QStringLiteral("round %1").arg(r)], kPerRound);
        // A partly written round would show up here with a count between 1 and kPerRound, so any
        // count other than zero fails.
        EXPECT_EQ(perRound.count(QStringLiteral("round %1").arg(stopRound)), 0u);
    }
}

}  // namespace
