#pragma once

#include <QScrollBar>

namespace tavrel {

// A scroll bar that repaints, when only its value changed, where its handle was and where it
// is now, not the whole bar: the groove under the rest is the same. A long bar's groove is a
// thousand rows of gradient spans, which Qt fills on its thread pool, so a full repaint at
// every step of a scroll cost more than the handle it moved. A step to or from either end of
// the range repaints the arrow buttons too (a style may draw them otherwise there); any other
// change repaints the whole bar.
class ScrollBar : public QScrollBar {
public:
    explicit ScrollBar(Qt::Orientation orientation, QWidget* parent = nullptr);

protected:
    void sliderChange(SliderChange change) override;
    void paintEvent(QPaintEvent* e) override;

private:
    QRect handleRect() const;
    QRegion buttonsRegion() const;
    bool atEnd(int value) const { return value <= minimum() || value >= maximum(); }

    QRect _handle;     // where the last whole paint drew the handle
    int _painted = 0;  // the value it drew
};

}  // namespace tavrel
