// Importing 200 local videos (probe, picture, record, reload for each) against a shell loop
// of the thumbnail program over the same files, which makes only the pictures.

#include <benchmark/benchmark.h>

#include <QElapsedTimer>
#include <QProcess>
#include <chrono>
#include <cstdlib>
#include <filesystem>

#include "bench_support.h"
#include "facility/media_info/media_info_reader.h"
#include "facility/thumbnail/video_thumbnailer.h"
#include "manager/database/database_mgr.h"
#include "manager/media/windows_3d_media_repo.h"

using namespace tavrel;
namespace fs = std::filesystem;

namespace {

constexpr int kClips = 200;

// 200 copies of one 640x360 2 s clip in a fresh machine folder; empty when ffmpeg failed.
std::vector<PickedFile> makeClips(const bench::MachineFolder& folder) {
    // The source clip is a 2 s, 25 fps test pattern at 640x360, about 50 frames, encoded once;
    // every clip is a byte copy of it.
    const QString source = folder.native + QStringLiteral("/source.mp4");
    const int rc = QProcess::execute(
        QStringLiteral("ffmpeg"),
        {QStringLiteral("-hide_banner"), QStringLiteral("-loglevel"), QStringLiteral("error"),
         QStringLiteral("-y"), QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"),
         QStringLiteral("testsrc=s=640x360:d=2:r=25"), QStringLiteral("-c:v"),
         QStringLiteral("libx264"), QStringLiteral("-preset"), QStringLiteral("ultrafast"),
         QStringLiteral("-pix_fmt"), QStringLiteral("yuv420p"), source});
    std::vector<PickedFile> files;
    // A missing or failing ffmpeg yields an empty list, which the benchmark turns into a skip
    // rather than a run over no files.
    if (rc != 0) return files;
    fs::create_directories((folder.native + QStringLiteral("/videos")).toStdString());
    for (int i = 0; i < kClips; ++i) {
        // Zero-padding to three digits keeps the names in index order when sorted: i = 7 gives
        // clip_007.mp4, which the shell's glob also visits before clip_010.mp4.
        const QString name = QStringLiteral("clip_%1.mp4").arg(i, 3, 10, QLatin1Char('0'));
        fs::copy_file(source.toStdString(),
                      (folder.native + QStringLiteral("/videos/") + name).toStdString());
        // Each file is handed over by its Windows path under the machine's drive; all copies share
        // the source's size, so it is read from the source.
        files.push_back(PickedFile{name, folder.windows + QStringLiteral("\\videos\\") + name,
                                   static_cast<std::int64_t>(fs::file_size(source.toStdString()))});
    }
    return files;
}

void BM_AddLocalMedia200_AgainstThumbnailerLoop(benchmark::State& state) {
    for (auto _ : state) {
        // Folder, clips, database and repository are built untimed, so the benchmark's own time
        // covers only the import.
        state.PauseTiming();
        const auto folder = bench::freshMachineFolder();
        const auto files = makeClips(folder);
        if (files.empty()) {
            state.SkipWithError("ffmpeg could not make the clips");
            return;
        }
        fs::create_directories((folder.native + QStringLiteral("/db")).toStdString());
        fs::create_directories((folder.native + QStringLiteral("/thumbs")).toStdString());
        DatabaseManager db(
            [w = folder.windows] { return std::optional<QString>(w + QStringLiteral("\\db")); });
        bench::await(db.init());
        Windows3DMediaRepo::Deps d;
        d.databaseManager = &db;
        d.makeReader = [] {
            auto r = std::make_unique<MediaInfoReader>();
            r->load();
            return std::unique_ptr<IMediaInfo>(std::move(r));
        };
        d.thumbnailer = std::make_shared<VideoThumbnailMaker>();
        // A fixed clock keeps every record's timestamp the same from run to run.
        d.nowMs = [] { return std::int64_t{1700000000000}; };
        d.thumbnailFolder = [w = folder.windows] { return w + QStringLiteral("\\thumbs"); };
        // A no-op, because the thumbnail folder was already made natively above.
        d.createThumbnailFolder = [] {};
        Windows3DMediaRepo repo(std::move(d));
        bench::await(repo.init());
        state.ResumeTiming();

        // The import is also timed on its own, so it can be set against the loop in the counters.
        QElapsedTimer app;
        app.start();
        bench::await(repo.addLocalMedia(files, true));
        const double appSeconds = app.nsecsElapsed() / 1e9;

        state.PauseTiming();
        int withPicture = 0;
        // Counts the records that got a picture, since an import can record a file without one.
        for (const auto& m : *repo.mediaList.value()) withPicture += m.videoThumbnailPath ? 1 : 0;
        // $0 is folder.native, passed after the script; each clip's picture is written beside it
        // as .jpeg at 300 px, and the first failure stops the loop with status 1.
        const QString script = QStringLiteral(
            "for f in \"$0\"/videos/*.mp4; do "
            "ffmpegthumbnailer -i \"$f\" -o \"$f.jpeg\" -s 300 -q 9 -c jpeg >/dev/null 2>&1 || "
            "exit 1; "
            "done");
        QElapsedTimer loop;
        loop.start();
        const int rc =
            QProcess::execute(QStringLiteral("sh"), {QStringLiteral("-c"), script, folder.native});
        const double loopSeconds = loop.nsecsElapsed() / 1e9;
        state.ResumeTiming();
        if (rc != 0) {
            state.SkipWithError("the thumbnailer loop failed");
            return;
        }
        state.counters["app_s"] = appSeconds;
        state.counters["loop_s"] = loopSeconds;
        // For example, 30 s of import against 10 s of loop gives 3.0.
        state.counters["ratio"] = appSeconds / loopSeconds;
        state.counters["records"] = static_cast<double>(repo.mediaList.value()->size());
        state.counters["pictures"] = withPicture;
    }
}
// A single iteration, since each one makes 200 clips and runs both sides.
BENCHMARK(BM_AddLocalMedia200_AgainstThumbnailerLoop)
    ->Unit(benchmark::kSecond)
    ->Iterations(1)
    ->UseRealTime();

}  // namespace

int main(int argc, char** argv) { return bench::runAppBenchmarks(argc, argv); }
