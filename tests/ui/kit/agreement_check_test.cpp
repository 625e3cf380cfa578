// The agreement's check box, checked: a mark 18 units across in the on-primary colour,
// centred in the 28-unit box, at the sizes the screens use.

#include <gtest/gtest.h>

#include <QFontMetricsF>
#include <QLabel>

#include "agreement_dialog_test_peer.h"
#include "generated/l10n.h"
#include "kit_fixture.h"
#include "ui/theme/brand_theme.h"
#include "ui/widget/base_button.h"
#include "ui/widget/dialog/agreement_dialog.h"
#include "ui/widget/dialog/base_dialog.h"
#include "ui/widget/marquee_text.h"
#include "ui/widget/mouse_gesture_detector.h"

namespace tavrel::test {
namespace {

TEST(AgreementCheck, TheMarkIsLargeAndCentredInItsBox) {
    useEdition(true);
    S::load(QStringLiteral("en_US"));
    for (double factor : {0.6, 1.0, 1.5}) {
        SCOPED_TRACE(factor);
        KitWindow win(QSize(int(1920 * factor), int(1080 * factor)), factor);
        BaseDialog* dialog = AgreementDialogTestPeer::_show(win.scope);
        auto* row =
            dialog->layer()->findChild<MouseGestureDetector*>(QStringLiteral("AgreementUserRow"));
        ASSERT_NE(row, nullptr);
        auto* box = row->findChild<QWidget*>(QStringLiteral("AgreementCheck"));
        ASSERT_NE(box, nullptr);
        EXPECT_EQ(box->width(), int(std::round(28 * factor)));
        clickAt(row, QPointF(4, row->height() / 2.0));
        // Through the window, so what lies beside the rounded box is the dialog's own colour.
        drainEvents();
        const QImage shot =
            win.window->grab(QRect(box->mapTo(win.window.get(), QPoint(0, 0)), box->size()))
                .toImage();
        const QColor mark = QColor::fromRgba(XColors::onPrimary());
        QRect found;
        for (int y = 0; y < shot.height(); ++y)
            for (int x = 0; x < shot.width(); ++x) {
                const QColor c = shot.pixelColor(x, y);
                if (std::abs(c.red() - mark.red()) + std::abs(c.green() - mark.green()) +
                        std::abs(c.blue() - mark.blue()) <
                    60)
                    found |= QRect(x, y, 1, 1);
            }
        ASSERT_FALSE(found.isEmpty()) << "no mark";
        // The stroke reaches across most of its 18 units and sits in the middle of the box.
        EXPECT_GE(found.width(), 13 * factor);
        EXPECT_LE(found.width(), 18 * factor + 1);
        EXPECT_LE(std::abs(found.center().x() - box->width() / 2.0), 1.5);
        EXPECT_LE(std::abs(found.center().y() - box->height() / 2.0), 1.5);
    }
}

// The link follows its message directly, and the enter label shows whole, in every language
// the checks are read in.
TEST(AgreementCheck, TheLinkFollowsTheMessageAndTheEnterLabelShowsWhole) {
    useEdition(true);
    for (const char* locale : {"en_US", "de_DE", "zh_CN"}) {
        SCOPED_TRACE(locale);
        S::load(QString::fromLatin1(locale));
        KitWindow win(QSize(1152, 648), 0.6);
        BaseDialog* dialog = AgreementDialogTestPeer::_show(win.scope);
        drainEvents();
        auto* row =
            dialog->layer()->findChild<MouseGestureDetector*>(QStringLiteral("AgreementUserRow"));
        ASSERT_NE(row, nullptr);
        auto* link = row->findChild<MouseGestureDetector*>(QStringLiteral("AgreementLink"));
        ASSERT_NE(link, nullptr);
        QLabel* message = nullptr;
        for (auto* l : row->findChildren<QLabel*>())
            if (!link->isAncestorOf(l)) message = l;
        ASSERT_NE(message, nullptr);
        // The message is as wide as its text (on one line where it fits), the link right after.
        const QFontMetricsF m(message->font());
        const int messageEnd = message->mapTo(row, QPoint(0, 0)).x() + message->width();
        const int linkStart = link->mapTo(row, QPoint(0, 0)).x();
        // On the message's line (where the link has no room there, it starts the next one).
        if (link->mapTo(row, QPoint(0, 0)).y() <
            message->mapTo(row, QPoint(0, 0)).y() + message->height() - m.lineSpacing() / 2) {
            EXPECT_EQ(linkStart, messageEnd) << "a gap between the message and its link";
        }
        if (m.horizontalAdvance(message->text()) < 300) {
            EXPECT_LT(message->heightForWidth(message->width()), 2 * m.lineSpacing()) << "one line";
            EXPECT_LE(message->width(), m.horizontalAdvance(message->text()) + 2);
        }

        auto* enter = dialog->layer()->findChild<BaseButton*>(QStringLiteral("AgreementEnter"));
        ASSERT_NE(enter, nullptr);
        EXPECT_EQ(enter->width(), int(std::round(260 * 0.6)));
        MaybeMarqueeText* label = enter->label();
        ASSERT_NE(label, nullptr);
        EXPECT_FALSE(label->willTextOverflow(label->width())) << "the label is cut";
        dialog->dismiss();
        drainEvents();
    }
    S::load(QStringLiteral("en_US"));
}

// The columns and rows a widget inks when drawn alone on a clear ground.
QRect inkOf(QWidget* w, const QRect& band = QRect()) {
    QImage image(w->size(), QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    w->render(&image, QPoint(), QRegion(), QWidget::DrawChildren);
    const QRect area = band.isNull() ? image.rect() : band.intersected(image.rect());
    QRect ink;
    for (int y = area.top(); y <= area.bottom(); ++y)
        for (int x = area.left(); x <= area.right(); ++x)
            if (qAlpha(image.pixel(x, y)) > 96) ink |= QRect(x, y, 1, 1);
    return ink;
}

// What the reader sees: the link's first glyph comes right after the message's last word,
// on the message's last line, also where the row is too narrow for both on one line (the
// German one is, at every scale); where the last line has no room left for the link, at the
// start of the line below.
TEST(AgreementCheck, TheLinkInksRightAfterTheMessagesLastWord) {
    useEdition(true);
    struct Case {
        const char* locale;
        double factor;
    };
    const Case cases[] = {{"en_US", 0.6}, {"de_DE", 0.6}, {"zh_CN", 0.6},
                          {"en_US", 1.0}, {"de_DE", 1.0}, {"zh_CN", 1.0}};
    bool wrapped = false;
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.locale) + " " + std::to_string(c.factor));
        S::load(QString::fromLatin1(c.locale));
        KitWindow win(QSize(int(1920 * c.factor), int(1080 * c.factor)), c.factor);
        BaseDialog* dialog = AgreementDialogTestPeer::_show(win.scope);
        drainEvents();
        for (const char* name : {"AgreementUserRow", "AgreementPrivacyRow"}) {
            SCOPED_TRACE(name);
            auto* row =
                dialog->layer()->findChild<MouseGestureDetector*>(QString::fromLatin1(name));
            ASSERT_NE(row, nullptr);
            auto* link = row->findChild<MouseGestureDetector*>(QStringLiteral("AgreementLink"));
            ASSERT_NE(link, nullptr);
            QLabel* message = nullptr;
            for (auto* l : row->findChildren<QLabel*>())
                if (!link->isAncestorOf(l)) message = l;
            ASSERT_NE(message, nullptr);
            const QFontMetricsF m(message->font());

            const QRect linkInk = inkOf(link).translated(link->mapTo(row, QPoint(0, 0)));
            ASSERT_FALSE(linkInk.isEmpty());
            EXPECT_LE(link->mapTo(row, QPoint(link->width(), 0)).x(), row->width())
                << "the link leaves the row";
            const QPoint messageAt = message->mapTo(row, QPoint(0, 0));
            const QRect messageInk = inkOf(message).translated(messageAt);
            ASSERT_FALSE(messageInk.isEmpty());
            // The message's ink on the link's line (its middle rows: not the descenders of
            // the line above).
            const QRect band(0, linkInk.center().y() - linkInk.height() / 4 - messageAt.y(),
                             message->width(), linkInk.height() / 2 + 1);
            const QRect sameLine = inkOf(message, band).translated(messageAt);
            const double em = 24 * c.factor;
            wrapped = wrapped || linkInk.bottom() - messageInk.top() > 1.5 * m.lineSpacing();
            if (!sameLine.isEmpty()) {
                const int gap = linkInk.left() - sameLine.right();
                EXPECT_GT(gap, 0) << "the link is drawn over the message";
                // A space and the bracket's own margin at most.
                EXPECT_LE(gap, 1.5 * em) << "a gap between the message's last word and its link";
                EXPECT_LE(messageInk.bottom(), linkInk.bottom() + em / 2)
                    << "the link follows a line before the last";
            } else {
                EXPECT_LE(std::abs(linkInk.left() - messageInk.left()), em / 2)
                    << "the link on a line of its own starts where the message does";
                EXPECT_GT(linkInk.top(), messageInk.bottom());
                EXPECT_LE(linkInk.top() - messageInk.bottom(), m.lineSpacing())
                    << "the link is not on the line after the message";
            }
        }
        dialog->dismiss();
        drainEvents();
    }
    EXPECT_TRUE(wrapped) << "no case takes two lines";
    S::load(QStringLiteral("en_US"));
}

}  // namespace
}  // namespace tavrel::test
