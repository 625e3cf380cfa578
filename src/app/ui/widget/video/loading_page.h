#pragma once

// The spinner shown while the 2D-to-3D engine loads: a cyan arc turning in the middle of a
// black page.
#include <QVariantAnimation>
#include <QWidget>

namespace tavrel {

class LoadingPage : public QWidget {
    Q_OBJECT
public:
    explicit LoadingPage(QWidget* parent = nullptr);

    static constexpr QRgb kColor = 0xFF00FFFF;
    // Turns of the arc, 0 to 1; the animation drives it, tests and shots set it.
    double phase() const { return _phase; }
    void setPhase(double phase);

protected:
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    double _phase = 0;
    QVariantAnimation _spin;
};

}  // namespace tavrel
