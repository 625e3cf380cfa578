// The video library page over 1,000 records, each with its own 300 x 169 picture: the time
// from creating the page to its first drawn body (and until every picture in view is
// decoded), and the frames a second while scrolling to the end a wheel step at a time.
// ScrollFrames / ScrollFramesOnScreen: the 1,000 tiles scrolled frame by frame at 60 Hz in an
// engine view (wheel steps and a drag of the scroll bar) once every picture is decoded,
// offscreen and under Xvfb (scroll_frames.h).

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QImage>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>
#include <filesystem>

#include "../tests/support/qt_test_util.h"
#include "bench_support.h"
#include "edition/dimension.h"
#include "engine/engine.h"
#include "generated/l10n.h"
#include "manager/database/database_mgr.h"
#include "manager/media/windows_3d_media_repo.h"
#include "scroll_frames.h"
#include "ui/image/video_thumbnail_cache.h"
#include "ui/page/full/video/video_body.h"
#include "ui/page/full/video/video_page.h"
#include "ui/page/full/video/video_section.h"
#include "ui/theme/brand_theme.h"
#include "ui/widget/fixed_size_grid.h"
#include "ui/widget/units.h"

using namespace tavrel;
namespace fs = std::filesystem;

namespace {

// Record count shared by every benchmark here; each record gets its own JPEG on disk, so a cold
// cache has 1,000 distinct pictures to decode.
constexpr int kRecords = 1000;

// A fresh machine folder holding a database and 1,000 thumbnail files, exposed through a media
// repo; `folder` is declared first so it exists before the constructor body builds paths from it.
struct Library {
    bench::MachineFolder folder = bench::freshMachineFolder();
    std::unique_ptr<DatabaseManager> db;
    std::unique_ptr<Windows3DMediaRepo> repo;

