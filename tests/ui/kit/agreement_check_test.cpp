// The agreement's check box, checked: a mark 18 units across in the on-primary colour,
// centred in the 28-unit box, at the sizes the screens use.

#include <gtest/gtest.h>

#include "generated/l10n.h"
#include "kit_fixture.h"
#include "ui/theme/brand_theme.h"
#include "ui/widget/dialog/agreement_dialog.h"
#include "ui/widget/dialog/base_dialog.h"
#include "ui/widget/mouse_gesture_detector.h"

namespace tavrel {
namespace {

using namespace test;

TEST(AgreementCheck, TheMarkIsLargeAndCentredInItsBox) {
    useEdition(true);
    S::load(QStringLiteral("en_US"));
    for (double factor : {0.6, 1.0, 1.5}) {
        SCOPED_TRACE(factor);
        KitWindow win(QSize(int(1920 * factor), int(1080 * factor)), factor);
        BaseDialog* dialog = AgreementDialog::_show(win.scope);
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

}  // namespace
}  // namespace tavrel
