#pragma once

#include <QObject>
#include <QPointer>
#include <set>

class QAbstractAnimation;
class QWidget;

namespace tavrel {

// Whether `w` can be seen: shown, in a shown window that is not minimised. A window hidden
// to the tray hides every widget in it.
bool isOnScreen(const QWidget* w);

// Runs a looping animation only while at least one of the pictures it drives is on screen,
// and pauses it otherwise (also while its window is minimised or hidden to the tray), so a
// page left open costs no wake-ups. The gate follows each picture until it is destroyed.
class OnScreenAnimation : public QObject {
    Q_OBJECT
public:
    explicit OnScreenAnimation(QAbstractAnimation* animation, QObject* parent = nullptr);

    // Follows `picture`: the animation runs while it (or another followed one) is on screen.
    void watch(QWidget* picture);
    int shownCount() const { return int(_shown.size()); }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void follow(QWidget* picture);
    void apply();
    QPointer<QAbstractAnimation> _animation;
    std::set<const QObject*> _shown;
};

}  // namespace tavrel
