#pragma once

#include <QString>

#include "ui/widget/mouse_gesture_detector.h"
#include "ui/widget/svg_icon.h"

namespace tavrel {

// A picture of icon × icon units centred in a box of box × box units, in a gesture detector
// with its hover background; a tap runs `onTap`.
class IconBox : public MouseGestureDetector {
    Q_OBJECT
public:
    IconBox(const QString& assetPath, double iconUnits, double boxUnits,
            std::function<void()> onTap, QWidget* parent = nullptr,
            SvgIcon::Colouring colouring = SvgIcon::Colouring::asIs);
    SvgIcon* icon() const { return _icon; }
    QSize sizeHint() const override;

protected:
    void unitsChanged() override;

private:
    SvgIcon* _icon;
    double _box;
};

}  // namespace tavrel