    Library() {
        fs::create_directories((folder.native + QStringLiteral("/db")).toStdString());
        fs::create_directories((folder.native + QStringLiteral("/thumbs")).toStdString());
        // The database location is handed over in the `windows` form with a backslash, the same
        // form the records' paths use below.
        db = std::make_unique<DatabaseManager>(
            [w = folder.windows] { return std::optional<QString>(w + QStringLiteral("\\db")); });
        // Initialisation completes before the repo is built on top of the database.
        bench::await(db->init());
        Windows3DMediaRepo::Deps d;
        d.databaseManager = db.get();
        // No thumbnailer: each record already points at a JPEG written in this loop.
        d.thumbnailer = nullptr;
        repo = std::make_unique<Windows3DMediaRepo>(std::move(d));
        QImage picture(300, 169, QImage::Format_RGB32);
        std::vector<Windows3DMedia> list;
        for (int i = 0; i < kRecords; ++i) {
            // Hues cycle in steps of 7 so neighbouring pictures differ: record 52 gets 364 % 360 =
            // hue 4.
            picture.fill(QColor::fromHsv(i * 7 % 360, 160, 200));
            const QString file = QStringLiteral("/thumbs/%1.jpeg").arg(i);
            picture.save(folder.native + file, "jpeg", 90);
            Windows3DMedia m(QStringLiteral("clip %1.mp4").arg(i),
                             folder.windows + QStringLiteral("\\videos\\clip %1.mp4").arg(i), 1000,
                             1700000000000 + i);
            // Ids run from 1 to 1000.
            m.id = i + 1;
            // Every third record, starting at 0, is 2D: 334 records are 2D and 666 are 3D.
            m.is3D = i % 3 != 0;
            m.videoThumbnailPath = folder.windows + QStringLiteral("\\thumbs\\%1.jpeg").arg(i);
            list.push_back(std::move(m));
        }
        // The whole list is published once as an immutable shared vector; the page reads it
        // through the repo.
        repo->mediaList.set(std::make_shared<const std::vector<Windows3DMedia>>(std::move(list)));
    }
};

// A window of its own that is not shown, or `host` (an engine's view), at the full
// edition's factor.
struct Stage {
    // Holds the page only when no host is given; it is marked never to show on screen either way.
    QWidget window;
    UnitsScope* root;
    explicit Stage(QWidget* host = nullptr) {
        QWidget* w = host ? host : &window;
        window.setAttribute(Qt::WA_DontShowOnScreen);
        w->resize(1200, 760);
        auto* l = new QVBoxLayout(w);
        l->setContentsMargins(0, 0, 0, 0);
        root = new UnitsScope(0.6, w);
        l->addWidget(root);
        // `makePage` adds the page through `parent->layout()`, so `root` must have a layout before
        // the page is made.
        new QVBoxLayout(root);
        root->layout()->setContentsMargins(0, 0, 0, 0);
        w->show();
        // The resize and show are processed here so the timed part starts from a laid-out stage.
        test::drainEvents();
    }
    // With a host, `root` is a child of the engine's view, which outlives the Stage, so `root` is
    // deleted explicitly.
    ~Stage() { delete root; }
};

// The caller owns the returned page and deletes it. Navigation always reports success and ignores
// the route.
VideoPage* makePage(Library& lib, ui::VideoThumbnailCache& cache, QWidget* parent) {
    VideoPage::Deps d;
    d.repo = lib.repo.get();
    d.thumbnails = &cache;
    d.push = [](const QString&, std::any) { return true; };
    auto* page = new VideoPage(std::move(d), parent);
    parent->layout()->addWidget(page);
    return page;
}

// False while any live tile in either tab still has its `picture` property at "waiting"; null
// entries from `tileAt` are skipped.
bool picturesInView(VideoBody* body) {
    for (auto tab : {VideoPageTab::video3D, VideoPageTab::video2D}) {
        auto* grid = body->section(tab)->grid();
        for (int i = 0; i < grid->itemCount(); ++i) {
            QWidget* tile = grid->tileAt(i);
            if (tile && tile->property("picture").toString() == QLatin1String("waiting"))
                return false;
        }
    }
    return true;
}

void BM_VideoPage1000_FirstBodyFrame(benchmark::State& state) {
    Library lib;
    for (auto _ : state) {
        // Building the stage and an empty cache stays outside the measured time.
        state.PauseTiming();
        Stage stage;
        ui::VideoThumbnailCache cache;  // cold: every picture decoded
        state.ResumeTiming();
        QElapsedTimer t;
        t.start();
        // The clock starts before the page exists, so page construction counts toward both
        // figures.
        VideoPage* page = makePage(lib, cache, stage.root);
        // The first frame of the body with its tiles (the grid fills on the next turn).
        test::spinUntil(
            [&] {
                // The body must exist and its 3D grid must have at least one live tile.
                return page->body() &&
                       page->body()->section(VideoPageTab::video3D)->grid()->liveTileCount() > 0;
            },
            10000);
        // A synchronous repaint makes the figure include a fully drawn frame.
        stage.window.repaint();
        const double firstFrame = t.nsecsElapsed() / 1e6;
        test::spinUntil([&] { return picturesInView(page->body()); }, 30000);
        stage.window.repaint();
        const double pictures = t.nsecsElapsed() / 1e6;
        state.PauseTiming();
        state.counters["first_body_frame_ms"] = firstFrame;
        state.counters["pictures_in_view_ms"] = pictures;
        state.counters["tiles"] =
            page->body()->section(VideoPageTab::video3D)->grid()->liveTileCount();
        // Teardown is untimed; waiting for the cache to go idle keeps decodes still in flight from
        // running into the next iteration.
        delete page;
        cache.waitForIdle();
        test::drainEvents();
        state.ResumeTiming();
    }
}
// Wall-clock time, because the measured work spans many event-loop turns.
BENCHMARK(BM_VideoPage1000_FirstBodyFrame)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3)
    ->UseRealTime();

