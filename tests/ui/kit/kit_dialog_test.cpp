// Dialog layers (stacking, dismissing, modality, the backdrop), the alert with its blurred
// panel, and the agreement's rows, button and showing rule.
#include <gtest/gtest.h>

#include <QLineEdit>

#include "agreement_dialog_test_peer.h"
#include "generated/l10n.h"
#include "kit_fixture.h"
#include "platform/seam/shell.h"
#include "support/seam_guard.h"
#include "ui/widget/base_button.h"
#include "ui/widget/dialog/agreement_dialog.h"
#include "ui/widget/dialog/alert_dialog.h"
#include "ui/widget/dialog/base_dialog.h"
#include "ui/widget/dialog/blur_panel.h"
#include "ui/widget/dialog/gaussian_blur.h"
#include "ui/widget/x_label.h"

namespace tavrel::test {
namespace {

// Fixed-size, self-filling content, so the layer has a known rectangle to centre and a visible
// area to click.
QWidget* box(int w = 200, int h = 100) {
    auto* b = new QWidget();
    b->setFixedSize(w, h);
    b->setAutoFillBackground(true);
    return b;
}

// A point near the layer's top-left corner, outside any centred content, so a click there lands on
// the backdrop.
QPointF corner() { return QPointF(5, 5); }

TEST(Dialogs, ShowOnceBackdropEscapeAndNonDismissible) {
    for (bool dismissible : {true, false}) {
        KitWindow win;
        QWidget* window = win.window.get();
        QPointer<BaseDialog> d = new BaseDialog(win.scope);
        d->content(box());
        d->show(dismissible);
        // A second show on a dialog already showing adds no second layer.
        d->show(dismissible);
        EXPECT_EQ(DialogLayer::countOf(window), 1);
        EXPECT_TRUE(d->isShowing());
        EXPECT_EQ(d->layer()->geometry(), window->rect());
        // A tap on the content does not reach the backdrop.
        clickAt(d->layer()->content());
        EXPECT_EQ(DialogLayer::countOf(window), 1);
        clickAt(d->layer(), corner());
        EXPECT_EQ(DialogLayer::countOf(window), dismissible ? 0 : 1) << dismissible;
        if (!dismissible) {
            // A non-dismissible layer ignores Escape as well as backdrop taps. Only dismiss
            // removes it.
            key(d->layer(), Qt::Key_Escape);
            EXPECT_EQ(DialogLayer::countOf(window), 1);
            d->dismiss();
        }
        EXPECT_EQ(DialogLayer::countOf(window), 0);
        // Deferred deletions are flushed so the QPointer can show the dismissed dialog was
        // deleted.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        EXPECT_FALSE(d) << "a dismissed dialog goes";
    }
    KitWindow win;
    auto* d = new BaseDialog(win.scope);
    d->content(box());
    d->show();
    // With the default show(), Escape dismisses just as a backdrop tap does.
    key(d->layer(), Qt::Key_Escape);
    EXPECT_EQ(DialogLayer::countOf(win.window.get()), 0) << "Escape is a backdrop tap";
}

TEST(Dialogs, EachDismissRemovesItsOwnLayerOnce) {
    KitWindow win;
    QWidget* window = win.window.get();
    QPointer<BaseDialog> lower = new BaseDialog(win.scope);
    lower->content(box());
    lower->show(false);
    QPointer<BaseDialog> upper = new BaseDialog(win.scope);
    upper->content(box());
    upper->show(false);
    // The layer shown last is the top one.
    EXPECT_EQ(DialogLayer::topOf(window), upper->layer());
    // Dismissing the lower one twice leaves the upper, non-dismissible one.
    lower->dismiss();
    // A repeated dismiss removes nothing more, so the upper layer survives.
    lower->dismiss();
    EXPECT_EQ(DialogLayer::countOf(window), 1);
    ASSERT_TRUE(upper);
    EXPECT_TRUE(upper->isShowing());
    EXPECT_EQ(DialogLayer::topOf(window), upper->layer());
    upper->dismiss();
    EXPECT_EQ(DialogLayer::countOf(window), 0);

    // A dismiss before any content was shown still removes the layer.
    auto* empty = new BaseDialog(win.scope);
    // Showing without content still creates a layer, and dismiss removes it.
    empty->show();
    EXPECT_EQ(DialogLayer::countOf(window), 1);
    empty->dismiss();
    EXPECT_EQ(DialogLayer::countOf(window), 0);
}

TEST(Dialogs, ContentSwapKeepsTheLayer) {
    KitWindow win;
    auto* d = new BaseDialog(win.scope);
    QPointer<QWidget> first = box(100, 50);
    d->content(first);
    d->show();
    QPointer<DialogLayer> layer = d->layer();
    QPointer<QWidget> second = box(300, 80);
    d->content(second);
    // Deferred deletions are flushed so the replaced content's deletion can be observed through
    // its QPointer.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(layer);
    EXPECT_EQ(d->layer(), layer.data());
    EXPECT_FALSE(first);
    EXPECT_EQ(layer->content(), second.data());
    EXPECT_TRUE(second->isVisible());
    // The new content is centred in the layer that already existed.
    EXPECT_EQ(second->geometry().center(), layer->rect().center());
    d->dismiss();
    EXPECT_FALSE(layer && layer->isVisible());
}

// Beneath a layer nothing takes keys or focus; the top layer alone does.
TEST(Dialogs, ModalForKeysAndFocus) {
    KitWindow win;
    auto* field = win.add(new QLineEdit());
    field->setFocus();
    drainEvents();
    auto* d = new BaseDialog(win.scope);
    auto* inner = new QLineEdit();
    d->content(inner);
    d->show();
    drainEvents();
    // While the dialog shows, a key sent to the field below is ignored.
    key(field, Qt::Key_X, QStringLiteral("x"));
    EXPECT_EQ(field->text(), QString());
    // Focus cannot move beneath the layer either.
    field->setFocus();
    drainEvents();
    EXPECT_FALSE(field->hasFocus());
    key(inner, Qt::Key_Y, QStringLiteral("y"));
    EXPECT_EQ(inner->text(), QStringLiteral("y"));
    d->dismiss();
    drainEvents();
    // After dismissal the field takes keys again.
    key(field, Qt::Key_X, QStringLiteral("x"));
    EXPECT_EQ(field->text(), QStringLiteral("x"));
}

TEST(Dialogs, BackdropOverWhiteReads0x99) {
    KitWindow win(QSize(300, 200), 1.0, false, Qt::white);
    auto* d = new BaseDialog(win.scope);
    d->content(box(50, 50));
    d->show();
    // The point 10,10 lies on the backdrop, away from the centred 50×50 content over the white
    // ground.
    const QRgb p = win.shot().pixel(10, 10);
    EXPECT_EQ(qRed(p), 0x99);
    EXPECT_EQ(qGreen(p), 0x99);
    EXPECT_EQ(qBlue(p), 0x99);
    d->dismiss();
}

TEST(Blur, SeparableGaussianSmoothsAHardEdgeWithClampedBorders) {
    QImage edge(120, 40, QImage::Format_ARGB32_Premultiplied);
    edge.fill(Qt::black);
    for (int y = 0; y < 40; ++y)
        for (int x = 60; x < 120; ++x) edge.setPixel(x, y, 0xFFFFFFFF);
    for (double sigma : {3.0, 15.0}) {
        // Sigma 3 uses the exact blur and sigma 15 uses the reduced-scale one, so both forms face
        // the same checks.
        const QImage b = sigma < 5 ? gaussianBlurExact(edge, sigma) : gaussianBlur(edge, sigma);
        // Clamped borders: the far ends stay what they were; the edge becomes a ramp
        // through the middle.
        EXPECT_LE(qRed(b.pixel(0, 20)), 3) << sigma;
        EXPECT_GE(qRed(b.pixel(119, 20)), 252) << sigma;
        // The two pixels straddling the edge sum to about 255, within 24, so the ramp is centred
        // on the edge.
        EXPECT_NEAR(qRed(b.pixel(60, 20)) + qRed(b.pixel(59, 20)), 255, 24) << sigma;
        int last = -1;
        for (int x = 0; x < 120; ++x) {
            // Values may fall by at most 1 left to right, allowing for rounding only.
            EXPECT_GE(qRed(b.pixel(x, 20)), last - 1) << sigma << " at " << x;
            last = qRed(b.pixel(x, 20));
        }
        // The ramp reaches at least sigma columns left of the edge.
        EXPECT_GT(qRed(b.pixel(60 - int(sigma), 20)), 20) << sigma;
    }
    // The reduced-scale form stays close to the exact one.
    const QImage exact = gaussianBlurExact(edge, 15), fast = gaussianBlur(edge, 15);
    // Every seventh column of the two forms must agree within 12.
    for (int x = 0; x < 120; x += 7)
        EXPECT_NEAR(qRed(exact.pixel(x, 20)), qRed(fast.pixel(x, 20)), 12) << x;
}

// The alert's panel blurs the page beneath: across a hard black/white edge its pixels rise
// gradually; callbacks run and leave it open; the close icon cancels.
TEST(AlertDialog, BlursTheEdgeBehindAndRunsCallbacks) {
    S::load(QStringLiteral("en_US"));
    // A black window with a white child covering x 500 to 999 gives a hard vertical edge behind
    // the panel.
    KitWindow win(QSize(1000, 600), 0.6, false, Qt::black);
    auto* white = new QWidget(win.window.get());
    white->setAutoFillBackground(true);
    QPalette pal = white->palette();
    pal.setColor(QPalette::Window, Qt::white);
    white->setPalette(pal);
    white->setGeometry(500, 0, 500, 600);
    white->show();
    int confirms = 0, cancels = 0;
    auto* alert = new TavrelAlertDialog(
        win.scope, QStringLiteral("Sure?"), [&] { ++confirms; }, [&] { ++cancels; });
    QPointer<BaseDialog> dialog = alert->dialog();
    alert->show();
    drainEvents();
    auto* panel = dialog->layer()->findChild<BlurPanel*>();
    ASSERT_NE(panel, nullptr);
    EXPECT_EQ(panel->width(), 540);
    EXPECT_GE(panel->height(), int(332 * 0.6));
    EXPECT_GE(panel->snapshots(), 1);
    const QImage shot = win.shot();
    const QPoint o = panel->mapTo(win.window.get(), QPoint(0, 0));
    // A row 8 pixels into the panel, where both halves are read.
    const int y = o.y() + 8;
    const int dark = qRed(shot.pixel(o.x() + 10, y)), light = qRed(shot.pixel(o.x() + 530, y));
    EXPECT_GT(light, dark + 8);
    int steps = 0;
    // Columns 440 to 559 straddle the edge at 500. Each step rises by at most 3, and more than 8
    // rising steps make a ramp.
    for (int x = 440; x < 560; ++x) {
        const int a = qRed(shot.pixel(x, y)), b = qRed(shot.pixel(x + 1, y));
        EXPECT_LE(std::abs(b - a), 3) << x;
        if (b > a) ++steps;
    }
    EXPECT_GT(steps, 8) << "a ramp, not a step";

    // Confirm runs once and both cancel and close run the cancel callback, yet the dialog stays
    // open after all three.
    clickAt(dialog->layer()->findChild<QWidget*>(QStringLiteral("AlertConfirm")));
    clickAt(dialog->layer()->findChild<QWidget*>(QStringLiteral("AlertCancel")));
    clickAt(dialog->layer()->findChild<QWidget*>(QStringLiteral("AlertClose")));
    EXPECT_EQ(confirms, 1);
    EXPECT_EQ(cancels, 2);
    EXPECT_TRUE(dialog && dialog->isShowing());
    // A backdrop tap closes the alert without running either callback.
    clickAt(dialog->layer(), corner());
    EXPECT_EQ(confirms, 1);
    EXPECT_EQ(cancels, 2);
    EXPECT_EQ(DialogLayer::countOf(win.window.get()), 0);
}

class RecordingDialogShell final : public platform::ShellApi {
public:
    QStringList opened;
    // Records each file passed to the shell call and reports 1 to the caller.
    std::int32_t shellExecuteExW(platform::ShellExecuteInfo* info) override {
        if (info && info->lpFile) opened << QString::fromStdU16String(info->lpFile);
        return 1;
    }
};

TEST(Agreement, RowsLinksAndTheEnterButton) {
    useEdition(true);
    S::load(QStringLiteral("en_US"));
    RecordingDialogShell shell;
    test::SeamGuard shellSeam(&platform::setShellApiForTest, &shell);
    {
        KitWindow win(QSize(1152, 648), 0.6);
        BaseDialog* dialog = AgreementDialogTestPeer::_show(win.scope);
        QPointer<BaseDialog> guard(dialog);
        auto* layer = dialog->layer();
        auto* userRow = layer->findChild<MouseGestureDetector*>(QStringLiteral("AgreementUserRow"));
        auto* privacyRow =
            layer->findChild<MouseGestureDetector*>(QStringLiteral("AgreementPrivacyRow"));
        auto* enter = layer->findChild<BaseButton*>(QStringLiteral("AgreementEnter"));
        ASSERT_TRUE(userRow && privacyRow && enter);
        // Active means the fill is not the inactive value and the label has the on-primary colour.
        auto enterIsActive = [&] {
            return enter->fillColor() != 0x1AFFFFFF &&
                   enter->label()->style().color == XColors::onPrimary();
        };
        EXPECT_FALSE(enterIsActive());
        EXPECT_EQ(enter->label()->style().color, 0x66FFFFFFu);
        // The link opens its page and leaves the row as it was.
        auto* link = userRow->findChild<MouseGestureDetector*>(QStringLiteral("AgreementLink"));
        ASSERT_NE(link, nullptr);
        // Clicking the link opens one https page through the recorded shell call.
        clickAt(link);
        drainEvents();
        ASSERT_EQ(shell.opened.size(), 1);
        EXPECT_TRUE(shell.opened[0].startsWith(QStringLiteral("https://")));
        auto* message = privacyRow->findChild<XLabel*>();  // the first label: the message
        ASSERT_NE(message, nullptr);
        // A click on the message text checks the privacy row, but one checked row does not
        // activate Enter.
        clickAt(message);
        EXPECT_FALSE(enterIsActive()) << "one row only";
        // Return does nothing while Enter is inactive.
        key(layer->content(), Qt::Key_Return);
        EXPECT_TRUE(guard && guard->isShowing()) << "Enter needs both rows";
        // The point 4 units in at mid-height hits the check box.
        clickAt(userRow, QPointF(4, userRow->height() / 2.0));  // the check box
        EXPECT_TRUE(enterIsActive());
        clickAt(privacyRow, QPointF(4, privacyRow->height() / 2.0));
        EXPECT_FALSE(enterIsActive()) << "unchecked again";
        clickAt(layer, corner());
        EXPECT_TRUE(guard && guard->isShowing()) << "the backdrop does not close it";
        key(layer, Qt::Key_Escape);
        EXPECT_TRUE(guard && guard->isShowing()) << "nor does Escape";
        clickAt(privacyRow, QPointF(4, privacyRow->height() / 2.0));
        EXPECT_TRUE(enterIsActive());
        // With both rows checked, Enter closes the dialog and opens no further page.
        clickAt(enter);
        EXPECT_FALSE(guard && guard->isShowing());
        EXPECT_EQ(DialogLayer::countOf(win.window.get()), 0);
        EXPECT_EQ(shell.opened.size(), 1);
    }
}

// Shown only by the full edition, after the context's first paint and a zero-time timer.
TEST(Agreement, ShownAfterTheNextFrameInTheFullEditionOnly) {
    S::load(QStringLiteral("en_US"));
    for (bool full : {false, true}) {
        useEdition(full);
        KitWindow win(QSize(1152, 648), 0.6);
        QWidget* window = win.window.get();
        auto* page = new QWidget();
        page->setAttribute(Qt::WA_DontShowOnScreen);
        // Only schedules the dialog: no layer exists until the scheduled step runs.
        AgreementDialog::showIfNeeded(win.scope);
        EXPECT_EQ(DialogLayer::countOf(window), 0) << "nothing before the frame";
        // A synchronous repaint does not show it either.
        win.scope->repaint();
        EXPECT_EQ(DialogLayer::countOf(window), 0) << "not inside the frame";
        // Draining events runs the pending zero-time timer. Only the full edition then adds the
        // non-dismissible agreement layer.
        drainEvents();
        EXPECT_EQ(DialogLayer::countOf(window), full ? 1 : 0) << full;
        if (auto* top = DialogLayer::topOf(window)) {
            EXPECT_FALSE(top->barrierDismissible());
            EXPECT_NE(top->findChild<QWidget*>(QStringLiteral("AgreementPanel")), nullptr);
        }
        delete page;
    }
}

}  // namespace
}  // namespace tavrel::test
