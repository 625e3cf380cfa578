#include "ui/widget/scroll_content.h"

#include <QBackingStore>
#include <QPaintEngine>
#include <QPaintEvent>
#include <QPainter>

namespace tavrel {

namespace {

// The brush Qt fills a window's background with before its widgets paint, when it is one
// opaque colour and the window paints nothing of its own beside it.
std::optional<QBrush> windowFill(const QWidget* window) {
    if (window->testAttribute(Qt::WA_TranslucentBackground) ||
        window->testAttribute(Qt::WA_NoSystemBackground) ||
        window->testAttribute(Qt::WA_StyleSheetTarget) || window->graphicsEffect())
        return std::nullopt;
    // A window of a class of its own may paint in its paint event.
    if (window->metaObject() != &QWidget::staticMetaObject) return std::nullopt;
    QBrush brush = window->palette().brush(QPalette::Window);
    if (window->autoFillBackground()) brush = window->palette().brush(window->backgroundRole());
    if (brush.style() != Qt::SolidPattern || !brush.isOpaque()) return std::nullopt;
    return brush;
}

}  // namespace

ScrollContent::ScrollContent(QWidget* parent) : QWidget(parent) { setAutoFillBackground(false); }

std::optional<QBrush> ScrollContent::plainBackdrop() const {
    for (const QWidget* w = parentWidget(); w; w = w->parentWidget()) {
        if (w->isWindow()) return windowFill(w);
        const bool paints = w->testAttribute(Qt::WA_OpaquePaintEvent) || w->autoFillBackground() ||
                            w->testAttribute(Qt::WA_StyleSheetTarget) || w->graphicsEffect();
        if (paints) return std::nullopt;
    }
    return std::nullopt;  // not in a window: nothing is painted under it
}

bool ScrollContent::follow() {
    const bool opaque = plainBackdrop().has_value();
    if (opaque == testAttribute(Qt::WA_OpaquePaintEvent)) return false;
    setAttribute(Qt::WA_OpaquePaintEvent, opaque);
    return true;
}

bool ScrollContent::event(QEvent* e) {
    switch (e->type()) {
    case QEvent::Show:
    case QEvent::ParentChange:
    case QEvent::PaletteChange:
    case QEvent::StyleChange:
        // Before the paint that follows: Qt reads the attribute when it paints and moves.
        if (follow()) update();
        break;
    default:
        break;
    }
    return QWidget::event(e);
}

void ScrollContent::paintEvent(QPaintEvent* e) {
    const std::optional<QBrush> fill = plainBackdrop();
    if (!fill && testAttribute(Qt::WA_OpaquePaintEvent)) {
        // Something began to paint under the list since (an effect, a background): Qt did not
        // paint it under this paint, so the widget is painted again once it is translucent.
        follow();
        update();
        return;
    }
    if (fill && !testAttribute(Qt::WA_OpaquePaintEvent)) follow();  // from the next paint on
    if (!fill || !testAttribute(Qt::WA_OpaquePaintEvent)) return;
    QPainter p(this);
    // Only the window's own paint has its background under this widget.
    QBackingStore* store = window()->backingStore();
    const QPaintEngine* engine = p.paintEngine();
    if (!store || !engine || engine->paintDevice() != store->paintDevice()) return;
    for (const QRect& r : e->region()) p.fillRect(r, *fill);
}

}  // namespace tavrel
