#pragma once

// Full screen for a video view: a window of its own over the screen that shows a copy of the
// view (same controller, borrowing the view's notifiers) inside the layer's theme scopes.
// Closing that window, by `exitFullscreen` or by the system, first leaves the native full
// screen.
#include <QPointer>
#include <QWidget>

#include "kestrune/video.h"

namespace tavrel {

// Marks the full-screen copy's subtree; holds the state of the view that opened it.
class FullscreenInheritedWidget : public QWidget {
    Q_OBJECT
public:
    FullscreenInheritedWidget(VideoState* state, QWidget* child, QWidget* parent = nullptr);
    VideoState* state() const { return _state.data(); }
    static FullscreenInheritedWidget* maybeOf(const QWidget* context);

private:
    QPointer<VideoState> _state;
};

bool isFullscreen(const QWidget* context);
// Nothing while already in full screen, or below no video view.
void enterFullscreen(QWidget* context);
// Nothing outside full screen.
void exitFullscreen(QWidget* context);
void toggleFullscreen(QWidget* context);

}  // namespace tavrel
