#include "ui/widget/on_screen.h"

#include <QAbstractAnimation>
#include <QEvent>
#include <QWidget>

namespace tavrel {

bool isOnScreen(const QWidget* w) {
    // A minimised window's widgets stay "visible" to Qt; only the window's state tells.
    return w && w->isVisible() && !(w->window()->windowState() & Qt::WindowMinimized);
}

OnScreenAnimation::OnScreenAnimation(QAbstractAnimation* animation, QObject* parent)
    : QObject(parent), _animation(animation) {}

void OnScreenAnimation::watch(QWidget* picture) {
    if (!picture) return;
    picture->installEventFilter(this);
    connect(picture, &QObject::destroyed, this, [this](QObject* gone) {
        _shown.erase(gone);
        apply();
    });
    follow(picture);
}

bool OnScreenAnimation::eventFilter(QObject* watched, QEvent* event) {
    // A minimised window sends its widgets a (spontaneous) hide, and a show when it is
    // restored.
    if (event->type() == QEvent::Show || event->type() == QEvent::Hide)
        follow(static_cast<QWidget*>(watched));
    return false;
}

void OnScreenAnimation::follow(QWidget* picture) {
    if (isOnScreen(picture)) {
        _shown.insert(picture);
    } else {
        _shown.erase(picture);
    }
    apply();
}

void OnScreenAnimation::apply() {
    if (!_animation) return;
    const auto state = _animation->state();
    if (_shown.empty()) {
        if (state == QAbstractAnimation::Running) _animation->pause();
        return;
    }
    if (state == QAbstractAnimation::Paused) {
        _animation->resume();
    } else if (state == QAbstractAnimation::Stopped) {
        _animation->start();
    }
}

}  // namespace tavrel
