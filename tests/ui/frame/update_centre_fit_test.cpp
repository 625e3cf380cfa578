// The update centre's and the buttons' labels are whole at rest and do not start scrolling
// on hover; the centre's header and tags keep their sizes; the title bar's badge lies over
// its icon.

#include <gtest/gtest.h>

#include "../kit/kit_fixture.h"
#include "generated/l10n.h"
#include "manager/business/environment.h"
#include "manager/database/sp.h"
#include "manager/ota/tavrel_ota.h"
#include "support/fake_ota_downloads.h"
#include "ui/page/common/action_bar.h"
#include "ui/widget/base_button.h"
#include "ui/widget/dialog/base_dialog.h"
#include "ui/widget/marquee_text.h"
#include "ui/widget/ota/ota_dialog_content.h"
#include "ui/widget/ota/ota_item_control.h"
#include "ui/widget/ota/ota_ui.h"
#include "ui/widget/progress_button.h"
#include "ui/widget/svg_icon.h"
#include "ui/widget/x_label.h"

namespace tavrel::test {
namespace {

// SetUp turns the edition flag on, loads the en_US strings and builds a TavrelOta over this
// fixture's SpUtil and FakeOtaDownloads. It then registers that ota with setOtaForUiTesting so the
// widgets built in each test find it. TearDown unregisters it before the members it points to are
// destroyed.
class UpdateCentreFit : public ::testing::Test {
protected:
    void SetUp() override {
        useEdition(true);
        S::load(QStringLiteral("en_US"));
        ota = std::make_unique<TavrelOta>(
            TavrelOta::Deps{nullptr, nullptr, &sp, &downloads, &Environment::getInstance()});
        setOtaForUiTesting(ota.get());
    }
    void TearDown() override { setOtaForUiTesting(nullptr); }

    // The label of a control of the centre or the bar.
    static MaybeMarqueeText* labelOf(QWidget* control) {
        // A SmoothProgressButton keeps its label on its inner button, so it is unwrapped first;
        // any control that is neither kind gives nullptr, which the tests turn into a failed
        // assertion.
        if (auto* smooth = qobject_cast<SmoothProgressButton*>(control))
            return smooth->button()->label();
        if (auto* button = qobject_cast<BaseButton*>(control)) return button->label();
        return nullptr;
    }

