#pragma once

// Shared pieces of the kit's tests: a shown top-level window with a units root, posted
// pointer and key events, the brand theme of a case, and one-shot timers fired by hand.
#include <QApplication>
#include <QEnterEvent>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPointer>
#include <QVBoxLayout>
#include <chrono>
#include <functional>
#include <memory>
#include <vector>

#include "edition/dimension.h"
#include "support/qt_test_util.h"
#include "ui/theme/brand_theme.h"
#include "ui/widget/kit_timers.h"
#include "ui/widget/units.h"
#include "utils/log/torvin_log_output.h"

namespace tavrel::test {

// The edition settings of a case (they may be set again). The log's writer thread reads them
// for the log folder's name while it writes what was logged before: it finishes that first,
// so the settings never change under it.
inline void useEdition(bool full, const char* theme = "official") {
    TorvinLogOutput::flushAll(std::chrono::seconds(10));
    Dimension::getInstance().initDimension(
        {"fn", "ulvex", full ? "tavrel" : "tavrelLite", "production", theme});
}

inline void postAndDrain(QObject* target, QEvent* event) {
    QCoreApplication::postEvent(target, event);
    QCoreApplication::sendPostedEvents();
    drainEvents();
}

inline QPointF centreOf(const QWidget* w) { return QPointF(w->width() / 2.0, w->height() / 2.0); }

inline void enter(QWidget* w, QPointF at = QPointF(-1, -1)) {
    if (at.x() < 0) at = centreOf(w);
    postAndDrain(w, new QEnterEvent(at, at, w->mapToGlobal(at)));
}

inline void leave(QWidget* w) { postAndDrain(w, new QEvent(QEvent::Leave)); }

inline void press(QWidget* w, QPointF at, Qt::MouseButton button = Qt::LeftButton) {
    postAndDrain(w, new QMouseEvent(QEvent::MouseButtonPress, at, w->mapToGlobal(at), button,
                                    button, Qt::NoModifier));
}

inline void release(QWidget* w, QPointF at, Qt::MouseButton button = Qt::LeftButton) {
    postAndDrain(w, new QMouseEvent(QEvent::MouseButtonRelease, at, w->mapToGlobal(at), button,
                                    Qt::NoButton, Qt::NoModifier));
}

// A click where the window system would deliver it: at `at` in `w`, to the widget found
// there (mouse events the receiver ignores go up to its parents).
inline void clickAt(QWidget* w, QPointF at = QPointF(-1, -1),
                    Qt::MouseButton button = Qt::LeftButton) {
    if (at.x() < 0) at = centreOf(w);
    QWidget* window = w->window();
    const QPoint inWindow = w->mapTo(window, at.toPoint());
    QWidget* target = window->childAt(inWindow);
    if (!target) target = window;
    const QPointF local = target->mapFrom(window, inWindow);
    QPointer<QWidget> alive(target);
    press(target, local, button);
    if (alive) release(target, local, button);
}

inline void key(QWidget* w, int k, const QString& text = QString()) {
    QPointer<QWidget> alive(w);
    postAndDrain(w, new QKeyEvent(QEvent::KeyPress, k, Qt::NoModifier, text));
    if (alive) postAndDrain(w, new QKeyEvent(QEvent::KeyRelease, k, Qt::NoModifier, text));
}

// The brand theme for one case; the official one comes back afterwards.
struct ThemeScope {
    explicit ThemeScope(int index) {
        BrandThemeManager::getInstance().setCurrentThemeByIndex(index);
        BrandSvg::clearCacheForTesting();
    }
    ~ThemeScope() {
        BrandThemeManager::getInstance().setCurrentThemeByIndex(0);
        BrandSvg::clearCacheForTesting();
    }
};

// A shown top-level window holding a root of the given factor (or scaled over the Lite
// design size when `scaled`), filled with `background`.
struct KitWindow {
    std::unique_ptr<QWidget> window;
    UnitsScope* scope;
    QVBoxLayout* layout;

    explicit KitWindow(QSize size = QSize(600, 400), double factor = 1.0, bool scaled = false,
                       QColor background = Qt::black) {
        window = std::make_unique<QWidget>();
        window->setAttribute(Qt::WA_DontShowOnScreen);
        window->resize(size);
        auto* outer = new QVBoxLayout(window.get());
        outer->setContentsMargins(0, 0, 0, 0);
        scope = scaled ? new UnitsScope(UnitsScope::kLiteDesignSize, window.get())
                       : new UnitsScope(factor, window.get());
        scope->setAutoFillBackground(true);
        QPalette pal = scope->palette();
        pal.setColor(QPalette::Window, background);
        scope->setPalette(pal);
        outer->addWidget(scope);
        layout = new QVBoxLayout(scope);
        layout->setContentsMargins(0, 0, 0, 0);
        window->show();
        drainEvents();
    }
    ~KitWindow() {
        window.reset();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
    template <typename W>
    W* add(W* w, Qt::Alignment align = Qt::AlignCenter) {
        w->setParent(scope);
        layout->addWidget(w, 0, align);
        w->show();
        drainEvents();
        return w;
    }
    QImage shot() {
        drainEvents();
        return window->grab().toImage();
    }
};

// One-shot timers of the kit, fired only when the test says so.
struct ManualTimers {
    struct Pending {
        int ms;
        QPointer<QObject> context;
        std::function<void()> fn;
    };
    std::vector<Pending> pending;

    ManualTimers() {
        KitTimers::setSingleShotForTesting([this](int ms, QObject* ctx, std::function<void()> fn) {
            pending.push_back({ms, ctx, std::move(fn)});
        });
    }
    ~ManualTimers() { KitTimers::setSingleShotForTesting({}); }
    // Fires what is due now (not what those callbacks arm); returns how many ran.
    int fireDue() {
        auto due = std::move(pending);
        pending.clear();
        int n = 0;
        for (auto& p : due) {
            if (!p.context) continue;
            p.fn();
            ++n;
        }
        drainEvents();
        return n;
    }
};

inline int grey(QRgb c) { return qRed(c); }

}  // namespace tavrel::test
