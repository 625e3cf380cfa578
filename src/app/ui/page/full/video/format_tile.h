#pragma once

#include <QString>
#include <functional>

#include "ui/widget/mouse_gesture_detector.h"

namespace tavrel {

// One tile of the video format dialog: the icon, the label and the notice band.
class FormatTile : public MouseGestureDetector {
public:
    FormatTile(const QString& icon, std::function<QString()> label, std::function<QString()> notice,
               std::function<void()> onTap, QWidget* parent);
};

}  // namespace tavrel