    SpUtil sp;
    FakeOtaDownloads downloads;
    // Declared after sp and downloads, so it is destroyed before the objects it was given pointers
    // to.
    std::unique_ptr<TavrelOta> ota;
};

TEST_F(UpdateCentreFit, TheLinesLabelsFitTheirControlsAndTheHeaderAndTagKeepTheirSizes) {
    for (double factor : {0.6, 0.75, 1.0}) {
        SCOPED_TRACE(factor);
        // The window scales with the factor: 0.75 gives 1440x810 at scale 0.75.
        KitWindow win(QSize(int(1920 * factor), int(1080 * factor)), factor);
        const OtaItemPtr item = ota->getOtaItem(mainModuleType());
        ASSERT_TRUE(item);
        item->otaInfo = OTAInfo{};
        item->otaInfo->version = QStringLiteral("9.0.0.0");
        item->currentVersion = QStringLiteral("1.0.0.0");
        BaseDialog* dialog = OtaDialogContent::open(win.scope, false);
        drainEvents();
        auto* content = dialog->layer()->findChild<OtaDialogContent*>();
        ASSERT_NE(content, nullptr);
        // At 0.6, round(51.6) = 52; at 0.75, round(64.5) = 65, since std::round rounds halves away
        // from zero.
        EXPECT_EQ(content->header()->height(), int(std::round(86 * factor)));
        OtaItemLineWidget* line = content->lineOf(mainModuleType());
        ASSERT_NE(line, nullptr);
        for (int status : {1, 3, 4, 5}) {
            SCOPED_TRACE(status);
            item->updateStatus(status);
            drainEvents();
            // The control is read again after each status, and a missing one fails the assertion
            // instead of being dereferenced.
            QWidget* control = line->control() ? line->control()->control() : nullptr;
            ASSERT_NE(control, nullptr);
            MaybeMarqueeText* label = labelOf(control);
            ASSERT_NE(label, nullptr);
            // The label's own width must hold its text, so the marquee has nothing to scroll; on
            // failure the text and the width are printed.
            EXPECT_FALSE(label->willTextOverflow(label->width()))
                << label->text().toStdString() << " in " << label->width();
        }
        auto* tag = line->findChild<XLabel*>(QStringLiteral("tag"));
        ASSERT_NE(tag, nullptr);
        // One pixel of slack over the preferred height; anything taller means the layout stretched
        // the tag.
        EXPECT_LE(tag->height(), tag->sizeHint().height() + 1) << "the tag fills its cell";
        EXPECT_LT(tag->height(), line->height() / 2);
        // The status is reset and the dialog dismissed so the next factor starts from the same
        // state.
        item->updateStatus(0);
        dialog->dismiss();
        drainEvents();
    }
}

TEST_F(UpdateCentreFit, LaunchAndUpdateButtonsDoNotScrollOnHoverWhenTheyFit) {
    for (double factor : {0.6, 0.65, 0.75, 0.8, 1.0, 1.25}) {
        SCOPED_TRACE(factor);
        KitWindow win(QSize(800, 300), factor);
        for (const QString& text : {S::current.str_launch_game(), S::current.str_download_update(),
                                    S::current.str_update()}) {
            // Each text gets a fresh button with a 32x32 icon and a width cap of 328, and the
            // button is deleted before the next text.
            BaseButton::Options o;
            o.icon = new SvgIcon(QStringLiteral("images/ic_start_game.svg"), QSizeF(32, 32),
                                 SvgIcon::Colouring::asIs);
            o.text = text;
            o.maxWidth = 328;
            auto* b = win.add(new BaseButton(std::move(o)));
            drainEvents();
            EXPECT_FALSE(b->label()->willTextOverflow(b->label()->width()))
                << text.toStdString() << " in " << b->label()->width();
            // A simulated hover must not start scrolling a label that already fits.
            enter(b);
            EXPECT_FALSE(b->label()->isScrolling()) << "scrolls on hover";
            delete b;
        }
    }
}

TEST_F(UpdateCentreFit, TheBadgeLiesOverTheIconsBoxAtTheTop) {
    for (double factor : {0.6, 1.0}) {
        SCOPED_TRACE(factor);
        KitWindow win(QSize(int(1600 * factor), 200), factor);
        // The type changes only after the bar exists, so the badge is checked in the state the bar
        // reaches after that change.
        ota->updateType.set(OtaUpdateType::none);
        auto* bar =
            win.add(new ActionBar({QStringLiteral("3D Vantoria"), true, true, true}), Qt::AlignTop);
        ota->updateType.set(OtaUpdateType::force);  // no centre: the bar is asked below
        drainEvents();
        QWidget* box = bar->findChild<QWidget*>(QStringLiteral("otaIcon"));
        ASSERT_NE(box, nullptr);
        QWidget* badge = box->findChild<QWidget*>(QStringLiteral("badge"));
        ASSERT_NE(badge, nullptr);
        ASSERT_TRUE(badge->isVisibleTo(box));
        // The badge sits on the box's top edge and ends at its right edge; at 0.6 its x is
        // expected near 40 * 0.6 = 24, within 1.5 px.
        EXPECT_EQ(badge->y(), 0);
        EXPECT_NEAR(badge->x(), (48 - 8) * factor, 1.5);
        EXPECT_EQ(box->width(), badge->x() + badge->width());
        // The badge's space around its text: 4 units across, 1 up and down.
        auto* text = badge->findChild<XLabel*>();
        ASSERT_NE(text, nullptr);
        // At 0.6 the padding comes to about 4.8 px, with 2 px of slack for rounding.
        EXPECT_NEAR(badge->width() - text->width(), 8 * factor, 2.0);
        // Dialogs opened in the window are dismissed before the bar is deleted, so the next factor
        // starts with none.
        for (BaseDialog* d : win.window->findChildren<BaseDialog*>()) d->dismiss();
        delete bar;
        drainEvents();
    }
}

}  // namespace
}  // namespace tavrel::test
