#pragma once

#include <QObject>
#include <QPointer>
#include <QWidget>
#include <functional>

namespace tavrel {

class BaseDialog;

// The first-run acceptance of the user agreement and the privacy policy (full edition): one
// check row per agreement, each with a link to its page, and an enter button active only
// with both checked. Entering stores "_agreement_accepted" (not waited for) and closes the
// dialog; the backdrop does not close it.
class AgreementDialog {
public:
    static constexpr const char* kAcceptedKey = "_agreement_accepted";

    // Shows the dialog after the context's next frame (its first paint, then a zero-time
    // timer) unless the edition has no agreement or it was accepted.
    static void showIfNeeded(QWidget* context);
    // Whether the agreement still waits for the user: the edition has one and the store
    // does not hold it as accepted.
    static bool isPending();
    // Runs `then` once the agreement is entered, or at once when none is pending; never
    // after `context` is gone. What would cover the dialog (the update centre) waits here.
    static void whenAccepted(QObject* context, std::function<void()> then);
    // The dialog's content; `onEnter` runs when the active enter button is tapped (or Enter
    // is pressed with both rows checked).
    static QWidget* buildContent(std::function<void()> onEnter);

private:
    friend class AgreementDialogTestPeer;

    static BaseDialog* _show(QWidget* context);
};

}  // namespace tavrel
