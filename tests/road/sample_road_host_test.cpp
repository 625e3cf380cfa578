// The real Lite host program with its real app library on a fresh sample machine, against
// the backend stand-in: the app trusts the stand-in through the machine's certs/ folder
// alone, finds the sample machine's three games, loads the catalogue that names them and
// stores their art from the backend. A screenshot of the window is written for people to
// look at (it is not compared).

#include <sqlite3.h>

#include <QDirIterator>
#include <QStringList>
#include <filesystem>
#include <map>

#include "platform/linux/machine.h"
#include "road_fixture.h"
#include "standins/backend/sample_games.h"

namespace tavrel::test::road {
namespace {

class HostOnSampleMachine : public SampleRoad {
protected:
    void SetUp() override {
        SampleRoad::SetUp();
        // The real app reads its assets beside it (the Plorix game list among them).
        QFile::link(kBin + QStringLiteral("/bin/lite/data/assets"),
                    dir.filePath(QStringLiteral("lite/data/assets")));
    }

    // Lite settings, its empty hosts pointing at the tests' port.
    QString appLibrary(const QString& edition) const override {
        if (edition == QStringLiteral("lite"))
            return kBin + QStringLiteral("/test_apps/libtavrel_app_lite_road.so");
        return SampleRoad::appLibrary(edition);
    }

    QString supportDir() const {
        return machine() + QStringLiteral("/drive_c/users/") +
               QString::fromStdString(platform::linuxdev::linuxUserName()) +
               QStringLiteral("/AppData/Roaming/ulvex/TavrelLite");
    }
    QString dayLog() const {
        QString text;
        if (supportDir().isEmpty()) return text;
        QDirIterator it(supportDir() + QStringLiteral("/log"), {QStringLiteral("*.main.log")},
                        QDir::Files);
        QStringList files;
        while (it.hasNext()) files << it.next();
        files.sort();
        for (const QString& f : files) text += readAll(f);
        return text;
    }

    // appId -> "platformType|configurationImageUri" of the stored LocalApp rows.
    std::map<std::string, std::string> storedGames() const {
        std::map<std::string, std::string> out;
        std::string file;
        std::error_code ec;
        for (auto i = std::filesystem::recursive_directory_iterator(supportDir().toStdString(), ec);
             !ec && i != std::filesystem::recursive_directory_iterator(); i.increment(ec))
            if (i->path().extension() == ".sqlite") file = i->path().string();
        if (file.empty()) return out;
        sqlite3* db = nullptr;
        if (sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
            sqlite3_close(db);
            return out;
        }
        sqlite3_stmt* st = nullptr;
        if (sqlite3_prepare_v2(db,
                               "SELECT \"appId\", \"platformType\", \"configurationImageUri\" "
                               "FROM \"LocalApp\"",
                               -1, &st, nullptr) == SQLITE_OK) {
            while (sqlite3_step(st) == SQLITE_ROW) {
                const auto text = [st](int i) {
                    const unsigned char* t = sqlite3_column_text(st, i);
                    return t ? std::string(reinterpret_cast<const char*>(t)) : std::string("-");
                };
                out[text(0)] = text(1) + "|" + text(2);
            }
        }
        sqlite3_finalize(st);
        sqlite3_close(db);
        return out;
    }

    void screenshot(const QString& name) {
        const QString folder = kBin + QStringLiteral("/test-screenshots");
        QDir().mkpath(folder);
        QProcess::execute(QStringLiteral("import"),
                          {QStringLiteral("-display"), display, QStringLiteral("-window"),
                           QStringLiteral("root"), folder + QLatin1Char('/') + name});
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
    if (!lite->waitForFinished(15000)) {
        lite->kill();
        lite->waitForFinished(5000);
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

}  // namespace
}  // namespace tavrel::test::road
