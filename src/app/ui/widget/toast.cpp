/*
 * Shows short notices one at a time at the bottom of a window. Each window gets one ToastOverlay,
 * a mouse-transparent direct child kept over the whole window by an event filter. Contents are
 * queued, and the head is wrapped in a NoticeBox, faded in, left shown, faded out and then
 * deleted. After that finish starts the next one, so the queue drains in order.
 */
#include "ui/widget/toast.h"

#include <QEvent>
#include <QGraphicsOpacityEffect>
#include <QHBoxLayout>
#include <QPainter>
#include <QPainterPath>
#include <QVariantAnimation>

#include "ui/widget/kit_timers.h"
#include "utils/log/xlog.h"

namespace tavrel {

namespace {

class NoticeBox : public QWidget {
public:
    // Takes over the content as a child and makes it transparent to the mouse too, so a notice
    // never catches clicks meant for the window below.
    NoticeBox(QWidget* content, QWidget* parent) : QWidget(parent) {
        setObjectName(QStringLiteral("ToastNotice"));
        setAttribute(Qt::WA_TransparentForMouseEvents);
        auto* row = new QHBoxLayout(this);
        content->setParent(this);
        content->setAttribute(Qt::WA_TransparentForMouseEvents);
        row->addWidget(content, 0, Qt::AlignCenter);
        _units = new UnitsBinding(this, [this] { applyMetrics(); });
        applyMetrics();
    }

    void applyMetrics() {
        layout()->setContentsMargins(
            int(std::round(_units->px(16))), int(std::round(_units->px(6))),
            int(std::round(_units->px(16))), int(std::round(_units->px(6))));
        setMinimumHeight(int(std::ceil(_units->px(38))));
    }
    double px(double u) const { return _units->px(u); }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        QPainterPath path;
        path.addRoundedRect(QRectF(rect()), _units->px(8), _units->px(8));
        p.fillPath(path, QColor::fromRgba(0x99000000));
    }

private:
    UnitsBinding* _units;
};

// Reuses the box's opacity effect if one exists, so fading out replaces no effect. The start
// opacity is set at once so the box is not shown fully opaque before the first animation frame.
// The animation is a child of the box, so it stops if the box is deleted.
void fade(QWidget* box, double from, double to) {
    auto* effect = qobject_cast<QGraphicsOpacityEffect*>(box->graphicsEffect());
    if (!effect) {
        effect = new QGraphicsOpacityEffect(box);
        box->setGraphicsEffect(effect);
    }
    effect->setOpacity(from);
    auto* anim = new QVariantAnimation(box);
    anim->setDuration(ToastOverlay::kFadeMs);
    anim->setStartValue(from);
    anim->setEndValue(to);
    QObject::connect(anim, &QVariantAnimation::valueChanged, effect,
                     [effect](const QVariant& v) { effect->setOpacity(v.toDouble()); });
    anim->start(QAbstractAnimation::DeleteWhenStopped);
}

}  // namespace

ToastOverlay::ToastOverlay(QWidget* window) : QWidget(window) {
    setObjectName(QStringLiteral("ToastOverlay"));
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setAttribute(Qt::WA_NoSystemBackground);
    setFocusPolicy(Qt::NoFocus);
    setGeometry(window->rect());
    window->installEventFilter(this);
}

ToastOverlay* ToastOverlay::of(QWidget* context) {
    // A null context or a widget without a window gives nullptr; callers must handle it.
    QWidget* window = context ? context->window() : nullptr;
    if (!window) return nullptr;
    // Only direct children of the window are searched, so a window has at most one overlay found
    // here.
    if (auto* existing = window->findChild<ToastOverlay*>(QString(), Qt::FindDirectChildrenOnly))
        return existing;
    auto* overlay = new ToastOverlay(window);
    overlay->show();
    return overlay;
}

bool ToastOverlay::eventFilter(QObject* watched, QEvent* event) {
    if (watched == parentWidget()) {
        if (event->type() == QEvent::Resize) {
            // Keeps the overlay the size of the window and moves the current notice to the new
            // bottom.
            setGeometry(parentWidget()->rect());
            place();
        } else if (event->type() == QEvent::ChildAdded) {
            // Stay above dialog layers opened later.
            if (!_current.isNull()) raise();
        }
    }
    return QWidget::eventFilter(watched, event);
}

void ToastOverlay::enqueue(QWidget* content) {
    _queue.emplace_back(content);
    content->setParent(this);
    content->hide();
    // A notice already on screen keeps it; the new content waits hidden until finish reaches it.
    if (!_current) showNext();
}

void ToastOverlay::showNext() {
    while (!_queue.empty() && !_queue.front()) _queue.pop_front();
    if (_queue.empty()) return;
    QWidget* content = _queue.front();
    _queue.pop_front();
    auto* box = new NoticeBox(content, this);
    content->show();
    _current = box;
    // Raised on each notice so it sits above widgets added to the window since the last one.
    raise();
    box->show();
    place();
    fade(box, 0, 1);
    QPointer<QWidget> guard(box);
    // The timeline is kFadeMs of fade-in, then kShownMs shown, then kFadeMs of fade-out, after
    // which the box is finished. The guard stops each step if the box was already deleted.
    KitTimers::singleShot(kFadeMs + kShownMs, box, [this, guard] {
        if (!guard) return;
        fade(guard, 1, 0);
        KitTimers::singleShot(kFadeMs, guard, [this, guard] {
            if (guard) finish(guard);
        });
    });
}

void ToastOverlay::finish(QWidget* box) {
    // The box is compared before clearing, so finishing a box that is no longer current leaves the
    // current one in place.
    if (box == _current) _current = nullptr;
    box->hide();
    box->deleteLater();
    showNext();
}

void ToastOverlay::place() {
    auto* box = static_cast<NoticeBox*>(_current.data());
    if (!box) return;
    // Width is capped at 60 % of the overlay, and height is at least 38 units, with the bottom
    // edge 80 units up. For a 1000×700 overlay, a 300×38 px box and 80 px offset, the box lands at
    // x 350, y 582.
    const int maxW = int(width() * 0.6);
    box->setMaximumWidth(maxW);
    QSize s = box->sizeHint().boundedTo(QSize(maxW, QWIDGETSIZE_MAX));
    s.setHeight(std::max(s.height(), int(std::ceil(box->px(38)))));
    const int bottom = int(std::round(box->px(80)));
    box->setGeometry((width() - s.width()) / 2, height() - bottom - s.height(), s.width(),
                     s.height());
}

void ToastHelper::simpleShow(QWidget* context, QWidget* content) {
    if (!content) return;
    ToastOverlay* overlay = ToastOverlay::of(context);
    if (!overlay) {
        TdLog::w(QStringLiteral("ToastHelper"), QStringLiteral("no window to show a notice in"));
        // With no window to take it, the content is deleted later instead of being left without a
        // parent.
        content->deleteLater();
        return;
    }
    overlay->enqueue(content);
}

}  // namespace tavrel
