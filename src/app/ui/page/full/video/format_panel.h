#pragma once

#include <functional>

#include "ui/widget/dialog/blur_panel.h"

namespace tavrel {

// The panel of the video page's format dialog: the title with the close button over a 2D
// and a 3D tile; a tile's tap hands its choice (3D or not) on.
class FormatPanel : public BlurPanel {
public:
    FormatPanel(std::function<void()> onClose, std::function<void(bool is3D)> onChoice);
};

}  // namespace tavrel
