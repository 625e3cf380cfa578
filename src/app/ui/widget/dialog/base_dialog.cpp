/*
 * Shows a dialog's content on a backdrop widget that covers its top-level window, and keeps input
 * away from everything beneath it. BaseDialog holds one dialog's state. Content may be set before
 * or after show. Show creates a DialogLayer as a child of the window; dismiss hides and deletes
 * that layer, emits dismissed and schedules the dialog's own deletion. Each layer joins a
 * process-wide list in construction order, and topOf and countOf read that list. An
 * application-wide event filter, installed when a layer is constructed, uses topOf to swallow
 * input aimed at widgets outside the topmost visible layer of their window.
 */
#include "ui/widget/dialog/base_dialog.h"

#include <QApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <vector>

#include "utils/log/xlog.h"

namespace tavrel {

namespace {

// Every open layer, in opening order.
std::vector<QPointer<DialogLayer>>& openLayers() {
    // Entries are QPointer, so readers skip any entry whose layer has already been destroyed.
    static std::vector<QPointer<DialogLayer>> layers;
    return layers;
}

// Walks parent links upward; true when w is the ancestor itself or sits anywhere below it, false
// for a null w.
bool inside(const QWidget* w, const QWidget* ancestor) {
    for (; w; w = w->parentWidget())
        if (w == ancestor) return true;
    return false;
}

// Keys, wheel and focus of a window with an open layer go to its top layer only.
class InputGuard : public QObject {
public:
    // One instance serves every layer, so the application carries a single filter however many
    // layers open.
    static InputGuard& instance() {
        static auto* guard = new InputGuard();  // never destroyed
        return *guard;
    }
    void ensureInstalled() {
        // With no QApplication yet, _installed stays false, so the next layer's constructor tries
        // again.
        if (_installed || !qApp) return;
        qApp->installEventFilter(this);
        _installed = true;
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        switch (event->type()) {
        case QEvent::KeyPress:
        case QEvent::KeyRelease:
        case QEvent::ShortcutOverride:
        case QEvent::Wheel:
        case QEvent::MouseButtonPress:
        case QEvent::MouseButtonRelease:
        case QEvent::MouseButtonDblClick:
        case QEvent::FocusIn:
            break;
        default:
            return false;
        }
        // Only widgets are checked; events for other objects, and all events while no layer is
        // open, pass untouched.
        auto* w = qobject_cast<QWidget*>(watched);
        if (!w || openLayers().empty()) return false;
        // A widget whose window has no visible layer gets null here and keeps its input, so layers
        // of one window never block another window.
        DialogLayer* top = DialogLayer::topOf(w->window());
        if (!top || inside(w, top)) return false;
        // Overlays above the dialogs (notices) are transparent for the mouse; anything else
        // of the window is beneath the top layer.
        if (event->type() == QEvent::FocusIn) {
            // Focus that lands beneath is pulled back to the layer; the FocusIn itself still
            // passes, so the focused widget's state stays consistent.
            top->setFocus(Qt::OtherFocusReason);
            return false;
        }
        // Returning true drops the key, wheel or button event before the widget beneath sees it.
        return true;
    }

private:
    bool _installed = false;
};

}  // namespace

// Parented to the window and given its rect, so the backdrop covers the whole window; the filter
// on the window keeps that size after later resizes. The layer is appended last, and topOf treats
// the last entry as the top.
DialogLayer::DialogLayer(QWidget* window, BaseDialog* dialog, bool barrierDismissible)
    : QWidget(window), _dialog(dialog), _barrierDismissible(barrierDismissible) {
    setObjectName(QStringLiteral("DialogLayer"));
    // Strong focus lets the layer itself hold the keyboard when its content takes none, so Escape
    // still reaches keyPressEvent.
    setFocusPolicy(Qt::StrongFocus);
    setGeometry(window->rect());
    window->installEventFilter(this);
    openLayers().emplace_back(this);
    InputGuard::instance().ensureInstalled();
}

DialogLayer::~DialogLayer() {
    auto& layers = openLayers();
    // Null entries left by other destroyed layers are pruned in the same pass.
    std::erase_if(layers, [this](const QPointer<DialogLayer>& l) { return !l || l == this; });
}

// Scans from the newest entry. Hidden layers are skipped, so the hide in dismiss makes the layer
// beneath the top at once, before deleteLater runs.
DialogLayer* DialogLayer::topOf(const QWidget* window) {
    auto& layers = openLayers();
    for (auto it = layers.rbegin(); it != layers.rend(); ++it) {
        if (*it && (*it)->parentWidget() == window && !(*it)->isHidden()) return *it;
    }
    return nullptr;
}

int DialogLayer::countOf(const QWidget* window) {
    int n = 0;
    for (const auto& l : openLayers())
        if (l && l->parentWidget() == window && !l->isHidden()) ++n;
    return n;
}

void DialogLayer::setContent(QWidget* content) {
    // Passing the content already held returns early, so re-applying it never deletes it.
    if (_content == content) return;
    if (_content) {
        _content->hide();
        // Deletion waits until control is back in the event loop.
        _content->deleteLater();
    }
    _content = content;
    if (content) {
        content->setParent(this);
        content->show();
        placeContent();
        // Focus moves only when the layer is already shown; BaseDialog::show sets content after
        // showing the layer, so it comes through here.
        if (isVisible()) {
            if (content->focusPolicy() != Qt::NoFocus) {
                content->setFocus(Qt::OtherFocusReason);
            } else {
                setFocus(Qt::OtherFocusReason);
            }
        }
    }
    update();
}

// Centres the content at its preferred size, limited by its own minimum and maximum and then by
// the layer. Example: layer 800x600, hint 300x200 → geometry (250, 200, 300, 200). A 1000-wide
// hint in that layer is cut to 800 and placed at x 0.
void DialogLayer::placeContent() {
    if (!_content) return;
    QSize s = _content->sizeHint();
    if (_content->hasHeightForWidth()) s.setHeight(_content->heightForWidth(s.width()));
    // A content of a fixed size is placed at that size, whatever its layout would like.
    s = s.expandedTo(_content->minimumSize()).boundedTo(_content->maximumSize()).boundedTo(size());
    _content->setGeometry((width() - s.width()) / 2, (height() - s.height()) / 2, s.width(),
                          s.height());
}

// Follows resizes of the window (filtered since the constructor) and re-centres the content when
// it posts a LayoutRequest. Events are never consumed here.
bool DialogLayer::eventFilter(QObject* watched, QEvent* event) {
    if (watched == parentWidget() && event->type() == QEvent::Resize)
        setGeometry(parentWidget()->rect());
    if (watched == _content && event->type() == QEvent::LayoutRequest) placeContent();
    return QWidget::eventFilter(watched, event);
}

void DialogLayer::resizeEvent(QResizeEvent* e) {
    QWidget::resizeEvent(e);
    placeContent();
}

// Steps along the focus chain from the current focus widget and takes the first widget that is the
// layer or inside it, visible, enabled and accepting Tab focus; widgets outside are stepped over.
// The 256-step bound ends a chain that never meets such a widget. True is returned in every case,
// so Tab never leaves the layer.
bool DialogLayer::focusNextPrevChild(bool next) {
    // Tab stays inside the dialog.
    QWidget* w = focusWidget();
    QWidget* candidate = w ? (next ? w->nextInFocusChain() : w->previousInFocusChain()) : nullptr;
    for (int guard = 0; candidate && guard < 256; ++guard) {
        if (candidate == this || inside(candidate, this)) {
            if (candidate->isVisible() && candidate->isEnabled() &&
                (candidate->focusPolicy() & Qt::TabFocus)) {
                candidate->setFocus(next ? Qt::TabFocusReason : Qt::BacktabFocusReason);
                return true;
            }
        }
        candidate = next ? candidate->nextInFocusChain() : candidate->previousInFocusChain();
    }
    return true;
}

void DialogLayer::paintEvent(QPaintEvent*) {
    QPainter p(this);
    // Covers the whole layer; the content is a child widget painted over it.
    p.fillRect(rect(), QColor::fromRgba(kBackdrop));
}

void DialogLayer::mousePressEvent(QMouseEvent* e) {
    // Accepting stops the press from reaching anything beneath. Only a left press outside the
    // content's rectangle arms a backdrop tap.
    e->accept();
    // Presses the content ignored come up here; they are not on the backdrop.
    const bool onContent = _content && _content->geometry().contains(e->position().toPoint());
    _pressedOnBackdrop = e->button() == Qt::LeftButton && !onContent;
}

void DialogLayer::mouseReleaseEvent(QMouseEvent* e) {
    e->accept();
    // A tap needs an armed press and a left release still inside the layer, so dragging off the
    // window before releasing cancels it.
    const bool tap = _pressedOnBackdrop && e->button() == Qt::LeftButton &&
                     QRectF(rect()).contains(e->position());
    // Cleared before backdropTap, so a later release without a new press cannot fire it again.
    _pressedOnBackdrop = false;
    if (tap) backdropTap();
}

void DialogLayer::keyPressEvent(QKeyEvent* e) {
    // Escape takes the same path as a backdrop tap, so barrierDismissible governs both.
    if (e->key() == Qt::Key_Escape) {
        e->accept();
        backdropTap();
        return;
    }
    e->accept();  // nothing beneath the dialog gets keys
}

void DialogLayer::backdropTap() {
    // _dialog is a QPointer, so a tap after the dialog object is gone does nothing.
    if (_barrierDismissible && _dialog) _dialog->dismiss();
}

// The QObject parent is the context's window, so a dialog that is never dismissed goes with its
// window. A null context leaves _window null, and show refuses.
BaseDialog::BaseDialog(QWidget* context)
    : QObject(context ? context->window() : nullptr),
      _context(context),
      _window(context ? context->window() : nullptr) {}

// Content inside a layer goes with the layer. Content still unparented, or parked hidden on the
// window by content(), is deleted here.
BaseDialog::~BaseDialog() {
    if (_layer) _layer->deleteLater();
    if (_content && !_content->parentWidget()) _content->deleteLater();
    if (_content && _content->parentWidget() == _window) _content->deleteLater();
}

// Before show, a replaced different content is deleted later, and the new one waits hidden as a
// child of the window so it has an owner. Once shown, the layer does the swap and the deletion.
void BaseDialog::content(QWidget* element) {
    TdLog::d(QStringLiteral("CenterDialog"), QStringLiteral("setContent, notifyListeners"));
    if (_content && _content != element && !_layer) _content->deleteLater();
    _content = element;
    if (_layer) {
        _layer->setContent(element);
    } else if (element && _window) {
        element->setParent(_window);
        element->hide();
    }
}

void BaseDialog::show(bool barrierDismissible) {
    // A second call while shown does nothing. With no window only a warning is logged and
    // _isShowing stays false.
    if (_isShowing) return;
    if (!_window) {
        TdLog::w(QStringLiteral("CenterDialog"), QStringLiteral("no window to show a dialog in"));
        return;
    }
    _isShowing = true;
    _layer = new DialogLayer(_window, this, barrierDismissible);
    _layer->show();
    // Raised above every sibling, earlier layers included, so the newest dialog is drawn on top.
    _layer->raise();
    // Content is set after the layer is shown, so setContent's focus branch runs.
    if (_content) _layer->setContent(_content);
    // If focus did not end up inside the layer, the layer takes it, so keys stop reaching the
    // widget beneath.
    if (!_layer->focusWidget() || !_layer->isAncestorOf(QApplication::focusWidget()))
        _layer->setFocus(Qt::OtherFocusReason);
    // Content that accepts focus takes it last, over the layer.
    if (_content && _content->focusPolicy() != Qt::NoFocus)
        _content->setFocus(Qt::OtherFocusReason);
}

void BaseDialog::dismiss() {
    // Cleared first, so a re-entrant dismiss from Escape, a tap or a dismissed() handler returns
    // early and the layer is removed only once.
    if (!_isShowing) return;
    _isShowing = false;
    // This dialog's own layer goes, whichever is on top, also when its content was never
    // shown.
    if (_layer) {
        DialogLayer* layer = _layer;
        // Nulled before deletion, so the destructor does not schedule the same layer again.
        _layer = nullptr;
        layer->hide();
        layer->deleteLater();
    }
    // Emitted before deleteLater, so handlers can still use this object during the signal.
    emit dismissed();
    deleteLater();
}

}  // namespace tavrel
