/*
 * Builds a tappable tile whose content is a holder column: icon, gap and label, then a notice band
 * kept at the bottom. The holder lets mouse events through, so hover and taps are handled by the
 * gesture detector around it, which shows a hover background and calls onTap. Sizes are in units
 * and are applied again by bindUnits whenever the tile's units change.
 */
#include "ui/page/full/video/format_tile.h"

#include <QVBoxLayout>

#include "ui/page/full/video/video_metrics.h"
#include "ui/theme/brand_theme.h"
#include "ui/theme/font.h"
#include "ui/widget/x_label.h"

namespace tavrel {

using video::bindUnits;
using video::upx;

FormatTile::FormatTile(const QString& icon, std::function<QString()> label,
                       std::function<QString()> notice, std::function<void()> onTap,
                       QWidget* parent)
    : MouseGestureDetector(parent) {
    setShowHoverBackground(true);
    auto* holder = new QWidget;
    // With the holder transparent to the mouse, clicks over the icon or the text still reach the
    // tile and fire its tap.
    holder->setAttribute(Qt::WA_TransparentForMouseEvents);
    auto* column = new QVBoxLayout(holder);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    // This stretch and the one after the label centre the icon and label in the space above the
    // notice band.
    column->addStretch(1);
    auto* picture = BrandSvg::asset(icon, 68, 68, holder);
    column->addWidget(picture, 0, Qt::AlignHCenter);
    auto* gap = new QWidget(holder);
    column->addWidget(gap);
    auto* name = new XLabel(XTheme::fontSubTitle(), holder);
    name->setTextProvider(std::move(label));
    name->setAlignment(Qt::AlignCenter);
    column->addWidget(name);
    column->addStretch(1);
    auto* band = new XLabel(XTheme::fontSubInfo(), holder);
    band->setObjectName(QStringLiteral("FormatNotice"));
    band->setTextProvider(std::move(notice));
    band->setAlignment(Qt::AlignCenter);
    // Word wrap lets a long notice use several lines inside the band's fixed height of 84 units.
    band->setWordWrap(true);
    column->addWidget(band);
    setChild(holder);
    setOnTap(std::move(onTap));
    bindUnits(this, [this, gap, band](const UnitsBinding& u) {
        setFixedSize(upx(u, 330), upx(u, 240));
        gap->setFixedHeight(upx(u, 12));
        band->setFixedHeight(upx(u, 84));
        band->setContentsMargins(upx(u, 16), 0, upx(u, 16), 0);
    });
}

}  // namespace tavrel
