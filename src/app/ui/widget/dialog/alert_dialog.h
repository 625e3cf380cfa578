#pragma once

#include <QObject>
#include <QPointer>
#include <functional>
#include <optional>

#include "ui/widget/text_source.h"

class QWidget;

namespace tavrel {

class BaseDialog;
class BaseButton;

// The confirmation dialog: a message with Confirm and Cancel over a blurred panel 900 units
// wide. Neither button closes it; a callback that should end it calls dismiss(). A backdrop
// tap (or Escape) dismisses it without calling either callback.
class TavrelAlertDialog : public QObject {
    Q_OBJECT
public:
    TavrelAlertDialog(QWidget* context, std::optional<QString> message,
                      std::function<void()> onConfirm = nullptr,
                      std::function<void()> onCancel = nullptr);

    void show();
    void dismiss();
    BaseDialog* dialog() const { return _dialog; }

    // The content on its own (the gallery and tests show it without a dialog too).
    static QWidget* buildContent(const QString& message, std::function<void()> onConfirm,
                                 std::function<void()> onCancel);

private:
    QPointer<BaseDialog> _dialog;
    std::optional<QString> _message;
    std::function<void()> _onConfirm;
    std::function<void()> _onCancel;
};

}  // namespace tavrel
