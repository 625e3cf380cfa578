// The UI kit: a language change on 500 controls (texts re-read in place against building
// the controls anew), the Lite root's re-style on a resize, 50 scrolling texts on the one
// ticker (time per frame) and the dialog panel's blur of a 1152 x 648 window.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QVBoxLayout>
#include <memory>

#include "../tests/support/qt_test_util.h"
#include "edition/dimension.h"
#include "generated/l10n.h"
#include "ui/page/lite/lite_app.h"
#include "ui/theme/brand_theme.h"
#include "ui/widget/base_button.h"
#include "ui/widget/dialog/blur_panel.h"
#include "ui/widget/marquee_text.h"
#include "ui/widget/units.h"
#include "ui/widget/x_label.h"

using namespace tavrel;

namespace {

// 500 controls: labels and buttons whose texts come from the messages.
void addControls(QWidget* parent, QVBoxLayout* layout, int count = 500) {
    // Even indices give buttons and odd ones labels, so the default 500 gives 250 of each; every
    // text is a provider read from S::current, which lets a language load re-text the controls
    // without rebuilding them.
    for (int i = 0; i < count; ++i) {
        if (i % 2) {
            auto* label = new XLabel(XTheme::fontInfo(), parent);
            label->setTextProvider([] { return S::current.str_local_game(); });
            layout->addWidget(label);
        } else {
            BaseButton::Options o;
            o.textProvider = [] { return S::current.str_confirm(); };
            o.width = 260;
            layout->addWidget(new BaseButton(o, parent));
        }
    }
}

// A window holding a units scope whose layout takes the benchmarks' controls; the Lite scope is
// built on kLiteDesignSize and the full one on the factor 0.6.
struct Window {
    QWidget window;
    UnitsScope* scope;
    QVBoxLayout* layout;
    explicit Window(bool lite) {
        // The window is never put on screen, yet show() still lays it out, so each benchmark
        // measures work without a visible window.
        window.setAttribute(Qt::WA_DontShowOnScreen);
        window.resize(1430, 1300);
        auto* outer = new QVBoxLayout(&window);
        outer->setContentsMargins(0, 0, 0, 0);
        scope = lite ? new UnitsScope(UnitsScope::kLiteDesignSize, &window)
                     : new UnitsScope(0.6, &window);
        outer->addWidget(scope);
        layout = new QVBoxLayout(scope);
        window.show();
        // Pending events are handled here so the first layout is settled before any timed
        // iteration.
        test::drainEvents();
    }
};

void BM_LanguageChange_ReTextInPlace(benchmark::State& state) {
    Window w(false);
    addControls(w.scope, w.layout);
    test::drainEvents();
    // The flag flips before each load, so every iteration is a real change: the first loads de_DE,
    // the second en_US, and so on.
    bool german = false;
    for (auto _ : state) {
        german = !german;
        S::load(german ? QStringLiteral("de_DE") : QStringLiteral("en_US"));
        // Events posted by the load are delivered inside the iteration, so their handling is
        // counted in its time.
        QCoreApplication::sendPostedEvents();
    }
    // An odd iteration count leaves German loaded, so English is restored for the benchmarks after
    // this one.
    S::load(QStringLiteral("en_US"));
}
BENCHMARK(BM_LanguageChange_ReTextInPlace)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_LanguageChange_BuildAnew(benchmark::State& state) {
    Window w(false);
    bool german = false;
    QWidget* holder = nullptr;
    for (auto _ : state) {
        german = !german;
        S::load(german ? QStringLiteral("de_DE") : QStringLiteral("en_US"));
        // Deleting nullptr does nothing on the first pass; after that, the old 500 controls are
        // torn down inside the timed iteration, so the figure is teardown plus rebuild.
        delete holder;
        holder = new QWidget(w.scope);
        auto* l = new QVBoxLayout(holder);
        addControls(holder, l);
        w.layout->addWidget(holder);
        holder->show();
        QCoreApplication::sendPostedEvents();
    }
    S::load(QStringLiteral("en_US"));
}
BENCHMARK(BM_LanguageChange_BuildAnew)->Unit(benchmark::kMillisecond)->UseRealTime();

// Every control re-applies its metrics for the new factor, and the layout settles.
void BM_LiteRootResize_Restyle(benchmark::State& state) {
    Window w(true);
    addControls(w.scope, w.layout);
    test::drainEvents();
    bool half = false;
    for (auto _ : state) {
        half = !half;
        // 715 x 650 is exactly half of 1430 x 1300, so every iteration changes the factor.
        w.window.resize(half ? QSize(715, 650) : QSize(1430, 1300));
        QCoreApplication::sendPostedEvents();
    }
    // The factor comes from the last size set, which depends on whether the iteration count was
    // odd or even.
    state.counters["factor"] = w.scope->units().factor();
}
BENCHMARK(BM_LiteRootResize_Restyle)->Unit(benchmark::kMillisecond)->UseRealTime();

// One frame of 50 scrolling texts: the ticker's tick and the window drawn.
void BM_Marquees50_Frame(benchmark::State& state) {
    qint64 now = 0;
    // The test clock reads `now` by reference, so each iteration's step of 16 looks to the ticker
    // like one frame at about 60 per second.
    MarqueeTicker::instance().setClockForTesting([&] { return now; });
    {
        // The inner block destroys the window and its texts before the test clock is cleared
        // below.
        Window w(false);
        for (int i = 0; i < 50; ++i) {
            auto* t = new MaybeMarqueeText(
                QStringLiteral("Game %1 with a name too long for its tile in the list").arg(i),
                XFonts::t(24, 0xFFFFFFFF), true, w.scope);
            t->setFixedWidth(160);
            w.layout->addWidget(t);
        }
        w.window.resize(400, 1300);
        test::drainEvents();
        // One image is reused for every frame, so its allocation stays outside the timed loop.
        QImage frame(w.window.size(), QImage::Format_ARGB32_Premultiplied);
        now = 1000;
        for (auto _ : state) {
            now += 16;
            MarqueeTicker::instance().tick();
            w.window.render(&frame);
        }
        state.counters["scrolling"] = MarqueeTicker::instance().scrollingCount();
    }
    MarqueeTicker::instance().setClockForTesting({});
}
BENCHMARK(BM_Marquees50_Frame)->Unit(benchmark::kMillisecond)->UseRealTime();

// The snapshot and blur beneath a dialog panel: the alert's panel (900 units at 0.6) and
// the whole window.
void BM_BlurPanel_Window1152x648(benchmark::State& state) {
    QWidget window;
    window.setAttribute(Qt::WA_DontShowOnScreen);
    window.resize(1152, 648);
    auto* page = new QWidget(&window);
    page->setGeometry(window.rect());
    page->setAutoFillBackground(true);
    auto* l = new QVBoxLayout(page);
    for (int i = 0; i < 12; ++i)
        l->addWidget(
            new XLabel(QStringLiteral("Line of page content %1").arg(i), XFonts::t30(), page));
    window.show();
    test::drainEvents();
    // The narrow rect is centred in the window: 306 + 540 / 2 = 576 = 1152 / 2 and 224 + 200 / 2 =
    // 324 = 648 / 2, and 540 is the panel's 900 units at 0.6.
    const QRect rect = state.range(0) ? window.rect() : QRect(306, 224, 540, 200);
    for (auto _ : state) {
        QImage blurred = BlurPanel::blurredBeneath(&window, nullptr, rect, 0x66000000, 15);
        // DoNotOptimize keeps the compiler from dropping the blurred image as unused.
        benchmark::DoNotOptimize(blurred.constBits());
    }
}
BENCHMARK(BM_BlurPanel_Window1152x648)
    ->Arg(0)
    ->Arg(1)
    ->ArgName("whole")
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
    // The platform must be chosen before QApplication is built, because that is where the platform
    // is loaded.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    // The dimension, theme and language are set before any benchmark builds controls that read
    // them.
    Dimension::getInstance().initDimension({"cn", "pelm", "tavrel", "production", "official"});
    BrandThemeManager::getInstance().setCurrentThemeByIndex(0);
    S::load(QStringLiteral("en_US"));
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
