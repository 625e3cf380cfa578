// Installing a generated 200 MB mod from the loopback HTTPS backend (download, MD5 on a
// worker, rename, record) against curl fetching the same URL into a file, syncing the file
// and its folder and reading its MD5 with md5sum, in the same run. "ratio" is the install's
// time over that baseline's (lower is better; 1: no dearer), "ratio_bare" over curl alone. The bare
// transfer by the same manager and the MD5 alone are timed as well, to show where the time goes.
// Figures are printed as counters; nothing fails.

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <filesystem>
#include <fstream>
#include <random>

#include "app/manager/mod/windows_3d_mod_repo_test_peer.h"
#include "bench_support.h"
#include "durability.h"
#include "edition/dimension.h"
#include "facility/digest/file_md5.h"
#include "facility/download/download_manager.h"
#include "manager/database/database_mgr.h"
#include "manager/mod/windows_3d_mod_repo.h"
#include "support/loopback_backend.h"
#include "utils/log/log_testing.h"

using namespace tavrel;
namespace fs = std::filesystem;

namespace {

// One mebibyte in bytes; the generated mod is kModMB of these, 200 × 1,048,576 = 209,715,200
// bytes, the exact size both the install and curl must produce to count as a success.
constexpr std::size_t kMB = 1024 * 1024;
constexpr std::size_t kModMB = 200;

// The generated mod on disk, its MD5 as hex, the loopback backend serving it and the URL to fetch
// it from; built once and shared by every iteration, so generating it is never timed.
struct Served {
    std::string path;
    QString md5;
    std::unique_ptr<test::LoopbackBackend> backend;
    QString url;
};

// The function-local static is filled by the lambda on the first call only: that call writes the
// file, hashes it and starts the backend, and later calls return the same object, whose backend
// lives until the program exits.
Served& served() {
    static Served s = [] {
        Served out;
        const bench::MachineFolder srv = bench::freshMachineFolder();
        out.path = srv.native.toStdString() + "/mod.zip";
        // A fixed seed gives the same bytes, and so the same MD5, in every run.
        std::mt19937_64 gen(200);
        std::vector<std::uint64_t> block(kMB / 8);
        QCryptographicHash md5(QCryptographicHash::Md5);
        std::ofstream file(out.path, std::ios::binary);
        // Each of the 200 blocks is refilled, written and fed to the hash in the same pass, so the
        // MD5 comes from the bytes written without reading the file back.
        for (std::size_t i = 0; i < kModMB; ++i) {
            for (auto& v : block) v = gen();
            // The block holds kMB / 8 words of 8 bytes, so writing kMB bytes covers it exactly.
            file.write(reinterpret_cast<const char*>(block.data()), kMB);
            md5.addData(QByteArrayView(reinterpret_cast<const char*>(block.data()), kMB));
        }
        // Closed before the backend is set up, so every byte is on disk before any request can
        // read it.
        file.close();
        // toHex gives lowercase hex, the form later compared with the repo's check,
        // digest::md5OfFile's result and the start of md5sum's output.
        out.md5 = QString::fromLatin1(md5.result().toHex());
        out.backend = std::make_unique<test::LoopbackBackend>();
        const test::ServedFile f{out.path, "\"m200\"", "", false};
        // Only a GET on this path is answered; each request is served the generated file through
        // test::fileAnswer.
        out.backend->answerWith("GET", "/mods/200.zip", [f](const test::RecordedRequest& r) {
            return test::fileAnswer(r, f);
        });
        out.url = out.backend->baseUrl() + QStringLiteral("/mods/200.zip");
        return out;
    }();
    return s;
}

// The catalogue entry that installMod(7) looks up; its modFile carries the served MD5 and URL, so
// the install downloads and checks exactly the generated file.
TavrelGameBean game() {
    TavrelGameBean g;
    g.id = 7;
    g.name = QStringLiteral("Bench game");
    g.platforms = {1};
    SteamConfig steam;
    steam.steamId = QStringLiteral("700");
    steam.modRelativePath = QStringLiteral("G");
    g.steamConfig = steam;
    g.modFile = ModFile{1, served().md5, served().url};
    return g;
}

// Every iteration builds a fresh folder, database, manager and repo, so nothing installed or
// recorded in one of the three iterations is seen by the next.
void BM_InstallMod200MB_VsCurl(benchmark::State& state) {
    Served& s = served();
    for (auto _ : state) {
        const bench::MachineFolder folder = bench::freshMachineFolder();
        fs::create_directories(folder.native.toStdString() + "/db");
        DatabaseManager db(
            [w = folder.windows] { return std::optional<QString>(w + QStringLiteral("\\db")); });
        bench::await(db.init());
        auto options = download::defaultDownloadOptions();
        options.tls = test::TestCa::shared().clientTls();
        // The manager trusts the test CA, so its HTTPS requests to the loopback backend succeed.
        download::DownloadManager manager(std::move(options));
        Observable<SharedList<LocalAppPtr>> apps{
            std::make_shared<const std::vector<LocalAppPtr>>()};
        Windows3DModRepo::Deps deps;
        deps.databaseManager = &db;
        deps.selectedApps = &apps;
        deps.steps = std::make_unique<PlaceholderModCatalogueSteps>();
        deps.clearUse3D = [](LocalApp) -> QCoro::Task<> { co_return; };
        deps.reportEvent = [](QString, nlohmann::ordered_json) {};
        const QString own = folder.windows + QStringLiteral("\\own\\");
        deps.ownDataDir = [own](const QString& sub) { return own + sub; };
        deps.downloads = &manager;
        Windows3DModRepo repo(std::move(deps));
        // The supported games are loaded from the empty database before the install, so the check
        // below sees the single entry the install records.
        bench::await(peerOf(repo)._loadSupportGamesFromDb());
        auto list = std::make_shared<TavrelList>();
        list->games.push_back(std::make_shared<const TavrelGameBean>(game()));
        // The list is set directly, so installMod finds game 7 without fetching a catalogue.
        repo.modList = std::shared_ptr<const TavrelList>(list);

        QElapsedTimer t;
        t.start();
        // The timed span is the whole awaited install: the download, the MD5 on a worker, the
        // rename and the record.
        const ModResultEnum result = bench::await(repo.installMod(7));
        const double installSeconds = t.nsecsElapsed() / 1e9;
        // The install counts only when it reports success, the mod file under own/mod_7 is exactly
        // 200 MB and one supported game is recorded.
        const bool installOk =
            result == ModResultEnum::success &&
            fs::file_size(folder.native.toStdString() + "/own/mod_7/mod") == kModMB * kMB &&
            repo.supportGamesFromDb.value()->size() == 1;

        // The parts of the install: the bare transfer by the same manager, and the MD5.
        download::DownloadTask bare;
        bare.taskId = QStringLiteral("bare");
        bare.url = s.url;
        bare.directory = folder.windows;
        bare.filename = QStringLiteral("bare.bin");
        // A failed transfer leaves no partial file behind.
        bare.keepPartialOnFailure = false;
        // Restarted, so bareSeconds is the transfer alone, by the same manager the install used.
        t.restart();
        const bool bareOk =
            bench::await(manager.download(bare)) == download::DownloadState::complete;
        const double bareSeconds = t.nsecsElapsed() / 1e9;
        t.restart();
        // Hashing the bare copy times the MD5 alone; the counter at the end keeps the time only if
        // the result matches the served MD5.
        const digest::FileDigest d =
            digest::md5OfFile(folder.windows + QStringLiteral("\\bare.bin"));
        const double md5Seconds = t.nsecsElapsed() / 1e9;
        fs::remove(folder.native.toStdString() + "/bare.bin");

        const std::string out = folder.native.toStdString() + "/curl.bin";
        t.restart();
        QProcess curl;
        // -s silences progress, --cacert makes curl trust the test CA, and -o writes the body to
        // out.
        curl.start(QStringLiteral("curl"),
                   {QStringLiteral("-s"), QStringLiteral("--cacert"),
                    QString::fromStdString(test::TestCa::shared().caPemPath()),
                    QStringLiteral("-o"), QString::fromStdString(out), s.url});
        // Waits up to 600,000 ms (ten minutes) for curl.
        curl.waitForFinished(600000);
        // The timer is not restarted after this, so durableSeconds below spans curl, the sync and
        // md5sum together: the baseline that ratio divides by.
        const double curlSeconds = t.nsecsElapsed() / 1e9;
        // The install's durability and check: the file and its folder synced, the MD5 read.
        durable::syncFileAndFolder(out);
        QProcess md5sum;
        md5sum.start(QStringLiteral("md5sum"), {QString::fromStdString(out)});
        md5sum.waitForFinished(600000);
        const double durableSeconds = t.nsecsElapsed() / 1e9;
        // md5sum prints the hash first, so a prefix match against the expected hex checks the
        // content.
        const bool curlOk = curl.exitCode() == 0 && fs::file_size(out) == kModMB * kMB &&
                            md5sum.readAllStandardOutput().startsWith(s.md5.toLatin1());
        fs::remove(out);
        // Frees the 200 MB install before the next iteration writes another.
        fs::remove_all(folder.native.toStdString() + "/own");

        // A part that failed records 0 instead of a time, so a failure shows as a zero counter and
        // the run goes on.
        state.counters["install_s"] = installOk ? installSeconds : 0;
        state.counters["curl_s"] = curlOk ? curlSeconds : 0;
        // Throughput is 200 over the seconds taken: an install of 2 s gives 100 MB/s.
        state.counters["install_MBps"] = installOk ? kModMB / installSeconds : 0;
        state.counters["curl_MBps"] = curlOk ? kModMB / curlSeconds : 0;
        state.counters["download_only_s"] = bareOk ? bareSeconds : 0;
        state.counters["md5_only_s"] = d.ok && d.md5 == s.md5 ? md5Seconds : 0;
        state.counters["curl_sync_md5_s"] = curlOk ? durableSeconds : 0;
        // Times, ours over the baseline's: lower is better.
        state.counters["ratio"] = (installOk && curlOk) ? installSeconds / durableSeconds : 0;
        // Install time over curl's transfer alone: for example, a 4 s install against a 2 s curl
        // gives 2.0.
        state.counters["ratio_bare"] = (installOk && curlOk) ? installSeconds / curlSeconds : 0;
    }
}
// Three fixed iterations, each moving the 200 MB file three times: the install, the bare transfer
// and curl.
BENCHMARK(BM_InstallMod200MB_VsCurl)->Iterations(3)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) { return bench::runAppBenchmarks(argc, argv); }
