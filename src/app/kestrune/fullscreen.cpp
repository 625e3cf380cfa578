/*
 * Opens full screen by building a new top-level window that holds a second Video over the same
 * VideoState, wrapped in FullscreenInheritedWidget so any widget inside can tell it is in full
 * screen. Leaving goes through that window's close, and its closeEvent exits the native full
 * screen whoever closed it. The enter, exit and toggle calls all decide by walking up from the
 * given widget.
 */
#include "kestrune/fullscreen.h"

#include <QCloseEvent>
#include <QDebug>

#include "kestrune/video.h"
#include "ui/widget/video/stock_video_controls_theme.h"

namespace tavrel {

namespace {

using kestrune::fillWith;

// The full-screen window: every close leaves the native full screen before it goes.
class FullscreenRoute final : public QWidget {
public:
    FullscreenRoute() {
        // Closing the window also destroys the copied view inside it.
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
    fillWith(this, child);
}

FullscreenInheritedWidget* FullscreenInheritedWidget::maybeOf(const QWidget* context) {
    // The search starts at context itself and climbs the parents, so the marker widget counts as
    // in full screen.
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
    // The window is built and shown before the native full screen is entered.
    auto* route = new FullscreenRoute();
    auto* copy = new Video(*state);
    fillWith(route, new kestrune::VideoControlsThemeDataInjector(
                        new FullscreenInheritedWidget(state, copy), context));
    route->showFullScreen();
    Video::defaultEnterNativeFullscreen();
}

void exitFullscreen(QWidget* context) {
    if (!context || !isFullscreen(context)) return;
    // Inside full screen the top-level window is the FullscreenRoute, whose closeEvent leaves the
    // native full screen.
    if (QWidget* route = context->window()) route->close();
}

void toggleFullscreen(QWidget* context) {
    if (isFullscreen(context))
        exitFullscreen(context);
    else
        enterFullscreen(context);
}

}  // namespace tavrel
