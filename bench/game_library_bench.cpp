// The full edition's game library: a list change of 2,000 or 10,000 games (the argument) to
// the painted frame and a scrolling frame, against a QListView in icon mode with the same
// tiles; 200 covers from
// the loopback HTTPS backend, cold and from the disk cache, against bare network fetches;
// the icon art of a card (190 x 285 units) made and taken from its cache.
// ScrollFrames / ScrollFramesOnScreen: 2,000 cards scrolled frame by frame at 60 Hz in an
// engine view (wheel steps and a drag of the scroll bar), offscreen and under Xvfb
// (scroll_frames.h).
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QBuffer>
#include <QListView>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QScrollBar>
#include <QStandardItemModel>
#include <QTemporaryDir>
#include <QVBoxLayout>
#include <memory>

#include "../tests/support/loopback_backend.h"
#include "../tests/support/qt_test_util.h"
#include "../tests/support/test_ca.h"
#include "bench_support.h"
#include "edition/dimension.h"
#include "edition/flavors.h"
#include "engine/engine.h"
#include "facility/net/image_fetcher.h"
#include "generated/l10n.h"
#include "manager/auto_task/windows_auto_task.h"
#include "manager/business/environment.h"
#include "manager/database/sp.h"
#include "manager/gaming/gaming_manager.h"
#include "manager/local_apps/local_apps_repo.h"
#include "manager/mod/windows_3d_mod_repo.h"
#include "manager/ota/tavrel_ota.h"
#include "scroll_frames.h"
#include "ui/image/net_image_cache.h"
#include "ui/page/game/game_page.h"
#include "ui/theme/brand_theme.h"
#include "ui/widget/units.h"

using namespace tavrel;
using namespace std::chrono_literals;

