/*
 * Draws a button whose background fills from the left in the brand colour up to a progress
 * fraction. The label's text changes colour at that same edge, and a tint covers the button on
 * hover or press. ProgressButton clamps progress to 0..1 and rebuilds the label's brush whenever
 * the progress, mouse state or size changes, or the label itself moves or resizes.
 * SmoothProgressButton wraps one ProgressButton and animates from the shown value to each new
 * target, showing a rounded percentage when it was given no text.
 */
#include "ui/widget/progress_button.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <cmath>

#include "ui/theme/brand_theme.h"

namespace tavrel {

namespace {
// The tint over the whole button on hover and press.
class TintLayer : public QWidget {
public:
    TintLayer(MouseStateProvider& provider, const UnitsBinding& units, QWidget* parent)
        : QWidget(parent), _provider(provider), _units(units) {
        // Mouse events pass through the tint, so the button beneath still gets hover and taps.
        setAttribute(Qt::WA_TransparentForMouseEvents);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        const MouseState s = _provider.state();
        if (s == MouseState::normal) return;
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        QPainterPath path;
        path.addRoundedRect(QRectF(rect()), _units.px(6), _units.px(6));
        // Hover gets the light tint; every other state except normal gets the stronger one.
        p.fillPath(path, QColor::fromRgba(s == MouseState::hover ? 0x1AFFFFFF : 0x33FFFFFF));
    }

private:
    MouseStateProvider& _provider;
    const UnitsBinding& _units;
};
}  // namespace

double ProgressButton::sanitize(double progress) {
    // std::clamp would return NaN unchanged, so NaN is mapped to 0 first; 1.3 gives 1 and -0.2
    // gives 0.
    if (std::isnan(progress)) return 0;
    return std::clamp(progress, 0.0, 1.0);
}

QGradientStops ProgressButton::edgeStops(double progress, QColor filled, QColor rest) {
    const double p = sanitize(progress);
    QGradientStops stops;
    stops << QGradientStop(0, filled) << QGradientStop(p, filled);
    if (p < 1) {
        // A 1% ramp joins the colours: 0.4 gives stops 0 and 0.4 filled, then 0.41 and 1 rest;
        // 0.995 puts the rest stop at 1 with no stop after it; 1 keeps only filled stops.
        stops << QGradientStop(std::min(p + 0.01, 1.0), rest);
        if (p + 0.01 < 1) stops << QGradientStop(1, rest);
    }
    return stops;
}

ProgressButton::ProgressButton(QString text, double progress, double widthUnits, double heightUnits,
                               std::optional<double> fontSizeUnits, std::function<void()> onTap,
                               QWidget* parent)
    : MouseGestureDetector(parent),
      _progress(sanitize(progress)),
      _widthUnits(widthUnits),
      _heightUnits(heightUnits),
      _fontSizeUnits(fontSizeUnits) {
    auto* box = new QWidget(this);
    box->setAttribute(Qt::WA_TransparentForMouseEvents);
    auto* row = new QHBoxLayout(box);
    row->setSpacing(0);
    _label =
        new MaybeMarqueeText(text, XFonts::t(fontSizeUnits.value_or(24), 0xFFFFFFFF), false, box);
    _label->setAlignment(Qt::AlignCenter);
    // The label's colours are split at the fill edge in the label's own coordinates, so
    // they are computed again whenever the layout moves or resizes it.
    _label->installEventFilter(this);
    row->addWidget(_label);
    setChild(box);
    _tint = new TintLayer(provider(), *unitsBinding(), this);
    // Raised above the label box so the tint covers the text too.
    _tint->raise();
    setOnTap(std::move(onTap));
    connect(&provider(), &MouseStateProvider::changed, this, [this] { restyle(); });
    applyMetrics();
}

void ProgressButton::applyMetrics() {
    // Also runs after construction, where a subclass's size is the one wanted.
    // NOLINTNEXTLINE(clang-analyzer-optin.cplusplus.VirtualCall)
    setFixedSize(sizeHint());
    const int margin = int(std::round(px(16)));
    child()->layout()->setContentsMargins(margin, 0, margin, 0);
    _label->setStyle(XFonts::t(_fontSizeUnits.value_or(24), 0xFFFFFFFF));
    restyle();
}

QSize ProgressButton::sizeHint() const {
    return QSize(int(std::round(px(_widthUnits))), int(std::round(px(_heightUnits))));
}

void ProgressButton::setProgress(double progress) {
    const double p = sanitize(progress);
    if (p == _progress) return;
    _progress = p;
    restyle();
}

void ProgressButton::resizeEvent(QResizeEvent* e) {
    MouseGestureDetector::resizeEvent(e);
    _tint->setGeometry(rect());
    restyle();
}

bool ProgressButton::eventFilter(QObject* watched, QEvent* event) {
    if (watched == _label && (event->type() == QEvent::Move || event->type() == QEvent::Resize))
        restyle();
    return MouseGestureDetector::eventFilter(watched, event);
}

void ProgressButton::restyle() {
    const MouseState s = state();
    // The label scrolls only while hovered or pressed.
    _label->setEnableMarquee(s == MouseState::hover || s == MouseState::tap);
    // The second gradient spans the button's width, in the label's coordinates.
    const QPointF origin = _label->mapTo(this, QPointF(0, 0));
    // For example, with the label at x 16 in a 148 px button, the gradient runs from -16 to 132 in
    // label coordinates, so the text's colour edge meets the background's fill edge.
    QLinearGradient g(QPointF(-origin.x(), 0), QPointF(width() - origin.x(), 0));
    g.setStops(edgeStops(_progress, QColor::fromRgba(XColors::onPrimary()),
                         QColor::fromRgba(MouseStateColorExt::getColor(s, XColors::primary()))));
    _label->setTextBrush(QBrush(g));
    _tint->update();
    update();
}

void ProgressButton::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF box(rect());
    QLinearGradient g(QPointF(0, box.height() / 2), QPointF(box.width(), box.height() / 2));
    g.setStops(edgeStops(_progress, QColor::fromRgba(XColors::primary()), Qt::white));
    QPainterPath path;
    path.addRoundedRect(box, px(6), px(6));
    p.fillPath(path, g);
}

