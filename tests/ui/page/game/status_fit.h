#pragma once

// Whether the status block's texts show whole where the block stands: each text needs no more
// lines than its box shows, the box holds them inside the block, and no text of a button runs
// under the button's icon.

#include <gtest/gtest.h>

#include <QRectF>

#include "ui/page/game/game_tavrel_status_widget.h"
#include "ui/widget/base_button.h"
#include "ui/widget/marquee_text.h"

namespace tavrel::test {

inline void expectStatusTextsWhole(const GameTavrelStatusWidget* status) {
    const QRectF block(status->rect());
    for (const MaybeMarqueeText* t : status->findChildren<MaybeMarqueeText*>()) {
        if (!t->isVisibleTo(status) || t->text().isEmpty()) continue;
        SCOPED_TRACE(t->text().toStdString());
        // Not cut: the text needs no more than the width (and lines) the label has.
        EXPECT_FALSE(t->willTextOverflow(t->width() + MaybeMarqueeText::kOverflowSlackPx))
            << "in " << t->width() << " px";
        EXPECT_GE(t->height(), t->hasHeightForWidth() ? t->heightForWidth(t->width()) : 0)
            << "the label's box is lower than its lines";
        const QRectF text = t->textRect().translated(t->mapTo(status, QPoint(0, 0)));
        EXPECT_TRUE(block.adjusted(-0.5, -0.5, 0.5, 0.5).contains(text))
            << "the text runs out of the block";
    }
    for (const BaseButton* b : status->findChildren<BaseButton*>()) {
        if (!b->isVisibleTo(status) || !b->icon()) continue;
        SCOPED_TRACE(b->label()->text().toStdString());
        const QRectF text = b->label()->textRect().translated(b->label()->mapTo(b, QPoint(0, 0)));
        const QRectF icon(b->icon()->mapTo(b, QPoint(0, 0)), QSizeF(b->icon()->size()));
        EXPECT_FALSE(text.intersects(icon))
            << "the text (" << text.left() << ".." << text.right() << ") under the icon ("
            << icon.left() << ".." << icon.right() << ")";
        EXPECT_TRUE(QRectF(b->rect()).contains(text)) << "the text runs out of its button";
        // Whole also on hover: a label that scrolls fades its first letters beside the icon
        // (wrapped labels never scroll).
        if (b->label()->maxLines() == 1) {
            EXPECT_FALSE(b->label()->willTextOverflow(b->label()->width()))
                << "scrolls on hover in " << b->label()->width() << " px";
        }
    }
}

}  // namespace tavrel::test
