#include "kestrune/fullscreen.h"

#include <QCloseEvent>
#include <QDebug>
#include <QVBoxLayout>

#include "kestrune/video.h"
#include "ui/widget/video/stock_video_controls_theme.h"

namespace tavrel {

namespace {

void fill(QWidget* host, QWidget* child) {
    auto* layout = new QVBoxLayout(host);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    if (child) layout->addWidget(child);
}

// The full-screen window: every close leaves the native full screen before it goes.
class FullscreenRoute final : public QWidget {
public:
    FullscreenRoute() {
        setAttribute(Qt::WA_DeleteOnClose);
        setObjectName(QStringLiteral("FullscreenRoute"));
    }

protected:
    void closeEvent(QCloseEvent* event) override {
        Video::defaultExitNativeFullscreen();
        event->accept();
    }
};

}  // namespace

FullscreenInheritedWidget::FullscreenInheritedWidget(VideoState* state, QWidget* child,
                                                     QWidget* parent)
    : QWidget(parent), _state(state) {
    fill(this, child);
}

FullscreenInheritedWidget* FullscreenInheritedWidget::maybeOf(const QWidget* context) {
    for (const QWidget* w = context; w; w = w->parentWidget())
        if (auto* f = qobject_cast<FullscreenInheritedWidget*>(const_cast<QWidget*>(w))) return f;
    return nullptr;
}

bool isFullscreen(const QWidget* context) { return FullscreenInheritedWidget::maybeOf(context); }

void enterFullscreen(QWidget* context) {
    if (!context || isFullscreen(context)) return;
    VideoState* state = Video::stateOf(context);
    if (!state) {
        qDebug().noquote() << "enterFullscreen: no video view above" << context;
        return;
    }
    auto* route = new FullscreenRoute();
    auto* copy = new Video(*state);
    fill(route, new kestrune::VideoControlsThemeDataInjector(
                    new FullscreenInheritedWidget(state, copy), context));
    route->showFullScreen();
    Video::defaultEnterNativeFullscreen();
}

void exitFullscreen(QWidget* context) {
    if (!context || !isFullscreen(context)) return;
    if (QWidget* route = context->window()) route->close();
}

void toggleFullscreen(QWidget* context) {
    if (isFullscreen(context))
        exitFullscreen(context);
    else
        enterFullscreen(context);
}

}  // namespace tavrel