void BM_VideoPage1000_ScrollToTheEnd(benchmark::State& state) {
    Library lib;
    for (auto _ : state) {
        state.PauseTiming();
        Stage stage;
        ui::VideoThumbnailCache cache;
        VideoPage* page = makePage(lib, cache, stage.root);
        // The body must exist and pending layout must be done so `maximum()` holds the final range
        // before scrolling starts.
        test::spinUntil([&] { return page->body() != nullptr; }, 10000);
        test::drainEvents();
        QScrollBar* bar = page->body()->scroll()->verticalScrollBar();
        state.ResumeTiming();
        QElapsedTimer t;
        t.start();
        int frames = 0;
        const int step = 72;  // one wheel notch of three lines
        // The loop goes one step past the maximum so the last position clamps to the end. With a
        // maximum of 720, y runs 0…792: frame 11 lands on 720 and frame 12 clamps to 720 again.
        for (int y = 0; y <= bar->maximum() + step; y += step) {
            bar->setValue(std::min(y, bar->maximum()));
            // The grid reacts to the new position before the frame is painted.
            QCoreApplication::processEvents();
            stage.window.repaint();
            ++frames;
        }
        const double seconds = t.nsecsElapsed() / 1e9;
        state.PauseTiming();
        state.counters["frames"] = frames;
        state.counters["fps"] = frames / seconds;
        // Counts decodes since the cache was made, including any that ran while the page was being
        // set up before the clock started.
        state.counters["decodes"] = cache.decodes();
        delete page;
        cache.waitForIdle();
        test::drainEvents();
        state.ResumeTiming();
    }
}
BENCHMARK(BM_VideoPage1000_ScrollToTheEnd)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3)
    ->UseRealTime();

// The page in an engine view of 1200 x 760, every picture decoded by one pass to the end and
// back, scrolled frame by frame.
int scrollVideos(bench::Gesture gesture, bench::ScrollFigures* offscreen) {
    // The cache is declared before the engine and stage, so it outlives the page built on them.
    Library lib;
    ui::VideoThumbnailCache cache;
    engine::Engine engine(1200, 760, QString());
    Stage stage(engine.view());
    VideoPage* page = makePage(lib, cache, stage.root);
    test::spinUntil([&] { return page->body() != nullptr; }, 10000);
    test::drainEvents();
    QScrollArea* scroll = page->body()->scroll();
    QScrollBar* bar = scroll->verticalScrollBar();
    // An untimed pass to the end in 200-pixel steps. Together with `waitForIdle`, it leaves every
    // picture decoded before frames are measured.
    for (int y = 0; y <= bar->maximum() + 200; y += 200) {
        bar->setValue(std::min(y, bar->maximum()));
        test::drainEvents();
    }
    cache.waitForIdle();
    test::drainEvents();
    int code = 0;
    // With `offscreen` the figures are taken in this process; without it, the on-screen run is
    // handed to `runChildScroll`, and its result becomes the exit code.
    if (offscreen)
        *offscreen = bench::scrollFrames(engine, scroll, gesture, 120);
    else
        code = bench::runChildScroll(engine, scroll, gesture, 120);
    // The page is deleted while the cache and engine are still alive.
    delete page;
    cache.waitForIdle();
    test::drainEvents();
    return code;
}
TAVREL_SCROLL_BENCHMARKS(scrollVideos);

}  // namespace

int main(int argc, char** argv) {
    // Decides from the arguments whether this process is the on-screen child; if it is, the result
    // carries the gesture to run.
    const auto child = bench::onScreenChild(argc, argv);
    if (!child) qputenv("QT_QPA_PLATFORM", "offscreen");  // the child: the parent's xcb
    QApplication app(argc, argv);
    QTemporaryDir logs;
    log_testing::setLogFolder(logs.path());
    log_testing::setConsoleSink([](const QString&) {});
    // The edition and English strings are set up before any page is built.
    Dimension::getInstance().initDimension({"fn", "ulvex", "tavrel", "production", "official"});
    S::load(QStringLiteral("en_US"));
    // The child runs only the one scroll and never enters the benchmark framework.
    if (child) return scrollVideos(*child, nullptr);
    ::benchmark::Initialize(&argc, argv);
    ::benchmark::RunSpecifiedBenchmarks();
    return 0;
}
