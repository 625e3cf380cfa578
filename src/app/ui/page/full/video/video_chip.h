#pragma once

#include <QString>

#include "ui/page/full/video/video_page_view_model.h"
#include "ui/widget/mouse_gesture_detector.h"

namespace tavrel {

class XLabel;

// One tab chip of the video page: filled with the brand's colour when selected, else white
// at 10 %.
class VideoChip : public MouseGestureDetector {
public:
    VideoChip(VideoPageTab tab, bool selected, QWidget* parent);
    void setText(const QString& text);
    QString text() const;
    bool selected() const { return _selected; }
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* e) override;

private:
    XLabel* _label;
    bool _selected;
    double _radius = 6;
    int _minWidth = 160;
};

}  // namespace tavrel
