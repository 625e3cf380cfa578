/*
 * Checks FlowLayout against a table of cases. Each case puts fixed-size widgets into a layout
 * built with spacings 16 and 8 on a host widget. It asks for the height at the case's width, sets
 * that geometry, and compares every shown widget's position and size. Hidden widgets are added
 * first and hidden afterwards, so they stay in the layout but must take no room.
 */
#include "ui/widget/flow_layout.h"

#include <gtest/gtest.h>

#include <QMargins>
#include <QPoint>
#include <QSize>
#include <QWidget>
#include <vector>

namespace tavrel {
namespace {

// Rows of fixed-size items, 16 apart in a row and 8 between rows: where each item goes at a
// width, and the height the layout asks for at that width.
TEST(FlowLayout, RowsWrapAtTheWidthAndHiddenItemsTakeNoSpace) {
    struct Item {
        QSize size;
        bool hidden = false;
    };
    struct Case {
        const char* name;
        int width;
        QMargins margins;
        std::vector<Item> items;
        std::vector<QPoint> at;  // of the shown items, in order
        int height;
    };
    // Sums behind the rows: 50+16+60 = 126 fits a width of 126, but at 125 the second item wraps
    // to y = 20+8 = 28, giving height 28+30 = 58. With margins (5,7,5,3) at width 100 the inner
    // width is 90, and 50+16+30 = 96 wraps, so y = 7+20+8 = 35 and height = 35+10+3 = 48.
    const std::vector<Case> cases = {
        {"one row", 200, {}, {{{50, 20}}, {{60, 30}}}, {{0, 0}, {66, 0}}, 30},
        {"the last item ends on the edge",
         126,
         {},
         {{{50, 20}}, {{60, 30}}},
         {{0, 0}, {66, 0}},
         30},
        {"one pixel short wraps", 125, {}, {{{50, 20}}, {{60, 30}}}, {{0, 0}, {0, 28}}, 58},
        {"a row is as tall as its tallest item",
         130,
         {},
         {{{50, 20}}, {{50, 40}}, {{50, 10}}},
         {{0, 0}, {66, 0}, {0, 48}},
         58},
        {"an item wider than the width has a row alone",
         40,
         {},
         {{{50, 20}}, {{30, 10}}},
         {{0, 0}, {0, 28}},
         38},
        {"a hidden item leaves no gap",
         200,
         {},
         {{{50, 20}}, {{60, 30}, true}, {{70, 20}}},
         {{0, 0}, {66, 0}},
         20},
        {"margins inset the rows and add to the height",
         100,
         {5, 7, 5, 3},
         {{{50, 20}}, {{30, 10}}},
         {{5, 7}, {5, 35}},
         48},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QWidget host;
        // The layout is installed on the host and owned by it; a new host per case gives each case
        // a fresh layout.
        auto* flow = new FlowLayout(&host, 16, 8);
        flow->setContentsMargins(c.margins);
        std::vector<QWidget*> shown;
        for (const Item& item : c.items) {
            auto* w = new QWidget(&host);
            w->setFixedSize(item.size);
            flow->addWidget(w);
            if (item.hidden)
                w->hide();
            else
                shown.push_back(w);
        }
        // The height is asked for before any geometry is set, so it must follow from the width
        // alone.
        EXPECT_EQ(flow->heightForWidth(c.width), c.height);
        flow->setGeometry(QRect(0, 0, c.width, c.height));
        ASSERT_EQ(shown.size(), c.at.size());
        for (std::size_t i = 0; i < shown.size(); ++i) {
            EXPECT_EQ(shown[i]->pos(), c.at[i]) << "item " << i;
            // setFixedSize makes the minimum size equal to the fixed size, so this checks that the
            // layout did not stretch or shrink an item.
            EXPECT_EQ(shown[i]->size(), shown[i]->minimumSize()) << "item " << i;
        }
    }
}

}  // namespace
}  // namespace tavrel
