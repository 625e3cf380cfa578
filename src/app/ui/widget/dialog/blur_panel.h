#pragma once

#include <QImage>
#include <QWidget>

#include "ui/widget/units.h"

namespace tavrel {

// The box of a dialog's content: corners rounded to 6 units, the window beneath blurred
// (Gaussian, sigma 15, edges clamped) and filled with 0xE6222222. The blurred picture is a
// snapshot of what lies beneath the panel's dialog layer (the backdrop included), made when
// the panel is shown and again whenever it moves or is resized.
class BlurPanel : public QWidget {
    Q_OBJECT
public:
    static constexpr double kSigma = 15;
    static constexpr QRgb kFill = 0xE6222222;

    explicit BlurPanel(QWidget* parent = nullptr);

    // Makes the snapshot now (it is otherwise made on the next turn of the event loop).
    void refreshNow();
    const QImage& blurred() const { return _blurred; }
    int snapshots() const { return _snapshots; }

    // The window as it looks beneath `above` (a direct child of it), with `above`'s own
    // backdrop colour over it, cut to `rect` (window coordinates) and blurred.
    static QImage blurredBeneath(QWidget* window, const QWidget* above, QRect rect, QRgb backdrop,
                                 double sigma);

protected:
    void paintEvent(QPaintEvent* e) override;
    void resizeEvent(QResizeEvent* e) override;
    void moveEvent(QMoveEvent* e) override;
    void showEvent(QShowEvent* e) override;

private:
    void scheduleRefresh();
    QImage _blurred;
    bool _pending = false;
    int _snapshots = 0;
    UnitsBinding* _units;
};

}  // namespace tavrel
