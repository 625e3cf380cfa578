// One frame of a stereo layer composing a 1920 x 1080 overlay with stereo on (the content
// drawn into the source pixmap, then squeezed into both halves) against a plain drawPixmap
// of the same picture at 1920 x 1080. The layer sits in a view rendered as the engine's
// frame renders its view (children only): a layer that is itself the widget rendered
// draws no content, which would time an empty picture.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QImage>
#include <QLinearGradient>
#include <QPainter>
#include <QPixmap>

#include "engine/scene_builder.h"
#include "ui/widget/zcontainer/z_container_manager.h"
#include "ui/widget/zcontainer/z_root.h"

using namespace tavrel;

namespace {

constexpr QSize kSize(1920, 1080);

QPixmap overlayPicture() {
    QImage img(kSize, QImage::Format_ARGB32_Premultiplied);
    img.fill(Qt::transparent);
    QPainter p(&img);
    QLinearGradient top(0, 0, 0, kSize.height() / 5.0);
    top.setColorAt(0, QColor(0, 0, 0, 97));
    top.setColorAt(1, Qt::transparent);
    p.fillRect(QRect(0, 0, kSize.width(), kSize.height() / 5), top);
    p.fillRect(QRect(16, kSize.height() - 56, kSize.width() - 32, 4), QColor(0, 255, 255));
    p.setPen(Qt::white);
    p.drawText(QRect(36, 0, 800, 56), Qt::AlignVCenter, QStringLiteral("A clip title"));
    return QPixmap::fromImage(img);
}

class Overlay : public QWidget {
public:
    explicit Overlay(QPixmap pm) : _pm(std::move(pm)) {}
    int paints = 0;

protected:
    void paintEvent(QPaintEvent*) override {
        ++paints;
        QPainter p(this);
        p.drawPixmap(0, 0, _pm);
    }

private:
    QPixmap _pm;
};

void BM_StereoLayerFrame(benchmark::State& state) {
    const bool stereo = state.range(0) != 0;
    ZContainerManager::getInstance().setEnableZ(stereo);
    QWidget view;
    view.resize(kSize);
    auto* overlay = new Overlay(overlayPicture());
    auto* root = new ZRoot(overlay, &view);
    root->setGeometry(QRect(QPoint(), kSize));
    QImage target(kSize, QImage::Format_ARGB32_Premultiplied);
    target.fill(Qt::transparent);
    for (auto _ : state) {
        engine::SceneBuilder builder;
        engine::SceneBuilder::ActiveScope scope(&builder);
        view.render(&target, QPoint(), QRegion(), QWidget::DrawChildren);
        benchmark::DoNotOptimize(target.constBits());
    }
    // Each frame must have drawn the overlay into the layer's picture once.
    state.counters["content_paints_per_frame"] =
        double(overlay->paints) / double(state.iterations());
    ZContainerManager::getInstance().setEnableZ(false);
}
BENCHMARK(BM_StereoLayerFrame)->Arg(1)->Arg(0)->ArgName("stereo")->Unit(benchmark::kMillisecond);

void BM_PlainDrawPixmap(benchmark::State& state) {
    const QPixmap pm = overlayPicture();
    QImage target(kSize, QImage::Format_ARGB32_Premultiplied);
    target.fill(Qt::transparent);
    for (auto _ : state) {
        QPainter p(&target);
        p.drawPixmap(0, 0, pm);
        p.end();
        benchmark::DoNotOptimize(target.constBits());
    }
}
BENCHMARK(BM_PlainDrawPixmap)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
