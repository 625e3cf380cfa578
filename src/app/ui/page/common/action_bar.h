#pragma once

#include <QPointer>
#include <QWidget>

#include "ui/widget/dialog/base_dialog.h"
#include "ui/widget/icon_box.h"
#include "utils/observable.h"

namespace tavrel {

class BaseDialog;
class IconBox;
class UnitsBinding;

// The title bar of both main pages: logo and title, and at the right end the window
// buttons; in the full edition also the update icon and the about button. With `draggable`
// a press and move on the bar's background moves the window and a double click there
// maximises or restores it; its buttons keep their presses.
class ActionBar : public QWidget {
    Q_OBJECT
public:
    struct Options {
        QString title;
        bool draggable = false;
        bool showMinimize = false;
        bool showMaximize = false;
    };
    explicit ActionBar(Options options, QWidget* parent = nullptr);
    ~ActionBar() override;

    // The notice listener: opens the update centre for a forced notice, or once for a
    // normal one; a forced notice opens none while a centre is showing.
    void onNeedShowOtaNotifyChanged();

    bool updateDialogShown() const { return _updateDialogShown; }
    BaseDialog* updateDialog() const { return _updateDialog; }
    IconBox* maximizeButton() const { return _maximize; }
    IconBox* closeButton() const { return _close; }
    IconBox* minimizeButton() const { return _minimize; }
    QWidget* otaIcon() const { return _otaIcon; }

    // The about dialog's content (the gallery shows it on its own too).
    static QWidget* buildAboutContent(std::function<void()> onClose);

protected:
    void paintEvent(QPaintEvent* e) override;
    void mousePressEvent(QMouseEvent* e) override;
    void mouseMoveEvent(QMouseEvent* e) override;
    void mouseReleaseEvent(QMouseEvent* e) override;
    void mouseDoubleClickEvent(QMouseEvent* e) override;
    void showEvent(QShowEvent* e) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    friend class ActionBarTestPeer;

    void _launchUpdateDialog(bool force = false);
    BaseDialog* _launchPrivacyDialog();
    static void _launchUserAgreementPage();
    static void _launchPrivacyPage();
    // The update icon with its badge while an update exists.
    static QWidget* _buildOtaIcon(std::function<void()> onTap, QWidget* parent);

    void applyMetrics();
    void followMaximized();

    Options _options;
    UnitsBinding* _units;
    QPointer<IconBox> _minimize, _maximize, _close;
    QPointer<QWidget> _otaIcon;
    QPointer<QWidget> _watchedWindow;
    QPointer<BaseDialog> _updateDialog;
    Subscription _otaNotice;
    bool _updateDialogShown = false;
    bool _waitingForAgreement = false;
    bool _agreementEntered = false;
    bool _pressed = false;
    bool _dragging = false;
    QPoint _pressAt;
};

}  // namespace tavrel
