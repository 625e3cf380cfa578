#pragma once

#include <QObject>
#include <QPointer>
#include <QWidget>

namespace tavrel {

class BaseDialog;

// The layer a dialog shows: a child of the top-level window over its whole area, painting
// 0x66000000 and holding the content in its middle. It takes every input beneath it: the
// topmost layer of a window alone gets keys and focus (a modal without a nested event loop).
// A click on the backdrop, or Escape, is a backdrop tap. When the layer goes, the keyboard
// focus goes back to the widget that held it when the layer opened (the page's search field,
// say), or to the layer beneath.
class DialogLayer : public QWidget {
    Q_OBJECT
public:
    static constexpr QRgb kBackdrop = 0x66000000;

    DialogLayer(QWidget* window, BaseDialog* dialog, bool barrierDismissible);
    ~DialogLayer() override;

    void setContent(QWidget* content);
    QWidget* content() const { return _content; }
    bool barrierDismissible() const { return _barrierDismissible; }
    void setBarrierDismissible(bool on) { _barrierDismissible = on; }

    // The top layer of a window, or null; layers stack in opening order.
    static DialogLayer* topOf(const QWidget* window);
    static int countOf(const QWidget* window);

protected:
    void paintEvent(QPaintEvent* e) override;
    void mousePressEvent(QMouseEvent* e) override;
    void mouseReleaseEvent(QMouseEvent* e) override;
    void keyPressEvent(QKeyEvent* e) override;
    void resizeEvent(QResizeEvent* e) override;
    void hideEvent(QHideEvent* e) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    bool focusNextPrevChild(bool next) override;

private:
    void backdropTap();
    void placeContent();
    void giveFocusBack();

    QPointer<BaseDialog> _dialog;
    QPointer<QWidget> _focusBefore;
    QPointer<QWidget> _content;
    bool _barrierDismissible;
    bool _pressedOnBackdrop = false;
};

// A modal dialog over the window of a context widget: construct, set the content, show, and
// dismiss from a callback. Dismissing removes this dialog's own layer, once, whatever else is
// open; a dialog dismissed before its content was first shown still goes. The object lives
// on the window and deletes itself after its dismiss; hold it through a QPointer.
class BaseDialog : public QObject {
    Q_OBJECT
public:
    explicit BaseDialog(QWidget* context);
    ~BaseDialog() override;

    // Replaces the content; a shown dialog swaps only the inner widget (the old one is
    // deleted later). May be called before or after show.
    void content(QWidget* element);
    // Opens the layer once; with barrierDismissible false a backdrop tap does nothing.
    void show(bool barrierDismissible = true);
    // Closes the dialog if it is shown.
    void dismiss();
    bool isShowing() const { return _isShowing; }
    DialogLayer* layer() const { return _layer; }

signals:
    void dismissed();

private:
    friend class DialogLayer;
    QPointer<QWidget> _context;
    QPointer<QWidget> _window;
    QPointer<QWidget> _content;
    QPointer<DialogLayer> _layer;
    bool _isShowing = false;
};

}  // namespace tavrel