SmoothProgressButton::SmoothProgressButton(double progress, double widthUnits, double heightUnits,
                                           std::optional<double> fontSizeUnits,
                                           std::optional<QString> text, std::function<void()> onTap,
                                           QWidget* parent)
    : QWidget(parent),
      _target(progress),
      _shown(ProgressButton::sanitize(progress)),
      _text(std::move(text)) {
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    _button = new ProgressButton(_text.value_or(percentLabel(_shown)), _shown, widthUnits,
                                 heightUnits, fontSizeUnits, std::move(onTap), this);
    layout->addWidget(_button);
    _animation.setDuration(kDurationMs);
    _animation.setEasingCurve(easing());
    _animation.setStartValue(_shown);
    _animation.setEndValue(_shown);
    connect(&_animation, &QVariantAnimation::valueChanged, this,
            [this](const QVariant& v) { showValue(v.toDouble()); });
}

QEasingCurve SmoothProgressButton::easing() {
    QEasingCurve curve(QEasingCurve::BezierSpline);
    // An ease-out curve: it starts fast and slows into the target.
    curve.addCubicBezierSegment(QPointF(0, 0), QPointF(0.58, 1), QPointF(1, 1));
    return curve;
}

QString SmoothProgressButton::percentLabel(double value) {
    if (!std::isfinite(value)) return QStringLiteral("0%");
    // For example, 0.456 becomes "46%".
    return QString::number(static_cast<long long>(std::round(value * 100))) + u'%';
}

void SmoothProgressButton::setProgress(double progress) {
    // A NaN target never equals the old one, so it always restarts the animation, which then heads
    // to 0.
    const bool same = progress == _target;  // not-a-number never equals
    if (same) return;
    _target = progress;
    _animation.stop();
    // Starting from the shown value, not the old target, lets a change during an animation go on
    // without a jump.
    _animation.setStartValue(_shown);
    _animation.setEndValue(ProgressButton::sanitize(progress));
    _animation.start();
}

void SmoothProgressButton::showValue(double value) {
    _shown = ProgressButton::sanitize(value);
    _button->setProgress(_shown);
    // The percentage replaces the text only when the button was given none.
    if (!_text) _button->setText(percentLabel(_shown));
}

}  // namespace tavrel
