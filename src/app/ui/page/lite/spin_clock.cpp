/*
 * Gives every spinner of a page the same phase: SpinClock counts time and, while at least one
 * spinner is shown, repaints them all every 16 ms. A Spinner joins the clock when shown and leaves
 * when hidden or destroyed. It paints its image turned by the clock's value times 360 degrees.
 */
#include "ui/page/lite/spin_clock.h"

#include <QPainter>

#include "ui/theme/assets.h"

namespace tavrel {

SpinClock::SpinClock(QObject* parent) : QObject(parent) {
    _elapsed.start();
    _timer.setInterval(kFrameMs);
    connect(&_timer, &QTimer::timeout, this, &SpinClock::tick);
}

qint64 SpinClock::nowMs() const { return _clock ? _clock() : _elapsed.elapsed(); }

void SpinClock::setClockForTesting(std::function<qint64()> nowMs) {
    _clock = std::move(nowMs);
    // Time then counts from the moment the test clock is handed in.
    _start = _clock ? _clock() : 0;
}

double SpinClock::value() const {
    const qint64 t = nowMs() - _start;
    // Keeps the phase in [0, period) even when t is negative. Example: t = -300 gives -300 % 1500
    // = -300, then (-300 + 1500) % 1500 = 1200, a value of 0.8.
    const qint64 inPeriod = ((t % kPeriodMs) + kPeriodMs) % kPeriodMs;
    return double(inPeriod) / kPeriodMs;
}

void SpinClock::add(Spinner* spinner) {
    _spinners.insert(spinner);
    // Under a test clock the timer never starts; tests call tick themselves.
    if (!_clock && !_timer.isActive()) _timer.start();
}

void SpinClock::remove(Spinner* spinner) {
    _spinners.erase(spinner);
    // The timer stops when the last spinner leaves.
    if (_spinners.empty()) _timer.stop();
}

void SpinClock::tick() {
    for (Spinner* s : _spinners) s->update();
}

Spinner::Spinner(SpinClock& clock, double sizeUnits, QWidget* parent)
    : QWidget(parent), _clock(&clock), _size(sizeUnits) {
    setAttribute(Qt::WA_TransparentForMouseEvents);
    _image = Assets::image(QStringLiteral("images/ic_loading_2.png"));
    _units = new UnitsBinding(this, [this] {
        setFixedSize(sizeHint());
        update();
    });
    setFixedSize(Spinner::sizeHint());
}

Spinner::~Spinner() {
    if (_clock) _clock->remove(this);
}

QSize Spinner::sizeHint() const {
    const int s = int(_units ? _units->px(_size) : _size);
    return {s, s};
}

void Spinner::showEvent(QShowEvent*) {
    if (_clock) _clock->add(this);
}

void Spinner::hideEvent(QHideEvent*) {
    if (_clock) _clock->remove(this);
}

void Spinner::paintEvent(QPaintEvent*) {
    if (_image.isNull() || !_clock) return;
    QPainter p(this);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF box(rect());
    // Translating to the centre and back turns the image about its middle.
    p.translate(box.center());
    p.rotate(angle());
    p.translate(-box.center());
    p.drawImage(box, _image);
}

}  // namespace tavrel
