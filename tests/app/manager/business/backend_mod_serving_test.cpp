// The stand-in program's mods: archives of a real mod's size, served at the rate it is given,
// a range as well, so an install's progress can be seen; its catalogue names the archive it
// serves.

#include <gtest/gtest.h>

#include <QCryptographicHash>
#include <QElapsedTimer>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>

#include "standins/backend/backend_content.h"
#include "standins/backend/backend_server.h"
#include "standins/backend/ca_store.h"
#include "support/machine_fixture.h"
#include "support/machine_tls.h"
#include "support/qt_test_util.h"

namespace tavrel::test {
namespace {

TEST(BackendModServing, RealisticArchivesGoNoFasterThanTheRate) {
    MachineBuilder machine;
    const auto ca = standin::StoredCa::openOrCreate(machine.root() + "/standin-data", "Test");
    writeNative(machine.root() + "/certs/standin.pem", ca.pem());
    auto [cert, key] = ca.issueLoopbackLeaf(1);
    constexpr long long kRate = 4 * 1024 * 1024;
    standin::BackendServer server(cert.get(), key.get(), nullptr);
    server.setModServing({true, kRate, {}});
    std::string error;
    ASSERT_TRUE(server.start(0, &error, nullptr)) << error;

    const standin::SampleGame& game = standin::sampleGames().front();
    const std::string path = standin::BackendContent::modPath(game);
    const standin::ServedBytes* served = server.content().file(path);
    ASSERT_TRUE(served);
    EXPECT_GE(served->bytes.size(), 2u * 1024 * 1024) << "a few MB, as a real mod";
    EXPECT_EQ(served->bytes.size(), standin::sampleModArchive(game, true).size());

    struct Case {
        const char* name;
        qint64 from;  // the range's first byte, 0 for the whole file
    };
    const Case cases[] = {{"whole", 0}, {"range from the middle", 1024 * 1024}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QNetworkAccessManager nam;
        QNetworkRequest request(QUrl(QString::fromStdString(server.baseUrl() + path)));
        request.setSslConfiguration(machineTls());
        if (c.from > 0) request.setRawHeader("Range", "bytes=" + QByteArray::number(c.from) + "-");
        QElapsedTimer clock;
        clock.start();
        QNetworkReply* reply = nam.get(request);
        ASSERT_TRUE(spinUntil([reply] { return reply->isFinished(); }, 60000));
        const qint64 ms = clock.elapsed();
        ASSERT_EQ(reply->error(), QNetworkReply::NoError) << reply->errorString().toStdString();
        const QByteArray body = reply->readAll();
        reply->deleteLater();
        EXPECT_EQ(body.toStdString(), served->bytes.substr(std::size_t(c.from)));
        // A lower bound only: the pace never lets the bytes through faster than the rate
        // (less one piece's worth), however quick the machine is.
        const qint64 paced = (qint64(body.size()) - 16 * 1024) * 1000 / kRate;
        EXPECT_GE(ms, paced) << body.size() << " bytes";
    }
    server.stop();
}

// An update offered by the stand-in program is the installer it was given, served at the
// mods' rate so the update bar's progress can be seen.
TEST(BackendModServing, UpdatesAreTheGivenInstallerAtTheModsRate) {
    MachineBuilder machine;
    const auto ca = standin::StoredCa::openOrCreate(machine.root() + "/standin-data", "Test");
    writeNative(machine.root() + "/certs/standin.pem", ca.pem());
    auto [cert, key] = ca.issueLoopbackLeaf(1);
    constexpr long long kRate = 4 * 1024 * 1024;
    std::string installer = "MZ";
    installer.resize(std::size_t(2) * 1024 * 1024, 'i');
    standin::BackendServer server(cert.get(), key.get(), nullptr);
    server.setModServing({true, kRate, installer});
    server.setUpdateOffer(standin::BackendServer::UpdateOffer::normal);
    std::string error;
    ASSERT_TRUE(server.start(0, &error, nullptr)) << error;
    std::string path;
    const auto& served = const_cast<standin::BackendContent&>(server.content())
                             .updateFile(1, "99.0.0.0", &path, nullptr);
    EXPECT_EQ(served.bytes, installer);

    QNetworkAccessManager nam;
    QNetworkRequest request(QUrl(QString::fromStdString(server.baseUrl() + path)));
    request.setSslConfiguration(machineTls());
    QElapsedTimer clock;
    clock.start();
    QNetworkReply* reply = nam.get(request);
    ASSERT_TRUE(spinUntil([reply] { return reply->isFinished(); }, 60000));
    const qint64 ms = clock.elapsed();
    ASSERT_EQ(reply->error(), QNetworkReply::NoError) << reply->errorString().toStdString();
    const QByteArray body = reply->readAll();
    reply->deleteLater();
    EXPECT_EQ(body.toStdString(), installer);
    // A lower bound only, as for the mods.
    EXPECT_GE(ms, (qint64(body.size()) - 16 * 1024) * 1000 / kRate);
    server.stop();
}

}  // namespace
}  // namespace tavrel::test
