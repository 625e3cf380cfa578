// On the first start of the full edition the agreement comes before the update centre: a
// centre over it (a forced one cannot be closed) would keep the user from it.

#include <gtest/gtest.h>

#include "../kit/kit_fixture.h"
#include "generated/l10n.h"
#include "manager/business/environment.h"
#include "manager/database/sp.h"
#include "manager/ota/tavrel_ota.h"
#include "support/fake_ota_downloads.h"
#include "support/machine_fixture.h"
#include "support/qt_test_util.h"
#include "support/seam_guard.h"
#include "ui/page/common/action_bar.h"
#include "ui/widget/dialog/agreement_dialog.h"
#include "ui/widget/dialog/base_dialog.h"
#include "ui/widget/ota/ota_dialog_content.h"
#include "ui/widget/ota/ota_ui.h"

namespace tavrel {
namespace {

using test::clickAt;
using test::drainEvents;
using test::useEdition;

// Covers a forced offer made before or after the agreement is drawn, and a normal offer made
// before. Every case must leave exactly one dialog (the agreement) until both rows are checked and
// Enter is clicked.
TEST(AgreementFirst, TheUpdateCentreOpensOnlyOnceTheAgreementIsEntered) {
    struct Case {
        const char* name;
        OtaUpdateType notice;
        bool noticeBeforeTheDialog;  // the offer came before the agreement was drawn
    } cases[] = {
        {"forced, offered first", OtaUpdateType::force, true},
        {"forced, offered later", OtaUpdateType::force, false},
        {"normal, offered first", OtaUpdateType::normal, true},
    };
    // Full edition, English strings, and a fresh machine with the stored preferences initialised.
    // The cases below share this setup.
    useEdition(true);
    S::load(QStringLiteral("en_US"));
    test::MachineBuilder machine;
    test::runTask(SpUtil::getInstance().init());
    const QString accepted = QString::fromLatin1(AgreementDialog::kAcceptedKey);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case resets the stored acceptance to false, because the previous case accepted it.
        test::runTask(SpUtil::getInstance().setBool(accepted, false));  // a first start
        test::FakeOtaDownloads downloads;
        // The update logic gets its own SpUtil through Deps. The acceptance key is read from the
        // SpUtil singleton.
        SpUtil sp;
        TavrelOta ota(
            TavrelOta::Deps{nullptr, nullptr, &sp, &downloads, &Environment::getInstance()});
        // The UI reaches this case's update logic through the seam, so the action bar's centre is
        // driven by ota.
        test::SeamGuard otaSeam(&setOtaForUiTesting, &ota);
        {
            test::KitWindow win(QSize(960, 600), 0.6);
            QWidget* window = win.window.get();
            auto* bar = win.add(new ActionBar({QStringLiteral("3D Vantoria"), true, true, true}),
                                Qt::AlignTop);
            if (c.noticeBeforeTheDialog) ota.updateType.set(c.notice);
            AgreementDialog::showIfNeeded(win.scope);
            win.scope->repaint();
            // Waits until the agreement is the only dialog in the window before an offer made
            // later is set.
            ASSERT_TRUE(test::spinUntil([&] { return DialogLayer::countOf(window) == 1; }));
            if (!c.noticeBeforeTheDialog) ota.updateType.set(c.notice);
            drainEvents();
            // The offer, whichever came first, must not open a second dialog over the agreement,
            // and the bar must hold no update dialog yet.
            EXPECT_EQ(DialogLayer::countOf(window), 1) << "a centre opened over the agreement";
            EXPECT_EQ(bar->updateDialog(), nullptr);
            ASSERT_NE(window->findChild<QWidget*>(QStringLiteral("AgreementPanel")), nullptr);

            // Both agreement rows are clicked before Enter. The rows are clicked at QPointF(4, 8);
            // Enter is clicked with no point given.
            clickAt(window->findChild<QWidget*>(QStringLiteral("AgreementUserRow")), QPointF(4, 8));
            clickAt(window->findChild<QWidget*>(QStringLiteral("AgreementPrivacyRow")),
                    QPointF(4, 8));
            clickAt(window->findChild<QWidget*>(QStringLiteral("AgreementEnter")));
            drainEvents();
            EXPECT_TRUE(SpUtil::getInstance().getBool(accepted));
            // Entering the agreement stores the acceptance and only then opens the centre, which
            // must be showing and marked as shown.
            ASSERT_NE(bar->updateDialog(), nullptr) << "the centre never came";
            EXPECT_TRUE(bar->updateDialog()->isShowing());
            EXPECT_TRUE(bar->updateDialogShown());
        }
    }
}

// Once accepted (stored), a later start opens the centre at once.
TEST(AgreementFirst, AnAcceptedAgreementDoesNotHoldTheCentre) {
    useEdition(true);
    S::load(QStringLiteral("en_US"));
    test::MachineBuilder machine;
    test::runTask(SpUtil::getInstance().init());
    // The agreement is stored as accepted, so showIfNeeded shows no dialog.
    test::runTask(
        SpUtil::getInstance().setBool(QString::fromLatin1(AgreementDialog::kAcceptedKey), true));
    test::FakeOtaDownloads downloads;
    SpUtil sp;
    TavrelOta ota(TavrelOta::Deps{nullptr, nullptr, &sp, &downloads, &Environment::getInstance()});
    test::SeamGuard otaSeam(&setOtaForUiTesting, &ota);
    {
        test::KitWindow win(QSize(960, 600), 0.6);
        auto* bar =
            win.add(new ActionBar({QStringLiteral("3D Vantoria"), true, true, true}), Qt::AlignTop);
        AgreementDialog::showIfNeeded(win.scope);
        // The forced offer comes after showIfNeeded and must open the centre without waiting for
        // any agreement.
        ota.updateType.set(OtaUpdateType::force);
        drainEvents();
        ASSERT_NE(bar->updateDialog(), nullptr);
        EXPECT_EQ(win.window->findChild<QWidget*>(QStringLiteral("AgreementPanel")), nullptr);
    }
}

}  // namespace
}  // namespace tavrel
