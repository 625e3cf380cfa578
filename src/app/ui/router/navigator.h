#pragma once

#include <QPixmap>
#include <QPointer>
#include <QVariantAnimation>
#include <QWidget>
#include <functional>
#include <vector>

namespace tavrel {

class TavrelRouteObserver;

// The fade-and-scale of a page coming in, driven by t from 0 to 1 (linear): the page grows
// from 85 % around its centre and stays invisible for the first half, then fades in.
struct FadeTransition {
    static constexpr int kDurationMs = 300;
    static double scaleAt(double t) { return 0.85 + 0.15 * t; }
    static double opacityAt(double t) { return t <= 0.5 ? 0.0 : 2.0 * (t - 0.5); }
};

// Paints a page's picture over the navigator at the transition's values for t; the page
// beneath (the covered one) stays as it is.
class TransitionOverlay : public QWidget {
    Q_OBJECT
public:
    explicit TransitionOverlay(QWidget* parent);
    void setPicture(QPixmap picture) { _picture = std::move(picture); }
    void setT(double t);
    double t() const { return _t; }

protected:
    void paintEvent(QPaintEvent* e) override;

private:
    QPixmap _picture;
    double _t = 0;
};

// A stack of pages. The navigator owns them; covered pages stay alive and hidden. Every page
// after the first comes in with the fade transition (300 ms each way); the first comes
// without one.
class Navigator : public QWidget {
    Q_OBJECT
public:
    explicit Navigator(QString name, QWidget* parent = nullptr);
    ~Navigator() override;

    const QString& name() const { return _name; }
    void push(QWidget* page, const QString& routeName);
    // Pops the top page (never the first); false when only one page is left.
    bool pop();
    int depth() const { return int(_pages.size()); }
    QWidget* top() const { return _pages.empty() ? nullptr : _pages.back().page.data(); }
    QWidget* pageAt(int i) const { return _pages[std::size_t(i)].page; }
    QString routeNameAt(int i) const { return _pages[std::size_t(i)].route; }

    // Transitions: the running one (null when none) and ending it at once.
    bool isTransitioning() const { return _animation.state() != QAbstractAnimation::Stopped; }
    TransitionOverlay* overlay() const { return _overlay; }
    QVariantAnimation* animation() { return &_animation; }
    void finishTransition();

    void setObserver(TavrelRouteObserver* observer) { _observer = observer; }

    // The nearest navigator above a widget (the one holding its page), or null.
    static Navigator* of(const QWidget* widget);

protected:
    void resizeEvent(QResizeEvent* e) override;

private:
    struct Entry {
        QPointer<QWidget> page;
        QString route;
    };
    void place(QWidget* page);
    void endTransition();

    QString _name;
    std::vector<Entry> _pages;
    TransitionOverlay* _overlay;
    QVariantAnimation _animation;
    QPointer<QWidget> _incoming;  // shown when a push ends
    QPointer<QWidget> _outgoing;  // deleted when a pop ends
    QPointer<QWidget> _covered;   // hidden when a push ends
    TavrelRouteObserver* _observer = nullptr;
};

}  // namespace tavrel
