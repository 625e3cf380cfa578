// The real Lite host program with its real app library on a fresh sample machine, against
// the backend stand-in: the app trusts the stand-in through the machine's certs/ folder
// alone, finds the sample machine's three games, loads the catalogue that names them and
// stores their art from the backend. A screenshot of the window is written for people to
// look at (it is not compared).

#include <QElapsedTimer>
#include <QFileInfo>
#include <map>

#include "road_fixture.h"
#include "standins/backend/sample_games.h"
#include "support/budget.h"

namespace tavrel::test::road {
namespace {

class HostOnSampleMachine : public SampleRoad {
protected:
    // appId -> "platformType|configurationImageUri" of the stored LocalApp rows.
    std::map<std::string, std::string> storedGames() const {
        std::map<std::string, std::string> out;
        for (const QStringList& row :
             dbRows(QStringLiteral("lite"),
                    "SELECT \"appId\", \"platformType\", \"configurationImageUri\" "
                    "FROM \"LocalApp\""))
            out[row.value(0).toStdString()] = (row.value(1) + u'|' + row.value(2)).toStdString();
        return out;
    }
};

TEST_F(HostOnSampleMachine, LiteFindsTheSampleGamesMatchedAgainstTheStandin) {
    makeSampleMachine();
    startBackend();
    QProcess* lite = start(QStringLiteral("lite"), QStringLiteral("lite"));
    ASSERT_TRUE(lite->waitForStarted(10000));

    // Every installed sample game becomes a row, with the tile the backend gave for it.
    const QString base = QStringLiteral("https://127.0.0.1:%1").arg(TAVREL_BACKEND_TEST_PORT);
    std::map<std::string, std::string> expected;
    for (const auto& g : standin::sampleGames()) {
        if (!g.installed) continue;
        const int type = g.platform == standin::SamplePlatform::steam  ? 3
                         : g.platform == standin::SamplePlatform::epic ? 4
                                                                       : 5;
        expected[g.platformId] = std::to_string(type) + "|" + base.toStdString() + "/art/" +
                                 std::to_string(g.catalogueId) + "/tile.png";
    }
    // Start-up is over when the catalogue was read and the backend's art stored.
    const bool settled = waitFor(
        [&] {
            if (lite->state() != QProcess::Running) return true;
            const QString log = dayLog();
            return log.contains(QStringLiteral("searchedModBean ")) &&
                   log.contains(QStringLiteral("/ReportManager][")) && storedGames() == expected;
        },
        90000);
    screenshot(QStringLiteral("sample_road_lite.png"));
    const auto rows = [this] {
        std::string text;
        for (const auto& [id, row] : storedGames()) text += id + " " + row + "\n";
        return text;
    };
    ASSERT_TRUE(settled && lite->state() == QProcess::Running) << "stored:\n"
                                                               << rows() << "backend:\n"
                                                               << backendLog().toStdString();
    lite->terminate();
    if (!lite->waitForFinished(tavrel::test::budgetMs(15000))) {
        lite->kill();
        lite->waitForFinished(tavrel::test::budgetMs(5000));
    }
    EXPECT_EQ(stopBackend(), 0) << backendLog().toStdString();

    EXPECT_EQ(storedGames(), expected) << dayLog().toStdString();

    // The catalogue came from the backend's answer, and nothing was refused for trust.
    const QString log = dayLog();
    EXPECT_TRUE(log.contains(QStringLiteral("_loadConfigJson from [") + base +
                             QStringLiteral("/catalogue/lite.json]")))
        << log.toStdString();
    for (const auto& g : standin::sampleGames())
        EXPECT_TRUE(log.contains(QString::fromStdString(g.name) + QStringLiteral("|"))) << g.name;
    EXPECT_FALSE(backendLog().contains(QStringLiteral("-> 404"))) << backendLog().toStdString();
}

// A host that cannot reach its display ends at once. The road's wait sees that end at once
// rather than running out its time, and its failure message carries the host's own words.
TEST_F(HostOnSampleMachine, AHostWithoutItsDisplayEndsTheWaitAtOnceInItsOwnWords) {
    int number = 900;
    while (QFileInfo::exists(QStringLiteral("/tmp/.X11-unix/X%1").arg(number)) ||
           QFileInfo::exists(QStringLiteral("/tmp/.X%1-lock").arg(number)))
        ++number;
    QProcess* lite = start(QStringLiteral("lite"), QStringLiteral("lite"),
                           {QStringLiteral("DISPLAY=:%1").arg(number)});
    ASSERT_TRUE(lite->waitForStarted(10000));
    QElapsedTimer waited;
    waited.start();
    EXPECT_FALSE(whileRunning(
        lite, [] { return false; }, 90000));
    EXPECT_LT(waited.elapsed(), 10000);
    const std::string words = why(QStringLiteral("lite"), lite);
    EXPECT_NE(words.find("has ended"), std::string::npos) << words;
    EXPECT_NE(words.find("could not connect to display :" + std::to_string(number)),
              std::string::npos)
        << words;
}

}  // namespace
}  // namespace tavrel::test::road
