// The page frame of the full edition: one frame of the page transition (the incoming
// page's picture scaled and faded over the covered page) at 960 x 600 and 1920 x 1080
// against a plain repaint of the same window, a tab switch up to the painted frame, and a
// language change of the whole frame in place against building the frame anew.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QImage>
#include <QVBoxLayout>
#include <memory>

#include "../tests/support/fake_ota_downloads.h"
#include "../tests/support/qt_test_util.h"
#include "edition/dimension.h"
#include "generated/l10n.h"
#include "manager/business/environment.h"
#include "manager/database/sp.h"
#include "manager/ota/tavrel_ota.h"
#include "ui/page/full/full_main_page.h"
#include "ui/router/tavrel_router.h"
#include "ui/theme/brand_theme.h"
#include "ui/tray/tray_facility.h"
#include "ui/widget/dialog/base_dialog.h"
#include "ui/widget/ota/ota_ui.h"

using namespace tavrel;

namespace {

// No notification area here: a tray that does nothing.
class QuietTray : public TrayFacility {
public:
    void setIcon(const QString&) override {}
    void setToolTip(const QString&) override {}
    void setContextMenu(std::vector<TrayMenuItem>) override {}
    void popUpContextMenu() override {}
    void destroy() override {}
    void addListener(TrayListener*) override {}
    void removeListener(TrayListener*) override {}
};

// A window holding the full frame (title bar, tab column, the shell) over a router of its own.
struct FullFrame {
    QWidget window;
    std::unique_ptr<Router> router;
    explicit FullFrame(QSize size) {
        window.setAttribute(Qt::WA_DontShowOnScreen);
        window.resize(size);
        new QVBoxLayout(&window);
        window.layout()->setContentsMargins(0, 0, 0, 0);
        build();
        window.show();
        settle();
    }
    void build() {
        router = std::make_unique<Router>(TavrelRouterConfig::routeTable());
        window.layout()->addWidget(router->buildContent(&window));
    }
    void rebuild() {
        delete router->rootNavigator();
        build();
        settle();
    }
    void settle() {
        test::drainEvents();
        // The first start's agreement is not part of the frame.
        while (DialogLayer* layer = DialogLayer::topOf(&window)) delete layer;
    }
    FullMainPage* page() const { return window.findChild<FullMainPage*>(); }
};

// The transition of a pushed top-level page over the whole window, held at t = 0.75, against
// the same window without a transition. Each iteration draws one frame into the image.
void BM_TransitionFrame(benchmark::State& state) {
    const bool transition = state.range(0) != 0;
    const QSize size(int(state.range(1)), int(state.range(2)));
    FullFrame frame(size);
    Navigator* root = frame.router->rootNavigator();
    if (transition) {
        frame.router->push(QStringLiteral("/video_player?index=0"));
        root->animation()->pause();
    }
    QImage image(size, QImage::Format_ARGB32_Premultiplied);
    int step = 0;
    for (auto _ : state) {
        // A new animation value per frame, as a running transition has.
        if (transition) root->animation()->setCurrentTime(225 + (step++ % 2));
        frame.window.update();
        frame.window.render(&image);
        benchmark::DoNotOptimize(image.constBits());
    }
    state.counters["transition"] = transition ? 1 : 0;
}
BENCHMARK(BM_TransitionFrame)
    ->Args({1, 960, 600})
    ->Args({0, 960, 600})
    ->Args({1, 1920, 1080})
    ->Args({0, 1920, 1080})
    ->ArgNames({"transition", "w", "h"})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// A tap on the other tab: the view model, the branch switch and the window drawn once.
void BM_TabSwitch_ToPaintedFrame(benchmark::State& state) {
    FullFrame frame(QSize(960, 600));
    FullMainPage* page = frame.page();
    QImage image(frame.window.size(), QImage::Format_ARGB32_Premultiplied);
    bool video = false;
    for (auto _ : state) {
        video = !video;
        page->tapTab(video ? FullPageTab::video3d : FullPageTab::game);
        QCoreApplication::sendPostedEvents();
        frame.window.render(&image);
        benchmark::DoNotOptimize(image.constBits());
    }
}
BENCHMARK(BM_TabSwitch_ToPaintedFrame)->Unit(benchmark::kMillisecond)->UseRealTime();

// The whole frame's texts re-read in place when the messages of another language load, and
// the frame drawn.
void BM_LanguageChange_FrameInPlace(benchmark::State& state) {
    FullFrame frame(QSize(960, 600));
    QImage image(frame.window.size(), QImage::Format_ARGB32_Premultiplied);
    bool german = false;
    for (auto _ : state) {
        german = !german;
        S::load(german ? QStringLiteral("de_DE") : QStringLiteral("en_US"));
        QCoreApplication::sendPostedEvents();
        frame.window.render(&image);
        benchmark::DoNotOptimize(image.constBits());
    }
    S::load(QStringLiteral("en_US"));
}
BENCHMARK(BM_LanguageChange_FrameInPlace)->Unit(benchmark::kMillisecond)->UseRealTime();

// The same change by building the frame anew in the new language, and drawing it.
void BM_LanguageChange_FrameBuiltAnew(benchmark::State& state) {
    FullFrame frame(QSize(960, 600));
    QImage image(frame.window.size(), QImage::Format_ARGB32_Premultiplied);
    bool german = false;
    for (auto _ : state) {
        german = !german;
        S::load(german ? QStringLiteral("de_DE") : QStringLiteral("en_US"));
        frame.rebuild();
        frame.window.render(&image);
        benchmark::DoNotOptimize(image.constBits());
    }
    S::load(QStringLiteral("en_US"));
}
BENCHMARK(BM_LanguageChange_FrameBuiltAnew)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    Dimension::getInstance().initDimension({"fn", "ulvex", "tavrel", "production", "official"});
    BrandThemeManager::getInstance().setCurrentThemeByIndex(0);
    S::load(QStringLiteral("en_US"));
    QuietTray tray;
    TrayFacility::setInstanceForTesting(&tray);
    // An update manager of its own that offers nothing: the title bar shows no badge.
    SpUtil sp;
    test::FakeOtaDownloads downloads;
    TavrelOta ota(TavrelOta::Deps{nullptr, nullptr, &sp, &downloads, &Environment::getInstance()});
    setOtaForUiTesting(&ota);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    setOtaForUiTesting(nullptr);
    TrayFacility::setInstanceForTesting(nullptr);
    return 0;
}
