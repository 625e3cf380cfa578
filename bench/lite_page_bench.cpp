// The Lite page with 2,000 games, offscreen, beside a plain QListView showing the same rows
// (name, icon, tag): a change of the list to the next painted frame of the list, a frame of
// scrolling, and one keystroke of a pinyin search to the painted frame with the name cache
// cold and warm.
// ScrollFrames / ScrollFramesOnScreen: the 2,000 rows scrolled frame by frame at 60 Hz in an
// engine view (wheel steps and a drag of the scroll bar), offscreen and under Xvfb
// (scroll_frames.h).
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QLineEdit>
#include <QListView>
#include <QScrollBar>
#include <QStandardItemModel>
#include <QVBoxLayout>
#include <memory>

#include "../tests/support/fake_tray.h"
#include "../tests/support/qt_test_util.h"
#include "edition/dimension.h"
#include "engine/engine.h"
#include "generated/l10n.h"
#include "manager/auto_task/windows_auto_task.h"
#include "manager/business/environment.h"
#include "manager/database/sp.h"
#include "manager/gaming/gaming_manager.h"
#include "manager/local_apps/local_apps_repo.h"
#include "manager/mod/windows_3d_mod_repo.h"
#include "manager/ota/tavrel_ota.h"
#include "scroll_frames.h"
#include "ui/page/lite/lite_app.h"
#include "ui/page/lite/lite_game_list.h"
#include "ui/page/lite/lite_main_page.h"
#include "ui/theme/assets.h"
#include "ui/theme/brand_theme.h"
#include "ui/widget/ota/ota_ui.h"
#include "ui/widget/search_bar.h"
#include "utils/pinyin_matcher.h"

using namespace tavrel;

namespace {

constexpr int kGames = 2000;
const QSize kWindow(715, 650);

QString nameOf(int i) {
    static const QString han =
        QStringLiteral("原神王者荣耀和平精英雄联盟永劫无间崩坏星穹铁道明日方舟");
    const int n = int(han.size());
    return QString(han[(i * 7) % n]) + han[(i * 13 + 1) % n] + han[(i * 3 + 2) % n] +
           QStringLiteral(" %1").arg(i);
}

std::shared_ptr<const std::vector<GameVO>> games(int generation) {
    auto out = std::make_shared<std::vector<GameVO>>();
    for (int i = 0; i < kGames; ++i) {
        GameVO g;
        g.isSupport = true;
        g.gameId = i + 1;
        g.gameName = nameOf(i);
        g.gameType = GameType::mod3D;
        g.gameSource = GameSource::official;
        g.platform = GamePlatformType::steam;
        g.tavrelState = static_cast<TavrelState>((i + generation) % 4);
        out->push_back(g);
    }
    return out;
}

// The real managers, not started; the list comes from the repository's observable.
struct LitePage {
    test::FakeTray tray;
    SpUtil sp;
    Windows3DModRepo modRepo{Windows3DModRepo::Deps{}};
    LocalAppsRepo localApps{LocalAppsRepo::Deps{}};
    GamingManager gaming{GamingManager::Deps{}};
    TavrelOta ota{TavrelOta::Deps{nullptr, nullptr, &sp, nullptr, &Environment::getInstance(), {}}};
    WindowsAutoTask autoTask{WindowsAutoTask::Deps{}};
    QWidget window;
    LiteApp* app;
    LiteMainPage* page;

    // In a window of its own that is not shown, or in `host` (an engine's view).
    explicit LitePage(QWidget* host = nullptr) {
        TrayFacility::setInstanceForTesting(&tray);
        ota.otaItems.clear();
        setOtaForUiTesting(&ota);
        QWidget* w = host ? host : &window;
        window.setAttribute(Qt::WA_DontShowOnScreen);
        w->resize(kWindow);
        auto* l = new QVBoxLayout(w);
        l->setContentsMargins(0, 0, 0, 0);
        app = new LiteApp(GameManagers{modRepo, localApps, gaming, ota, autoTask}, w);
        l->addWidget(app);
        page = app->page();
        w->show();
        page->viewModel()->changeState(PageState::normal);
        modRepo.allSupportGames = games(0);
        test::drainEvents();
    }
    ~LitePage() {
        delete app;  // before the managers it listens to
        setOtaForUiTesting(nullptr);
        TrayFacility::setInstanceForTesting(nullptr);
    }
    QWidget* viewport() const { return page->listView()->viewport(); }
};

// The same rows as items of a standard model: name, the 3D mark as icon, the tag in text.
struct PlainList {
    QWidget window;
    QListView* view;
    QStandardItemModel model;
    QIcon mark{Assets::path(QStringLiteral("images/ic_tavrel.svg"))};

