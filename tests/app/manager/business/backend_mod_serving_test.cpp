// The stand-in program's mods: archives of a real mod's size, served at the rate it is given,
// a range as well, so an install's progress can be seen; its catalogue names the archive it
// serves.

#include <gtest/gtest.h>

#include <QCryptographicHash>
#include <QElapsedTimer>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <filesystem>
#include <fstream>

#include "facility/download/download_manager.h"
#include "standins/backend/backend_content.h"
#include "standins/backend/backend_server.h"
#include "standins/backend/ca_store.h"
#include "support/machine_fixture.h"
#include "support/machine_tls.h"
#include "support/qt_test_util.h"

namespace tavrel::test {
namespace {

// The pace is checked against the real archive that the server serves, once for the whole file and
// once for a range, so that a range cannot bypass the rate.
TEST(BackendModServing, RealisticArchivesGoNoFasterThanTheRate) {
    MachineBuilder machine;
    // The CA lives in its own data folder, and only its PEM is written under certs/, which is
    // where machineTls() picks up its trusted roots.
    const auto ca = standin::StoredCa::openOrCreate(machine.root() + "/standin-data", "Test");
    writeNative(machine.root() + "/certs/standin.pem", ca.pem());
    auto [cert, key] = ca.issueLoopbackLeaf(1);
    constexpr long long kRate = 4 * 1024 * 1024;
    standin::BackendServer server(cert.get(), key.get(), nullptr);
    // The second field is the rate in bytes per second, 4 MiB here; the third is the installer,
    // which is left empty because only the update test below needs one.
    server.setModServing({true, kRate, {}});
    std::string error;
    // Port 0 is passed, and every request is then built from baseUrl(), so no fixed port is
    // assumed.
    ASSERT_TRUE(server.start(0, &error, nullptr)) << error;

    const standin::SampleGame& game = standin::sampleGames().front();
    const std::string path = standin::BackendContent::modPath(game);
    const standin::ServedBytes* served = server.content().file(path);
    ASSERT_TRUE(served);
    EXPECT_GE(served->bytes.size(), 2u * 1024 * 1024) << "a few MB, as a real mod";
    // The served bytes must match a freshly built sample archive in length, so the catalogue and
    // the server describe the same file.
    EXPECT_EQ(served->bytes.size(), standin::sampleModArchive(game, true).size());

    struct Case {
        const char* name;
        // The expected body is served->bytes from this offset on, so an offset of 0 compares
        // against the whole file.
        qint64 from;  // the range's first byte, 0 for the whole file
    };
    const Case cases[] = {{"whole", 0}, {"range from the middle", 1024 * 1024}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QNetworkAccessManager nam;
        QNetworkRequest request(QUrl(QString::fromStdString(server.baseUrl() + path)));
        request.setSslConfiguration(machineTls());
        // The open range "bytes=N-" asks for everything from byte N to the end.
        if (c.from > 0) request.setRawHeader("Range", "bytes=" + QByteArray::number(c.from) + "-");
        QElapsedTimer clock;
        clock.start();
        QNetworkReply* reply = nam.get(request);
        ASSERT_TRUE(spinUntil([reply] { return reply->isFinished(); }, 60000));
        const qint64 ms = clock.elapsed();
        ASSERT_EQ(reply->error(), QNetworkReply::NoError) << reply->errorString().toStdString();
        const QByteArray body = reply->readAll();
        reply->deleteLater();
        // A range reply must start exactly at the asked byte, not at some piece boundary near it.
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
    // The installer is 2 MiB, starting with "MZ" and filled with 'i', so its bound works out as in
    // the mod test, 496 ms.
    installer.resize(std::size_t(2) * 1024 * 1024, 'i');
    standin::BackendServer server(cert.get(), key.get(), nullptr);
    server.setModServing({true, kRate, installer});
    server.setUpdateOffer(standin::BackendServer::UpdateOffer::normal);
    std::string error;
    ASSERT_TRUE(server.start(0, &error, nullptr)) << error;
    std::string path;
    // content() is const, so it is cast to reach updateFile(); the call writes the URL path of the
    // update file into path.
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

// Its files carry a strong ETag and honour If-Range, so a download paused half-way
// continues from its ".part" with a range (and a range of another version gets the whole
// file).
TEST(BackendModServing, ADownloadPausedHalfWayContinuesByRange) {
    MachineBuilder machine;
    const auto ca = standin::StoredCa::openOrCreate(machine.root() + "/standin-data", "Test");
    writeNative(machine.root() + "/certs/standin.pem", ca.pem());
    auto [cert, key] = ca.issueLoopbackLeaf(1);
    standin::BackendServer server(cert.get(), key.get(), nullptr);
    server.setModServing({true, 4 * 1024 * 1024, {}});
    std::string error;
    ASSERT_TRUE(server.start(0, &error, nullptr)) << error;
    const std::string path = standin::BackendContent::modPath(standin::sampleGames().front());
    const std::string& bytes = server.content().file(path)->bytes;

    QNetworkAccessManager nam;
    // Every request asks for the range from byte 1000 on, and only the If-Range validator changes
    // between calls.
    const auto get = [&](QByteArray ifRange) {
        QNetworkRequest request(QUrl(QString::fromStdString(server.baseUrl() + path)));
        request.setSslConfiguration(machineTls());
        request.setRawHeader("Range", "bytes=1000-");
        request.setRawHeader("If-Range", ifRange);
        QNetworkReply* reply = nam.get(request);
        EXPECT_TRUE(spinUntil([reply] { return reply->isFinished(); }, 60000));
        reply->deleteLater();
        return reply;
    };
    // This first call serves only to read the ETag; its own status is checked on the next call
    // with the same validator.
    const QByteArray etag = get("\"other\"")->rawHeader("ETag");
    // The strong ETag is the quoted MD5 hex of the file's bytes, so it changes whenever the
    // content changes.
    EXPECT_EQ(etag.toStdString(), "\"" + standin::md5Hex(bytes) + "\"");
    QNetworkReply* other = get("\"other\"");
    // An If-Range that does not match makes the server ignore the Range and send status 200 with
    // the whole file.
    EXPECT_EQ(other->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(), 200);
    EXPECT_EQ(other->readAll().size(), qsizetype(bytes.size()));
    QNetworkReply* same = get(etag);
    // A matching validator gives status 206 with only the bytes from 1000 on.
    EXPECT_EQ(same->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(), 206);
    EXPECT_EQ(same->readAll().toStdString(), bytes.substr(1000));

    auto options = download::defaultDownloadOptions();
    options.tls = machineTls();
    download::DownloadManager manager(options);
    download::DownloadTask task;
    task.taskId = QStringLiteral("mod");
    task.url = QString::fromStdString(server.baseUrl() + path);
    // The Windows path C:\dl ends up under machine.driveC() + "/dl", which is where part and the
    // final file are read from.
    task.directory = QStringLiteral("C:\\dl");
    task.filename = QStringLiteral("mod.zip");
    const std::string part = machine.driveC() + "/dl/mod.zip.part";
    const auto partSize = [&] {
        std::error_code ec;
        const auto n = std::filesystem::file_size(part, ec);
        // A missing .part file counts as 0 bytes, so the wait below simply keeps polling until the
        // download has created it.
        return ec ? 0 : n;
    };
    const auto observed = manager.observe(task.taskId);
    ASSERT_TRUE(runTask(manager.enqueue(task)));
    // Pausing only after 512 KiB have landed means the resume really has to continue from a
    // partial file.
    ASSERT_TRUE(spinUntil([&] { return partSize() >= 512 * 1024; }, 30000));
    ASSERT_TRUE(runTask(manager.pause(task.taskId)));
    ASSERT_TRUE(
        spinUntil([&] { return observed->state.value() == download::DownloadState::paused; }));
    const auto kept = partSize();
    // If the download had already finished before the pause, the resume would prove nothing, so
    // that case stops the test.
    ASSERT_LT(kept, bytes.size());
    EXPECT_TRUE(runTask(manager.resume(task))) << "the state kept a validator";
    EXPECT_TRUE(spinUntil(
        [&] { return observed->state.value() == download::DownloadState::complete; }, 60000));
    std::ifstream in(machine.driveC() + "/dl/mod.zip", std::ios::binary);
    // The finished file must equal the served bytes, which shows the resumed range was joined at
    // the right offset.
    EXPECT_TRUE(std::string(std::istreambuf_iterator<char>(in), {}) == bytes);
    server.stop();
}

}  // namespace
}  // namespace tavrel::test
