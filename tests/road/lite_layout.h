#pragma once

// The Lite window's layout as the road tests see it from outside: click points and the areas
// where the brand colour shows a selection or a button.

#include <QImage>
#include <QPoint>
#include <QRect>
#include <vector>

#include "ui/widget/units.h"
#include "x_screen.h"

namespace tavrel::test::road {

// The brand's primary colour of the default theme: the fill of primary buttons and of the
// selected list row.
constexpr QRgb kPrimary = 0xFF1A7AFF;

// The Lite page's layout in design units (its window is 1430 × 1300 units, scaled to fit):
// the title bar, then the list column (447 of 1427 flex parts, with the divider) beside the
// game panel.
struct LiteLayout {
    explicit LiteLayout(QRect area)
        : window(area), u(Units::scaledFactor(area.size(), UnitsScope::kLiteDesignSize)) {}
    int px(double units) const { return int(units * u); }
    QPoint at(double xUnits, double yUnits) const {
        return window.topLeft() + QPoint(px(xUnits), px(yUnits));
    }
    static constexpr double kTitleBar = 74;
    // The list column: margins 24 (left, top), the search row 48 high, then 16 to the list
    // whose rows are 60 high and 375 wide.
    static constexpr double kListTop = kTitleBar + 24 + 48 + 16;
    QPoint searchField() const { return at(24 + 60, kTitleBar + 24 + 24); }
    QPoint row(int index) const { return at(24 + 120, kListTop + 60 * index + 30); }
    QRect rowBox(int index) const {
        return QRect(at(24 + 8, kListTop + 60 * index + 8),
                     at(24 + 360, kListTop + 60 * index + 52));
    }
    int panelLeft() const { return window.left() + int(window.width() * 447.0 / 1427.0) + 1; }
    // The panel's title line (content margins 48 and 36; the line at least 66 high): the
    // status block with its buttons sits at its right end.
    QRect titleLine() const {
        const QPoint topLeft(panelLeft() + px(48), window.top() + px(kTitleBar + 36));
        return QRect(topLeft, QPoint(window.right() - px(24), topLeft.y() + px(110)));
    }
    // The solid fills of the brand colour in the title line, left to right (at least 30
    // units high): the source tag, then the status block's button (none while the mod
    // downloads).
    std::vector<QRect> statusButtons(const QImage& screen) const {
        return XScreen::fillsLeftToRight(screen, titleLine(), kPrimary, px(30));
    }
    // A list row is selected when it is filled with the brand colour.
    bool rowSelected(const QImage& screen, int index) const {
        return !XScreen::fillsLeftToRight(screen, rowBox(index), kPrimary, px(30)).empty();
    }
    QRect window;
    double u;
};

}  // namespace tavrel::test::road
