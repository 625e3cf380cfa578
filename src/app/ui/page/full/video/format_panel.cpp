/*
 * Builds the format dialog's panel as a column: a header row with the stretching title and the
 * close icon, a thin divider, then a row of two tiles centred between stretches. Both tiles call
 * the same choice callback, with false for the 2D tile and true for the 3D tile. Every size is
 * given in units and applied again by bindUnits whenever the panel's units change, so the panel
 * rescales without being rebuilt.
 */
#include "ui/page/full/video/format_panel.h"

#include <QHBoxLayout>
#include <QVBoxLayout>
#include <algorithm>

#include "generated/l10n.h"
#include "ui/page/full/video/format_tile.h"
#include "ui/page/full/video/video_metrics.h"
#include "ui/theme/brand_theme.h"
#include "ui/theme/font.h"
#include "ui/widget/icon_box.h"
#include "ui/widget/x_label.h"

namespace tavrel {

using video::bindUnits;
using video::upx;

FormatPanel::FormatPanel(std::function<void()> onClose, std::function<void(bool)> onChoice) {
    setObjectName(QStringLiteral("FormatPanel"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    auto* header = new QWidget(this);
    auto* headerRow = new QHBoxLayout(header);
    auto* title = new XLabel(XTheme::fontPriorityTitle(), header);
    title->setTextProvider([] { return S::current.str_select_video_format(); });
    // Stretch factor 1 lets the title take the free width and pushes the close icon to the row's
    // right end.
    headerRow->addWidget(title, 1);
    auto* close =
        new IconBox(QStringLiteral("images/ic_close.svg"), 32, 32, std::move(onClose), header);
    close->setObjectName(QStringLiteral("FormatClose"));
    headerRow->addWidget(close);
    column->addWidget(header);
    auto* divider = new QWidget(this);
    divider->setAutoFillBackground(true);
    QPalette pal = divider->palette();
    pal.setColor(QPalette::Window, QColor::fromRgba(0x1AFFFFFF));
    divider->setPalette(pal);
    column->addWidget(divider);
    auto* tiles = new QWidget(this);
    auto* tileRow = new QHBoxLayout(tiles);
    // The stretches on both sides keep the two tiles centred whatever width the row gets.
    tileRow->addStretch(1);
    // onChoice is captured by value in each tile's lambda, so both tiles keep their own copy after
    // the constructor returns.
    auto* tile2d = new FormatTile(
        QStringLiteral("images/ic_img_2d.svg"), [] { return S::current.str_2d_video(); },
        [] { return S::current.str_2d_to_3d_notice(); }, [onChoice] { onChoice(false); }, tiles);
    tile2d->setObjectName(QStringLiteral("FormatTile2D"));
    tileRow->addWidget(tile2d);
    auto* tile3d = new FormatTile(
        QStringLiteral("images/ic_img_3d.svg"), [] { return S::current.str_3d_video_sbs(); },
        [] { return S::current.str_sbs_format_only_notice(); }, [onChoice] { onChoice(true); },
        tiles);
    tile3d->setObjectName(QStringLiteral("FormatTile3D"));
    tileRow->addWidget(tile3d);
    tileRow->addStretch(1);
    column->addWidget(tiles, 1);
    bindUnits(this, [this, header, headerRow, divider, tileRow](const UnitsBinding& u) {
        setFixedWidth(upx(u, 860));
        setMinimumHeight(upx(u, 332));
        header->setFixedHeight(upx(u, 72));
        headerRow->setContentsMargins(upx(u, 40), 0, upx(u, 20), 0);
        // std::max keeps the divider visible when a small unit scale rounds 1 unit down to 0, e.g.
        // a scale of 0.4 gives round(0.4) = 0 and the divider stays 1 pixel.
        divider->setFixedHeight(std::max(1, upx(u, 1)));
        tileRow->setSpacing(upx(u, 40));
        tileRow->setContentsMargins(0, upx(u, 40), 0, upx(u, 48));
        // Asks the enclosing layout to read the new fixed width and minimum height again.
        updateGeometry();
    });
}

}  // namespace tavrel