namespace {

std::string pngOf(QSize size, QColor color) {
    QImage image(size, QImage::Format_ARGB32);
    image.fill(color);
    for (int y = 0; y < size.height(); y += 7)
        for (int x = 0; x < size.width(); ++x) image.setPixel(x, y, qRgb(x % 256, y % 256, 90));
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes.toStdString();
}

// The backend with `count` covers of 228 x 342 px that may be cached for a day.
struct Covers {
    test::LoopbackBackend backend;
    std::vector<QString> urls;
    explicit Covers(int count) {
        const std::string png = pngOf({228, 342}, QColor(40, 120, 200));
        for (int i = 0; i < count; ++i) {
            const std::string path = "/cover/" + std::to_string(i) + ".png";
            backend.answer("GET", path,
                           test::Answer{.contentType = "image/png",
                                        .body = png,
                                        .headers = {{"Cache-Control", "max-age=86400"}}});
            urls.push_back(backend.baseUrl() + QString::fromStdString(path));
        }
    }
};

net::ImageFetchOptions fetchOptions(const QString& diskCache) {
    net::ImageFetchOptions o;
    o.tls = test::TestCa::shared().clientTls();
    o.connectTimeout = 30s;
    o.receiveTimeout = 30s;
    o.diskCacheDir = diskCache;
    return o;
}

GameVO game(int i, const QString& cover) {
    GameVO g;
    g.isSupport = true;
    g.gameId = i;
    g.gameName = QStringLiteral("Game number %1").arg(i);
    g.gameType = GameType::mod3D;
    g.platform = GamePlatformType::steam;
    g.tavrelState = i % 3 ? TavrelState::tavrelNotInstall : TavrelState::tavrelInstalled;
    g.coverImage = cover;
    g.addTime = i;
    if (!F::supportGameShow(g)) g.showTag = 1;
    return g;
}

// A library page of the full edition's window over managers that are not started, in a
// window of its own that is not shown, or in `host` (an engine's view).
struct Library {
    SpUtil sp;
    Windows3DModRepo modRepo{Windows3DModRepo::Deps{}};
    LocalAppsRepo localApps{LocalAppsRepo::Deps{}};
    GamingManager gaming{GamingManager::Deps{}};
    TavrelOta ota{TavrelOta::Deps{nullptr, nullptr, &sp, nullptr, &Environment::getInstance(), {}}};
    WindowsAutoTask autoTask{WindowsAutoTask::Deps{}};
    QWidget window;
    UnitsScope* scope;
    GamePage* page;
    explicit Library(QWidget* host = nullptr) {
        QWidget* w = host ? host : &window;
        window.setAttribute(Qt::WA_DontShowOnScreen);
        w->resize(1600, 1000);
        auto* outer = new QVBoxLayout(w);
        outer->setContentsMargins(0, 0, 0, 0);
        scope = new UnitsScope(0.6, w);
        outer->addWidget(scope);
        auto* layout = new QVBoxLayout(scope);
        page = new GamePage(GameManagers{modRepo, localApps, gaming, ota, autoTask}, scope);
        layout->addWidget(page);
        w->show();
        page->viewModel()->changeState(PageState::normal);
        test::drainEvents();
    }
    // The page goes before the managers it listens to, also from a host that outlives them.
    ~Library() { delete scope; }
    void publish(std::vector<GameVO> games) {
        modRepo.allSupportGames = std::make_shared<const std::vector<GameVO>>(std::move(games));
    }
};

// Every visible card's cover in the memory cache, through the disk cache.
void warm(Library& lib, int rounds = 200) {
    for (int i = 0; i < rounds; ++i) test::drainEvents();
}

// The library's size is the argument.
void BM_Library_ListChangeToPaintedFrame(benchmark::State& state) {
    const int size = static_cast<int>(state.range(0));
    Covers covers(40);
    QTemporaryDir dir;
    net::ImageFetcher fetcher(fetchOptions(dir.path()));
    ui::NetImageCache cache(&fetcher);
    ui::NetImageCache::setSharedForTesting(&cache);
    Library lib;
    std::vector<GameVO> games;
    for (int i = 0; i < size; ++i) games.push_back(game(i, covers.urls[i % covers.urls.size()]));
    lib.publish(games);
    test::spinUntil([&] { return fetcher.inFlightCount() == 0; }, 60000);
    warm(lib);
    int round = 0;
    for (auto _ : state) {
        // A new list each time (one game's state moves), as the repository publishes it, with
        // the place it changed at; making the list is the repository's work, not the page's.
        state.PauseTiming();
        const std::size_t at = std::size_t(round++ % size);
        games[at].tavrelState = TavrelState::tavrelInstalling;
        auto next = std::make_shared<const std::vector<GameVO>>(games);
        auto change = std::make_shared<GameListChange>();
        change->before = lib.modRepo.allSupportGames.value();
        change->after = next;
        change->places = {at};
        state.ResumeTiming();
        lib.modRepo.publishSupportGames(std::move(next), std::move(change));
        QCoreApplication::sendPostedEvents();
        QImage frame = lib.window.grab().toImage();
        benchmark::DoNotOptimize(frame.constBits());
    }
    ui::NetImageCache::setSharedForTesting(nullptr);
}
BENCHMARK(BM_Library_ListChangeToPaintedFrame)
    ->Arg(2000)
    ->Arg(10000)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// 2,000 games whose covers (40 distinct) are all decoded and kept: one pass over the whole
// list first.
struct CoveredLibrary {
    Covers covers{40};
    QTemporaryDir dir;
    net::ImageFetcher fetcher{fetchOptions(dir.path())};
    ui::NetImageCache cache{&fetcher};
    Library lib;
    explicit CoveredLibrary(QWidget* host = nullptr) : lib(host) {
        ui::NetImageCache::setSharedForTesting(&cache);
        std::vector<GameVO> games;
        for (int i = 0; i < 2000; ++i)
            games.push_back(game(i, covers.urls[i % covers.urls.size()]));
        lib.publish(games);
        test::drainEvents();
        QScrollBar* bar = scroller()->verticalScrollBar();
        for (int v = 0; v <= bar->maximum(); v += 200) {
            bar->setValue(v);
            test::drainEvents();
        }
        test::spinUntil([&] { return fetcher.inFlightCount() == 0; }, 60000);
        warm(lib);
        bar->setValue(0);
        test::drainEvents();
    }
    ~CoveredLibrary() { ui::NetImageCache::setSharedForTesting(nullptr); }
    QScrollArea* scroller() const { return lib.page->body()->scroller(); }
};

void BM_Library2000_ScrollFrame(benchmark::State& state) {
    CoveredLibrary covered;
    Library& lib = covered.lib;
    QScrollBar* bar = covered.scroller()->verticalScrollBar();
    int value = 0;
    for (auto _ : state) {
        value = value + 60 > bar->maximum() ? 0 : value + 60;
        bar->setValue(value);
        QCoreApplication::sendPostedEvents();
        QImage frame = covered.scroller()->viewport()->grab().toImage();
        benchmark::DoNotOptimize(frame.constBits());
    }
    state.counters["cards_live"] =
        double(lib.page->body()->section(GamePageTab::notTavrel)->grid()->liveTileCount() +
               lib.page->body()->section(GamePageTab::installed3D)->grid()->liveTileCount());
}
BENCHMARK(BM_Library2000_ScrollFrame)->Unit(benchmark::kMillisecond)->UseRealTime();

constexpr int kScrollSteps = 120;

// The library in an engine view of 1600 x 1000, scrolled frame by frame.
int scrollLibrary(bench::Gesture gesture, bench::ScrollFigures* offscreen) {
    engine::Engine engine(1600, 1000, QString());
    CoveredLibrary covered(engine.view());
    if (offscreen) {
        *offscreen = bench::scrollFrames(engine, covered.scroller(), gesture, kScrollSteps);
        return 0;
    }
    return bench::runChildScroll(engine, covered.scroller(), gesture, kScrollSteps);
}

TAVREL_SCROLL_BENCHMARKS(scrollLibrary);

// The peer: a QListView in icon mode with the same tiles (picture and name).
void BM_ListView2000_ScrollFrame(benchmark::State& state) {
    QWidget window;
    window.setAttribute(Qt::WA_DontShowOnScreen);
    window.resize(1600, 1000);
    auto* layout = new QVBoxLayout(&window);
    auto* view = new QListView(&window);
    view->setViewMode(QListView::IconMode);
    view->setResizeMode(QListView::Adjust);
    view->setUniformItemSizes(true);
    view->setIconSize(QSize(114, 171));
    view->setGridSize(QSize(128, 205));
    QStandardItemModel model;
    QImage cover;
    cover.loadFromData(QByteArray::fromStdString(pngOf({228, 342}, QColor(40, 120, 200))));
    const QPixmap pixmap = QPixmap::fromImage(cover.scaled(114, 171));
    for (int i = 0; i < 2000; ++i)
        model.appendRow(new QStandardItem(QIcon(pixmap), QStringLiteral("GAME NUMBER %1").arg(i)));
    view->setModel(&model);
    layout->addWidget(view);
    window.show();
    test::drainEvents();
    QScrollBar* bar = view->verticalScrollBar();
    int value = 0;
    for (auto _ : state) {
        value = value + 60 > bar->maximum() ? 0 : value + 60;
        bar->setValue(value);
        QCoreApplication::sendPostedEvents();
        QImage frame = view->viewport()->grab().toImage();
        benchmark::DoNotOptimize(frame.constBits());
    }
}
BENCHMARK(BM_ListView2000_ScrollFrame)->Unit(benchmark::kMillisecond)->UseRealTime();

// 200 covers to all delivered: through the image cache with an empty disk cache, from a
// warm disk cache, and as bare fetches of the same URLs.
void BM_Covers200(benchmark::State& state) {
    const int mode = int(state.range(0));  // 0 cold, 1 disk cache, 2 bare
    Covers covers(200);
    QTemporaryDir warmDir;
    if (mode == 1) {
        net::ImageFetcher fetcher(fetchOptions(warmDir.path()));
        ui::NetImageCache cache(&fetcher);
        QObject owner;
        int got = 0;
        for (const QString& url : covers.urls)
            cache.load(&owner, url, QSize(114, 171), [&got](const QPixmap&) { ++got; });
        test::spinUntil([&] { return got == 200; }, 120000);
    }
    const auto tls = test::TestCa::shared().clientTls();
    for (auto _ : state) {
        int got = 0;
        if (mode == 2) {
            QNetworkAccessManager nam;
            for (const QString& url : covers.urls) {
                QNetworkRequest request{QUrl(url)};
                request.setSslConfiguration(tls);
                QNetworkReply* reply = nam.get(request);
                QObject::connect(reply, &QNetworkReply::finished, [&got, reply] {
                    benchmark::DoNotOptimize(reply->readAll().size());
                    reply->deleteLater();
                    ++got;
                });
            }
            test::spinUntil([&] { return got == 200; }, 120000);
            continue;
        }
        QTemporaryDir coldDir;
        net::ImageFetcher fetcher(fetchOptions(mode == 1 ? warmDir.path() : coldDir.path()));
        ui::NetImageCache cache(&fetcher);
        QObject owner;
        for (const QString& url : covers.urls)
            cache.load(&owner, url, QSize(114, 171), [&got](const QPixmap&) { ++got; });
        test::spinUntil([&] { return got == 200; }, 120000);
    }
}
BENCHMARK(BM_Covers200)
    ->Arg(0)
    ->Arg(1)
    ->Arg(2)
    ->ArgName("cold_disk_bare")
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

void BM_IconArt190x285(benchmark::State& state) {
    const bool cached = state.range(0) != 0;
    QImage icon(256, 256, QImage::Format_ARGB32);
    icon.fill(QColor(200, 60, 30));
    const QPixmap pixmap = QPixmap::fromImage(icon);
    const QSize size(190, 285);
    IconArt::keep(QStringLiteral("C:\\icons\\bench.png"), size,
                  IconArt::compose(pixmap, size, 1.0));
    for (auto _ : state) {
        QPixmap art = cached ? IconArt::cached(QStringLiteral("C:\\icons\\bench.png"), size)
                             : IconArt::compose(pixmap, size, 1.0);
        benchmark::DoNotOptimize(art.cacheKey());
    }
}
BENCHMARK(BM_IconArt190x285)->Arg(0)->Arg(1)->ArgName("cached")->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
    const auto child = bench::onScreenChild(argc, argv);
    if (!child) qputenv("QT_QPA_PLATFORM", "offscreen");  // the child: the parent's xcb
    QApplication app(argc, argv);
    Dimension::getInstance().initDimension({"fn", "ulvex", "tavrel", "production", "official"});
    BrandThemeManager::getInstance().setCurrentThemeByIndex(0);
    S::load(QStringLiteral("en_US"));
    if (child) return scrollLibrary(*child, nullptr);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
