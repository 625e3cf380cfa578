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

QRegion ScrollBar::buttonsRegion() const {
    QStyleOptionSlider opt;
    initStyleOption(&opt);
    QRegion out;
    for (const QStyle::SubControl c : {QStyle::SC_ScrollBarAddLine, QStyle::SC_ScrollBarSubLine,
                                       QStyle::SC_ScrollBarFirst, QStyle::SC_ScrollBarLast}) {
        const QRect r = style()->subControlRect(QStyle::CC_ScrollBar, &opt, c, this);
        if (r.isValid()) out += r.adjusted(-1, -1, 1, 1) & rect();
    }
    return out;
}

void ScrollBar::sliderChange(SliderChange change) {
    const int value = sliderPosition();
    const bool transient = style()->styleHint(QStyle::SH_ScrollBar_Transient, nullptr, this);
    if (change != SliderValueChange || transient || _handle.isNull()) {
        _handle = QRect();  // the next paint is whole
        QScrollBar::sliderChange(change);
        return;
    }
    const QRect now = handleRect();
    QRegion changed = QRegion(_handle) + now;
    // At either end of the range a style may draw its arrow buttons otherwise (greyed, the
    // way a disabled button is): they are painted again as well. The groove between them is
    // the same, so a drag that starts at the top does not repaint the whole bar.
    if (atEnd(value) || atEnd(_painted)) changed += buttonsRegion();
    update(changed);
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
