// A Lite row held down shows the press tint, brighter than the hover tint; the list sets no
// sunken state of its own, so the row comes from the press it saw.

#include <gtest/gtest.h>

#include <QHoverEvent>

#include "../../kit/kit_fixture.h"
#include "generated/l10n.h"
#include "ui/page/lite/lite_game_list.h"
#include "ui/widget/mouse_state.h"

using namespace tavrel;
using namespace tavrel::test;

namespace {

TEST(LiteRowPress, AHeldRowIsTintedAsPressedUntilReleased) {
    useEdition(false);
    S::load(QStringLiteral("en_US"));
    KitWindow win(QSize(400, 200));
    std::int64_t selected = 0;  // no row selected: both show the tints
    auto* list = win.add(new LiteGameListView(selected), Qt::Alignment());
    list->setFixedSize(400, 200);
    GameVO a, b;
    a.isSupport = b.isSupport = true;
    a.gameId = 1;
    b.gameId = 2;
    a.gameName = QStringLiteral("A");
    b.gameName = QStringLiteral("B");
    list->gameModel()->setGames(
        std::make_shared<const std::vector<GameVO>>(std::vector<GameVO>{a, b}));
    drainEvents();
    QWidget* vp = list->viewport();
    const QRect row = list->rowRect(2);
    // A spot of the row's box with nothing drawn on it but the tint.
    const QPoint spot(row.left() + 4, row.center().y());
    auto colourAt = [&] { return vp->grab().toImage().pixel(spot); };
    const QRgb rest = colourAt();
    const QPointF at(row.center());
    postAndDrain(vp, new QHoverEvent(QEvent::HoverEnter, at, at, QPointF()));
    postAndDrain(vp, new QHoverEvent(QEvent::HoverMove, at, at, at));
    const QRgb hovered = colourAt();
    press(vp, at);
    EXPECT_EQ(list->pressedIndex().row(), 1);
    const QRgb pressed = colourAt();
    release(vp, at);
    EXPECT_FALSE(list->pressedIndex().isValid());
    const QRgb after = colourAt();
    EXPECT_NE(hovered, rest) << "the hover tint";
    EXPECT_GT(qGray(pressed), qGray(hovered)) << "the press tint is the brighter";
    EXPECT_EQ(after, hovered);
}

}  // namespace
