#include "ui/widget/scroll_bar.h"

#include <QPaintEvent>
#include <QStyle>
#include <QStyleOptionSlider>

namespace tavrel {

ScrollBar::ScrollBar(Qt::Orientation orientation, QWidget* parent)
    : QScrollBar(orientation, parent) {}

QRect ScrollBar::handleRect() const {
    QStyleOptionSlider opt;
    initStyleOption(&opt);
    // The style draws the handle's outline and shade a pixel or two beyond its rectangle.
    constexpr int kOutline = 3;
    return style()
               ->subControlRect(QStyle::CC_ScrollBar, &opt, QStyle::SC_ScrollBarSlider, this)
               .adjusted(-kOutline, -kOutline, kOutline, kOutline) &
           rect();
}

void ScrollBar::sliderChange(SliderChange change) {
    const int value = sliderPosition();
    const bool transient = style()->styleHint(QStyle::SH_ScrollBar_Transient, nullptr, this);
    if (change != SliderValueChange || transient || _handle.isNull() || atEnd(value) ||
        atEnd(_painted)) {
        _handle = QRect();  // the next paint is whole
        QScrollBar::sliderChange(change);
        return;
    }
    const QRect now = handleRect();
    update(QRegion(_handle) + now);
    _handle = now;
    _painted = value;
}

void ScrollBar::paintEvent(QPaintEvent* e) {
    QScrollBar::paintEvent(e);
    if (e->region().boundingRect().contains(rect())) {
        _handle = handleRect();
        _painted = sliderPosition();
    }
}

}  // namespace tavrel
