/*
 * Centres an SvgIcon inside a square box and wraps it in a gesture detector that shows a hover
 * background and runs onTap. The holder passes mouse events through, so gestures reach the
 * detector. The box's side is in units and is converted to pixels and fixed each time unitsChanged
 * runs.
 */
#include "ui/widget/icon_box.h"

#include <QHBoxLayout>

namespace tavrel {

IconBox::IconBox(const QString& assetPath, double iconUnits, double boxUnits,
                 std::function<void()> onTap, QWidget* parent, SvgIcon::Colouring colouring)
    : MouseGestureDetector(parent), _box(boxUnits) {
    auto* holder = new QWidget;
    holder->setAttribute(Qt::WA_TransparentForMouseEvents);
    auto* layout = new QHBoxLayout(holder);
    layout->setContentsMargins(0, 0, 0, 0);
    _icon = new SvgIcon(assetPath, QSizeF(iconUnits, iconUnits), colouring, holder);
    layout->addWidget(_icon, 0, Qt::AlignCenter);
    setChild(holder);
    setShowHoverBackground(true);
    setOnTap(std::move(onTap));
    // Named explicitly so IconBox's own sizing runs during construction.
    IconBox::unitsChanged();
}

QSize IconBox::sizeHint() const {
    // The conversion to pixels is truncated to a whole pixel.
    const int s = int(px(_box));
    return {s, s};
}

void IconBox::unitsChanged() {
    // Also runs after construction, where a subclass's size is the one wanted.
    // NOLINTNEXTLINE(clang-analyzer-optin.cplusplus.VirtualCall)
    setFixedSize(sizeHint());
    update();
}

}  // namespace tavrel
