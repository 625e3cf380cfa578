#pragma once

#include <QElapsedTimer>
#include <QImage>
#include <QObject>
#include <QSizeF>
#include <QTimer>
#include <QWidget>
#include <functional>
#include <set>

#include "ui/widget/units.h"

namespace tavrel {

class Spinner;

// One rotation for every spinner of a page: a period of 1500 ms counted from the clock's
// creation, so all spinners stand at the same angle. The frame timer runs only while a
// spinner is on screen; tests hand in their own time and call tick().
class SpinClock : public QObject {
    Q_OBJECT
public:
    static constexpr int kPeriodMs = 1500;
    static constexpr int kFrameMs = 16;

    explicit SpinClock(QObject* parent = nullptr);

    // 0.0 up to (not including) 1.0 through each period.
    double value() const;
    void setClockForTesting(std::function<qint64()> nowMs);
    bool isRunning() const { return _timer.isActive(); }
    int spinnerCount() const { return int(_spinners.size()); }

    void add(Spinner* spinner);
    void remove(Spinner* spinner);
    void tick();

private:
    qint64 nowMs() const;
    QTimer _timer;
    QElapsedTimer _elapsed;
    qint64 _start = 0;
    std::function<qint64()> _clock;
    std::set<Spinner*> _spinners;
};

// The turning picture "images/ic_loading_2.png" in a box of size × size units, one turn per
// period of its clock. Transparent for the mouse.
class Spinner : public QWidget {
    Q_OBJECT
public:
    Spinner(SpinClock& clock, double sizeUnits, QWidget* parent = nullptr);
    ~Spinner() override;
    // The angle drawn at the last paint, in degrees.
    double angle() const { return _clock->value() * 360.0; }
    QSize sizeHint() const override;
    SpinClock* clock() const { return _clock; }

protected:
    void paintEvent(QPaintEvent*) override;
    void showEvent(QShowEvent*) override;
    void hideEvent(QHideEvent*) override;

private:
    QPointer<SpinClock> _clock;
    double _size;
    QImage _image;
    UnitsBinding* _units;
};

}  // namespace tavrel
