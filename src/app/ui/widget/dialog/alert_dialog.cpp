/*
 * A confirmation panel over a blurred background, with a top bar holding a close icon, a centred
 * wrapping message, and Confirm and Cancel buttons. TavrelAlertDialog keeps the message and both
 * callbacks, and builds the panel only when show() is called. It then sets the panel as the
 * content of a BaseDialog it created for the context. The close icon and Cancel both call
 * onCancel. No button dismisses the dialog itself; that is left to the callbacks through
 * dismiss().
 */
#include "ui/widget/dialog/alert_dialog.h"

#include <QHBoxLayout>
#include <QVBoxLayout>

#include "generated/l10n.h"
#include "ui/theme/brand_theme.h"
#include "ui/theme/font.h"
#include "ui/widget/base_button.h"
#include "ui/widget/dialog/base_dialog.h"
#include "ui/widget/dialog/blur_panel.h"
#include "ui/widget/svg_icon.h"
#include "ui/widget/x_label.h"

namespace tavrel {

namespace {

class AlertPanel : public BlurPanel {
public:
    AlertPanel(const QString& message, std::function<void()> onConfirm,
               std::function<void()> onCancel) {
        setObjectName(QStringLiteral("AlertPanel"));
        auto* column = new QVBoxLayout(this);
        // The panel has no margins of its own; the bar, message and button row each set theirs in
        // applyMetrics().
        column->setContentsMargins(0, 0, 0, 0);
        column->setSpacing(0);

        _bar = new QWidget(this);
        auto* barRow = new QHBoxLayout(_bar);
        barRow->addStretch(1);
        auto* close = new MouseGestureDetector(_bar);
        close->setObjectName(QStringLiteral("AlertClose"));
        close->setShowHoverBackground(true);
        close->setChild(new SvgIcon(QStringLiteral("images/ic_close.svg"), QSizeF(32, 32),
                                    SvgIcon::Colouring::asIs));
        // The close icon does the same as Cancel; an empty callback makes it do nothing.
        close->setOnTap([onCancel] {
            if (onCancel) onCancel();
        });
        barRow->addWidget(close);
        column->addWidget(_bar);

        _message = new XLabel(message, XTheme::fontSubTitle(), this);
        _message->setObjectName(QStringLiteral("AlertMessage"));
        _message->setWordWrap(true);
        _message->setAlignment(Qt::AlignCenter);
        // The message takes stretch 1, so any height above what the content needs, up to the
        // 332-unit minimum, goes to the message and not the buttons.
        column->addWidget(_message, 1);

        auto* buttons = new QWidget(this);
        _buttonRow = new QHBoxLayout(buttons);
        // With stretches on both sides, the two 260-unit buttons stay centred in the 900-unit
        // panel.
        _buttonRow->addStretch(1);
        BaseButton::Options confirm;
        confirm.textProvider = [] { return S::current.str_confirm(); };
        confirm.backgroundColor = XColors::primary();
        confirm.width = 260;
        confirm.height = 58;
        confirm.onTap = [onConfirm] {
            if (onConfirm) onConfirm();
        };
        auto* confirmButton = new BaseButton(confirm, buttons);
        confirmButton->setObjectName(QStringLiteral("AlertConfirm"));
        _buttonRow->addWidget(confirmButton);
        BaseButton::Options cancel;
        cancel.textProvider = [] { return S::current.str_cancel(); };
        // Cancel gets a faint translucent fill with white text, set apart from Confirm's brand
        // colour.
        cancel.backgroundColor = 0x1AFFFFFF;
        cancel.textColor = 0xFFFFFFFF;
        cancel.width = 260;
        cancel.height = 58;
        cancel.onTap = [onCancel] {
            if (onCancel) onCancel();
        };
        auto* cancelButton = new BaseButton(cancel, buttons);
        cancelButton->setObjectName(QStringLiteral("AlertCancel"));
        _buttonRow->addWidget(cancelButton);
        _buttonRow->addStretch(1);
        column->addWidget(buttons);

        // The binding calls applyMetrics() again whenever the units change, so every size below is
        // recomputed together.
        _units = new UnitsBinding(this, [this] { applyMetrics(); });
        applyMetrics();
    }

private:
    void applyMetrics() {
        auto px = [this](double u) { return int(std::round(_units->px(u))); };
        setFixedWidth(px(900));
        setMinimumHeight(px(332));
        _bar->setFixedHeight(px(72));
        _bar->layout()->setContentsMargins(0, 0, px(20), 0);
        // The message's bottom margin of 32 and the button row's bottom margin of 48 keep the text
        // off the buttons and the buttons off the panel's edge.
        _message->setContentsMargins(px(40), px(8), px(40), px(32));
        _buttonRow->setSpacing(px(40));
        _buttonRow->setContentsMargins(0, 0, 0, px(48));
        updateGeometry();
    }

    QWidget* _bar;
    XLabel* _message;
    QHBoxLayout* _buttonRow;
    UnitsBinding* _units;
};

}  // namespace

TavrelAlertDialog::TavrelAlertDialog(QWidget* context, std::optional<QString> message,
                                     std::function<void()> onConfirm,
                                     std::function<void()> onCancel)
    : _dialog(new BaseDialog(context)),
      _message(std::move(message)),
      _onConfirm(std::move(onConfirm)),
      _onCancel(std::move(onCancel)) {
    // The alert goes with its dialog.
    setParent(_dialog);
}

QWidget* TavrelAlertDialog::buildContent(const QString& message, std::function<void()> onConfirm,
                                         std::function<void()> onCancel) {
    return new AlertPanel(message, std::move(onConfirm), std::move(onCancel));
}

void TavrelAlertDialog::show() {
    if (!_dialog) return;
    // An absent message is shown as an empty label. The callbacks are copied into the panel, so
    // they stay with it.
    _dialog->content(buildContent(_message.value_or(QString()), _onConfirm, _onCancel));
    _dialog->show();
}

void TavrelAlertDialog::dismiss() {
    if (_dialog) _dialog->dismiss();
}

}  // namespace tavrel