    PlainList() {
        window.setAttribute(Qt::WA_DontShowOnScreen);
        window.resize(kWindow);
        auto* l = new QVBoxLayout(&window);
        view = new QListView(&window);
        view->setUniformItemSizes(true);
        view->setIconSize(QSize(20, 16));
        view->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
        l->addWidget(view);
        fill(0);
        view->setModel(&model);
        window.show();
        test::drainEvents();
    }
    void fill(int generation) {
        model.clear();
        const auto list = games(generation);
        for (const GameVO& g : *list) {
            auto* item = new QStandardItem(g.gameName + (int(g.tavrelState) > 0
                                                             ? QStringLiteral("  [Installed]")
                                                             : QString()));
            if (int(g.tavrelState) >= 3) item->setIcon(mark);
            item->setSizeHint(QSize(375 / 2, 30));
            model.appendRow(item);
        }
    }
};

void paintNow(QWidget* viewport) {
    QImage frame = viewport->grab().toImage();
    benchmark::DoNotOptimize(frame.constBits());
}

void BM_ListChange_LitePage(benchmark::State& state) {
    LitePage p;
    int generation = 0;
    for (auto _ : state) {
        p.modRepo.allSupportGames = games(++generation);
        QCoreApplication::sendPostedEvents();
        paintNow(p.viewport());
    }
}
BENCHMARK(BM_ListChange_LitePage)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_ListChange_PlainListView(benchmark::State& state) {
    PlainList p;
    int generation = 0;
    for (auto _ : state) {
        p.fill(++generation);
        QCoreApplication::sendPostedEvents();
        paintNow(p.view->viewport());
    }
}
BENCHMARK(BM_ListChange_PlainListView)->Unit(benchmark::kMillisecond)->UseRealTime();

// One frame of scrolling: a step of one row's height, then the painted viewport.
void scrollFrames(benchmark::State& state, QAbstractItemView* view, int step) {
    QScrollBar* bar = view->verticalScrollBar();
    for (auto _ : state) {
        int next = bar->value() + step;
        if (next > bar->maximum()) next = 0;
        bar->setValue(next);
        paintNow(view->viewport());
    }
}

void BM_ScrollFrame_LitePage(benchmark::State& state) {
    LitePage p;
    scrollFrames(state, p.page->listView(), 30);
}
BENCHMARK(BM_ScrollFrame_LitePage)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_ScrollFrame_PlainListView(benchmark::State& state) {
    PlainList p;
    scrollFrames(state, p.view, 30);
}
BENCHMARK(BM_ScrollFrame_PlainListView)->Unit(benchmark::kMillisecond)->UseRealTime();

// One keystroke: the field's text becomes the initials typed so far, the page filters the
// 2,000 names and paints its list. Cold: no name's pinyin is known yet.
void BM_PinyinKeystroke_LitePage(benchmark::State& state) {
    const bool cold = state.range(0) == 0;
    LitePage p;
    QLineEdit* field = p.page->searchBar()->field();
    const QString typed[] = {QStringLiteral("y"), QStringLiteral("ys")};
    int i = 0;
    for (auto _ : state) {
        if (cold) {
            state.PauseTiming();
            PinyinMatcher::shared().clear();
            field->clear();
            state.ResumeTiming();
        }
        field->setText(typed[i++ % 2]);
        QCoreApplication::sendPostedEvents();
        paintNow(p.viewport());
    }
}
BENCHMARK(BM_PinyinKeystroke_LitePage)
    ->Arg(0)
    ->Arg(1)
    ->ArgName("warm")
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// The page in an engine view of the Lite window's size, scrolled frame by frame.
int scrollLite(bench::Gesture gesture, bench::ScrollFigures* offscreen) {
    engine::Engine engine(kWindow.width(), kWindow.height(), QString());
    LitePage p(engine.view());
    if (offscreen) {
        *offscreen = bench::scrollFrames(engine, p.page->listView(), gesture, 120);
        return 0;
    }
    return bench::runChildScroll(engine, p.page->listView(), gesture, 120);
}
TAVREL_SCROLL_BENCHMARKS(scrollLite);

}  // namespace

int main(int argc, char** argv) {
    const auto child = bench::onScreenChild(argc, argv);
    if (!child) qputenv("QT_QPA_PLATFORM", "offscreen");  // the child: the parent's xcb
    QApplication app(argc, argv);
    Dimension::getInstance().initDimension({"fn", "ulvex", "tavrelLite", "production", "official"});
    BrandThemeManager::getInstance().setCurrentThemeByIndex(0);
    S::load(QStringLiteral("en_US"));
    if (child) return scrollLite(*child, nullptr);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
