#pragma once

#include <QString>
#include <QWidget>
#include <cmath>
#include <functional>
#include <memory>

#include "ui/widget/units.h"

// What the video page's widgets share: the tile's sizes, the room kept for a tile's glow,
// the log tag, and the binding of metrics to the units.
namespace tavrel::video {

inline const QString kTag = QStringLiteral("VideoPage");

constexpr double kTileWidth = 354;
constexpr double kTileHeight = 232;
constexpr double kPictureHeight = 199;
constexpr double kGlow = 10;  // spread 3 + blur 7 beyond the picture

// Re-applies metrics whenever the units of `owner` change, and once now.
inline void bindUnits(QWidget* owner, std::function<void(const UnitsBinding&)> apply) {
    auto holder = std::make_shared<UnitsBinding*>(nullptr);
    *holder = new UnitsBinding(owner, [holder, apply] {
        if (*holder) apply(**holder);
    });
    apply(**holder);
}

inline int upx(const UnitsBinding& u, double units) { return int(std::round(u.px(units))); }

}  // namespace tavrel::video
