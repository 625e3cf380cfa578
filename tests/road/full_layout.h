#pragma once

// The full window's layout as the road tests see it from outside: click points and the areas
// where the brand colour shows the agreement's links, buttons and the only card left.

#include <QImage>
#include <QPoint>
#include <QRect>
#include <algorithm>
#include <vector>

#include "lite_layout.h"
#include "ui/page/game/game_card.h"
#include "x_screen.h"

namespace tavrel::test::road {

// The full window's layout in design units (a fixed 0.6 pixels each): the title bar, the tab
// column 358 wide, the content beside it.
struct FullLayout {
    explicit FullLayout(QRect area) : window(area) {}
    static constexpr double u = 0.6;
    int px(double units) const { return int(units * u); }
    QPoint at(double xUnits, double yUnits) const {
        return window.topLeft() + QPoint(px(xUnits), px(yUnits));
    }
    static constexpr double kTitleBar = 74, kTabs = 358;
    QRect content() const { return QRect(at(kTabs, kTitleBar), window.bottomRight()); }
    // The first-start agreement: its two links are lines of text in the brand colour, the
    // lowest two such lines of the window.
    std::vector<QRect> agreementLinks(const QImage& screen) const {
        auto bands = XScreen::bandsTopToBottom(screen, window, kPrimary, 2);
        std::vector<QRect> out;
        for (const QRect& b : bands)
            if (b.height() <= px(40) && b.height() >= px(10)) out.push_back(b);
        return out;
    }
    // A point on the message of a link's row, left of the link: a tap there ticks the box.
    QPoint agreementRowText(QRect link) const {
        return QPoint(link.left() - px(120), link.center().y());
    }
    // Once both boxes are ticked the enter button below them is a solid fill.
    std::vector<QRect> agreementEnter(const QImage& screen, QRect lowestLink) const {
        const QRect below(QPoint(window.left(), lowestLink.bottom() + px(20)),
                          QPoint(window.right(), lowestLink.bottom() + px(200)));
        return XScreen::fillsLeftToRight(screen, below, kPrimary, px(40));
    }
    // The game page's search field: margins 36 and 24 in the content, 48 high.
    QPoint searchField() const { return at(kTabs + 36 + 100, kTitleBar + 24 + 24); }
    // The picture of the only card left: the colourful pixels below the page's header
    // (the search row, the tab chips, the section's title), none of them the brand colour.
    // While more cards show it is wider than one card.
    bool oneCard(QRect box) const {
        return !box.isEmpty() && box.width() <= px(GameCard::kWidth) + 2 &&
               box.height() >= px(GameCard::kImageHeight) / 2;
    }
    QRect onlyCard(const QImage& screen) const {
        const QRect area(at(kTabs, kTitleBar + 24 + 48 + 16 + 48 + 16 + 64), window.bottomRight());
        QRect box;
        for (int y = area.top(); y <= std::min(area.bottom(), screen.height() - 1); ++y)
            for (int x = area.left(); x <= std::min(area.right(), screen.width() - 1); ++x) {
                const QRgb p = screen.pixel(x, y);
                const int hi = std::max({qRed(p), qGreen(p), qBlue(p)});
                const int lo = std::min({qRed(p), qGreen(p), qBlue(p)});
                if (hi - lo > 60 && !XScreen::near(p, kPrimary))
                    box = box.isNull() ? QRect(x, y, 1, 1) : box.united(QRect(x, y, 1, 1));
            }
        return box;
    }
    // The buttons of the game detail page's status block, left to right: launch, then
    // install (or the 3D mode menu once the mod is there).
    std::vector<QRect> statusButtons(const QImage& screen) const {
        return XScreen::fillsLeftToRight(screen, content(), kPrimary, px(30));
    }
    QRect window;
};

}  // namespace tavrel::test::road
