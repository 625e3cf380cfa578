/*
 * Draws a label that elides or wraps its text up to a line limit. A single-line label whose text
 * overflows scrolls sideways, but only while it is on screen and the marquee is enabled. decide()
 * reruns on every text, metrics, size, show and hide change, and adds or removes the label with
 * the shared MarqueeTicker. The ticker drives one single-shot timer that wakes only when some
 * label's drawn offset next moves by a device pixel, so pauses cost no ticks. Each offset is a
 * pure function of the time since the label started scrolling, read from the ticker's clock.
 */
#include "ui/widget/marquee_text.h"

#include <QFontMetricsF>
#include <QLinearGradient>
#include <QPainter>
#include <QTextLayout>
#include <algorithm>
#include <climits>
#include <cmath>

#include "ui/widget/on_screen.h"

namespace tavrel {

MarqueeTicker& MarqueeTicker::instance() {
    static auto* ticker = new MarqueeTicker();  // never destroyed
    return *ticker;
}

MarqueeTicker::MarqueeTicker() {
    _elapsed.start();
    _timer.setSingleShot(true);
    // Single-shot because arm computes each delay afresh. The precise timer type keeps wake-ups
    // close to the computed pixel step.
    _timer.setTimerType(Qt::PreciseTimer);
    connect(&_timer, &QTimer::timeout, this, &MarqueeTicker::tick);
}

// A test clock, when set, replaces the elapsed timer for every offset computation.
qint64 MarqueeTicker::nowMs() const { return _clock ? _clock() : _elapsed.elapsed(); }

void MarqueeTicker::setClockForTesting(std::function<qint64()> nowMs) { _clock = std::move(nowMs); }

void MarqueeTicker::add(MaybeMarqueeText* text) {
    _texts.insert(text);
    reschedule();
}

void MarqueeTicker::remove(MaybeMarqueeText* text) {
    // Reschedules only when the label was actually registered.
    if (_texts.erase(text)) reschedule();
}

void MarqueeTicker::reschedule() { arm(nowMs()); }

bool MarqueeTicker::isMoving() const {
    return std::any_of(_texts.begin(), _texts.end(),
                       [](const MaybeMarqueeText* t) { return t->isMovingNow(); });
}

// Repaints only the labels whose drawn offset changed, counting them, then re-arms from the time
// after painting.
void MarqueeTicker::tick() {
    for (auto* t : _texts) {
        if (t->repaintIfMoved()) ++_repaints;
    }
    arm(nowMs());
}

// Picks the earliest time at which any label will move; −1 means none will, and the timer stops.
// The delay is clamped into QTimer's int range, and a moment already past fires at once.
void MarqueeTicker::arm(qint64 now) {
    qint64 next = -1;
    for (const auto* t : _texts) {
        const qint64 at = t->nextMoveAt(now);
        if (at >= 0 && (next < 0 || at < next)) next = at;
    }
    _wakeAt = next;
    if (next < 0) {
        _timer.stop();
        return;
    }
    _timer.start(int(std::clamp<qint64>(next - now, 0, INT_MAX)));
}

MaybeMarqueeText::MaybeMarqueeText(const QString& text, TextStyle style, bool enableMarquee,
                                   QWidget* parent)
    : QWidget(parent), _style(std::move(style)), _enableMarquee(enableMarquee) {
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    _source = new TextSource(this);
    _source->setText(text);
    connect(_source, &TextSource::textChanged, this, [this] {
        updateGeometry();
        decide();
        update();
    });
    _units = new UnitsBinding(this, [this] { applyMetrics(); });
    applyMetrics();
}

MaybeMarqueeText::~MaybeMarqueeText() { MarqueeTicker::instance().remove(this); }

void MaybeMarqueeText::applyMetrics() {
    _font = _style.font(_units->units());
    // One line's height plus 2 px, the same amount heightForWidth and sizeHint add.
    const int oneLine = int(std::ceil(lineHeight() + 2));
    // A single-line label has a fixed height; a multi-line one grows through heightForWidth.
    if (_maxLines == 1) {
        setFixedHeight(oneLine);
    } else {
        setMinimumHeight(oneLine);
        setMaximumHeight(QWIDGETSIZE_MAX);
    }
    updateGeometry();
    decide();
    update();
}

void MaybeMarqueeText::setStyle(const TextStyle& style) {
    if (style == _style) return;
    _style = style;
    applyMetrics();
}

void MaybeMarqueeText::setEnableMarquee(bool on) {
    if (on == _enableMarquee) return;
    _enableMarquee = on;
    decide();
    update();
}

void MaybeMarqueeText::setTextBrush(std::optional<QBrush> brush) {
    _brush = std::move(brush);
    update();
}

void MaybeMarqueeText::setAlignment(Qt::Alignment alignment) {
    _alignment = alignment;
    update();
}

void MaybeMarqueeText::setMaxLines(int lines) {
    lines = std::max(1, lines);
    if (lines == _maxLines) return;
    _maxLines = lines;
    QSizePolicy policy(QSizePolicy::Preferred,
                       lines == 1 ? QSizePolicy::Fixed : QSizePolicy::Preferred);
    // Height-for-width is asked only for wrapped labels, so layouts give them height by width.
    policy.setHeightForWidth(lines > 1);
    setSizePolicy(policy);
    applyMetrics();
}

namespace {

// The text laid out left to right in lines of at most `limit` pixels, broken by `wrap`, until
// `stopAfter` lines are made: each line's start, length and natural width.
struct LaidLine {
    int start, length;
    double width;
};
// stopAfter lets the overflow test stop at a second line instead of laying out the whole text; a
// negative limit is treated as 0.
std::vector<LaidLine> laidLines(const QString& text, const QFont& font, double limit,
                                QTextOption::WrapMode wrap, int stopAfter = INT_MAX) {
    std::vector<LaidLine> out;
    QTextLayout layout(text, font);
    QTextOption option(Qt::AlignLeft);
    option.setTextDirection(Qt::LeftToRight);
    option.setWrapMode(wrap);
    layout.setTextOption(option);
    layout.beginLayout();
    for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
        line.setLineWidth(std::max(0.0, limit));
        out.push_back({line.textStart(), line.textLength(), line.naturalTextWidth()});
        if (int(out.size()) >= stopAfter) break;
    }
    layout.endLayout();
    return out;
}

// Broken at word boundaries (anywhere inside a word longer than a line).
std::vector<LaidLine> wrappedLines(const QString& text, const QFont& font, double limit) {
    return laidLines(text, font, limit, QTextOption::WrapAtWordBoundaryOrAnywhere);
}

}  // namespace

int MaybeMarqueeText::linesFor(double width) const {
    const QString text = _source->text();
    // An empty text still counts as one line, so the height never collapses.
    if (text.isEmpty()) return 1;
    return std::max(1, int(wrappedLines(text, _font, width - kWrapSlackPx).size()));
}

std::vector<std::pair<QString, double>> MaybeMarqueeText::shownLines(double width) const {
    const QString text = _source->text();
    const QFontMetricsF fm(_font);
    std::vector<std::pair<QString, double>> out;
    if (_maxLines == 1) {
        const QString shown = fm.elidedText(text, Qt::ElideRight, width);
        out.emplace_back(shown, fm.horizontalAdvance(shown));
        return out;
    }
    const auto lines = wrappedLines(text, _font, width - kWrapSlackPx);
    for (std::size_t i = 0; i < lines.size() && int(i) < _maxLines; ++i) {
        const bool last = int(i) == _maxLines - 1 && i + 1 < lines.size();
        QString line =
            last ? fm.elidedText(text.mid(lines[i].start).simplified(), Qt::ElideRight, width)
                 : text.mid(lines[i].start, lines[i].length).trimmed();
        const double w = fm.horizontalAdvance(line);
        out.emplace_back(std::move(line), w);
    }
    return out;
}

int MaybeMarqueeText::heightForWidth(int width) const {
    // Clamped to [1, max lines]; the + 2 matches applyMetrics.
    const int lines = std::clamp(linesFor(width), 1, _maxLines);
    return int(std::ceil(lines * lineHeight() + 2));
}

QRectF MaybeMarqueeText::textRect() const {
    const QRectF box(rect());
    const double lh = lineHeight();
    const auto lines = shownLines(box.width());
    // The block of lines is centred vertically; the result is the union of each line's box.
    double top = (box.height() - lines.size() * lh) / 2;
    QRectF out;
    for (const auto& [line, w] : lines) {
        double x = 0;
        if (_alignment & Qt::AlignHCenter) x = (box.width() - w) / 2;
        if (_alignment & Qt::AlignRight) x = box.width() - w;
        // A line wider than the box starts at the left edge whatever the alignment.
        const QRectF r(std::max(0.0, x), top, w, lh);
        out = out.isNull() ? r : out.united(r);
        top += lh;
    }
    return out;
}

double MaybeMarqueeText::textWidth() const {
    return QFontMetricsF(_font).horizontalAdvance(_source->text());
}

double MaybeMarqueeText::lineHeight() const { return QFontMetricsF(_font).height(); }

bool MaybeMarqueeText::willTextOverflow(const QString& text, const QFont& font, double maxWidth) {
    // An unbounded width never overflows.
    if (!std::isfinite(maxWidth)) return false;
    // A throw-away single-line layout, at most maxWidth − kOverflowSlackPx wide.
    const double limit = std::max(0.0, maxWidth - kOverflowSlackPx);
    // Breaking anywhere and stopping at 2 lines means any second line proves the text does not
    // fit.
    const auto lines = laidLines(text, font, limit, QTextOption::WrapAnywhere, 2);
    if (lines.size() > 1) return true;
    // A text that fits exactly fills one line; the layout may still round a fraction up.
    return lines.size() == 1 && lines[0].width > limit + 1e-6;
}

int MaybeMarqueeText::fittingWidth(const QString& text, const QFont& font) {
    const double advance = QFontMetricsF(font).horizontalAdvance(text);
    // Starts at the advance plus the slack, rounded up, and then grows by one pixel until the
    // overflow test passes. Empty text just returns the rounded slack.
    int w = int(std::ceil(advance + kOverflowSlackPx));
    if (text.isEmpty()) return w;
    // The overhang is under a pixel or two at any size the app draws; the bound only keeps a
    // font with odd metrics from looping long.
    for (const int most = w + int(std::ceil(QFontMetricsF(font).height())) + 2;
         w < most && willTextOverflow(text, font, w);)
        ++w;
    return w;
}

bool MaybeMarqueeText::willTextOverflow(double maxWidth) const {
    if (_maxLines > 1)
        return std::isfinite(maxWidth) && linesFor(maxWidth - kOverflowSlackPx) > _maxLines;
    return willTextOverflow(_source->text(), _font, maxWidth);
}

// After kStartDelayMs, each cycle is a pass of distance ÷ speed followed by kPauseMs at 0. With,
// say, 50 px/s, 100 px and a 1000 ms pause, the pass takes 2000 ms and the cycle 3000 ms. 500 ms
// in, the offset is 25 px; 2500 ms in, it is back at 0. The snap back is invisible, because the
// second copy then sits where the first began.
double MaybeMarqueeText::scrollOffset(qint64 elapsedMs, double distancePx) {
    if (elapsedMs <= kStartDelayMs || distancePx <= 0) return 0;
    const double passMs = distancePx / kSpeedPxPerSecond * 1000.0;
    const double cycle = passMs + kPauseMs;
    const double within = std::fmod(double(elapsedMs - kStartDelayMs), cycle);
    if (within >= passMs) return 0;
    return within / 1000.0 * kSpeedPxPerSecond;
}

double MaybeMarqueeText::drawnOffset(qint64 elapsedMs, double distancePx, double dpr) {
    const double offset = scrollOffset(elapsedMs, distancePx);
    if (dpr <= 0) return offset;
    // Floors to whole device pixels so a repaint happens only when the picture moves; the 1e-9
    // keeps a value just under a whole pixel from dropping one. At dpr 2, 12.74 becomes 12.5.
    return std::floor(offset * dpr + 1e-9) / dpr;
}

bool MaybeMarqueeText::movingAt(qint64 elapsedMs, double distancePx) {
    // Uses the same phase test as scrollOffset.
    if (elapsedMs <= kStartDelayMs || distancePx <= 0) return false;
    const double passMs = distancePx / kSpeedPxPerSecond * 1000.0;
    return std::fmod(double(elapsedMs - kStartDelayMs), passMs + kPauseMs) < passMs;
}

// Returns the elapsed time at which the drawn offset next changes, or −1. Each step is one device
// pixel: at 50 px/s and dpr 2, that is 10 ms.
qint64 MaybeMarqueeText::nextMoveMs(qint64 elapsedMs, double distancePx, double dpr) {
    if (distancePx <= 0 || dpr <= 0) return -1;
    const double stepMs = 1000.0 / (kSpeedPxPerSecond * dpr);  // one device pixel
    const double passMs = distancePx / kSpeedPxPerSecond * 1000.0;
    const double cycle = passMs + kPauseMs;
    double at;
    if (elapsedMs <= kStartDelayMs) {
        // During the start delay, the first move comes one step after the delay ends.
        at = kStartDelayMs + stepMs;
    } else {
        const double x = double(elapsedMs - kStartDelayMs);
        const double passStart = std::floor(x / cycle) * cycle;
        const double within = x - passStart;
        if (within < passMs) {
            // The next whole pixel, or the pass's end, where the text stands back at 0.
            const double next = (std::floor(within / stepMs + 1e-9) + 1) * stepMs;
            // Capped at the pass's end, where the offset jumps back to 0.
            at = kStartDelayMs + passStart + std::min(next, passMs);
        } else {
            at = kStartDelayMs + passStart + cycle + stepMs;  // the pause's end, one pixel on
        }
    }
    // Always at least 1 ms after now, so the ticker cannot spin on the same instant.
    qint64 t = std::max(elapsedMs + 1, qint64(std::ceil(at - 1e-9)));
    // Rounding may land short of the pixel: at most one pixel's time more.
    const double from = drawnOffset(elapsedMs, distancePx, dpr);
    // Steps forward millisecond by millisecond until the drawn offset really differs, with the
    // tries bounded by one step's length plus 2.
    for (int i = 0, n = int(stepMs) + 2; i < n && drawnOffset(t, distancePx, dpr) == from; ++i) ++t;
    return t;
}

// The gap between the text and its repeat is twice the style's size, in units.
double MaybeMarqueeText::passDistance() const { return textWidth() + 2 * _units->px(_style.size); }

double MaybeMarqueeText::currentOffset() const {
    if (!_scrolling) return 0;
    return drawnOffset(MarqueeTicker::instance().nowMs() - _startMs, passDistance(),
                       devicePixelRatioF());
}

bool MaybeMarqueeText::isMovingNow() const {
    return _scrolling && movingAt(MarqueeTicker::instance().nowMs() - _startMs, passDistance());
}

qint64 MaybeMarqueeText::nextMoveAt(qint64 nowMs) const {
    if (!_scrolling) return -1;
    const qint64 next = nextMoveMs(nowMs - _startMs, passDistance(), devicePixelRatioF());
    // Translates the label's elapsed time back to ticker time.
    return next < 0 ? -1 : _startMs + next;
}

bool MaybeMarqueeText::repaintIfMoved() {
    const double offset = currentOffset();
    // An exact comparison works because drawnOffset quantises to device pixels.
    if (offset == _drawnOffset) return false;
    _drawnOffset = offset;
    update();
    return true;
}

void MaybeMarqueeText::decide() {
    // Wrapped lines never scroll, nor does a text off screen (hidden, or in a minimised
    // window).
    const bool scroll =
        _maxLines == 1 && _enableMarquee && isOnScreen(this) && willTextOverflow(width());
    // Scrolling already: the width or the text may have changed the pass length, so the wake-up
    // time is recomputed.
    if (scroll == _scrolling) {
        // The pass may have changed its length.
        if (scroll) MarqueeTicker::instance().reschedule();
        return;
    }
    _scrolling = scroll;
    if (scroll) {
        // Starting restarts the clock, so each return to scrolling, after a hide for example,
        // begins with the start delay again.
        _startMs = MarqueeTicker::instance().nowMs();
        _drawnOffset = 0;
        MarqueeTicker::instance().add(this);
    } else {
        MarqueeTicker::instance().remove(this);
    }
}

QSize MaybeMarqueeText::sizeHint() const {
    // Measured as the overflow test measures: a label given its size hint never scrolls.
    const QString text = _source->text();
    // Cached because fittingWidth lays the text out repeatedly; it is recomputed only when the
    // text or font changes.
    if (_hintWidth < 0 || text != _hintText || _font != _hintFont) {
        _hintText = text;
        _hintFont = _font;
        _hintWidth = fittingWidth(text, _font);
    }
    return QSize(_hintWidth, int(std::ceil(lineHeight() + 2)));
}

// A minimum width of 0 lets layouts squeeze the label, which then elides or scrolls.
QSize MaybeMarqueeText::minimumSizeHint() const { return QSize(0, sizeHint().height()); }

// A new width can start or stop scrolling.
void MaybeMarqueeText::resizeEvent(QResizeEvent* e) {
    QWidget::resizeEvent(e);
    decide();
}

// Hiding stops scrolling through isOnScreen.
void MaybeMarqueeText::hideEvent(QHideEvent* e) {
    QWidget::hideEvent(e);
    decide();
}

void MaybeMarqueeText::showEvent(QShowEvent* e) {
    QWidget::showEvent(e);
    decide();
}

void MaybeMarqueeText::paintEvent(QPaintEvent*) {
    const QString text = _source->text();
    if (text.isEmpty()) return;
    const QRectF box(rect());
    const QFontMetricsF fm(_font);
    // Centres one line vertically.
    const double baseline = (box.height() - fm.height()) / 2 + fm.ascent();
    const QBrush brush = _brush ? *_brush : QBrush(_style.qcolor());

    if (!_scrolling) {
        QPainter p(this);
        p.setFont(_font);
        p.setPen(QPen(brush, 1));
        const auto lines = shownLines(box.width());
        // With several lines, the first baseline moves up by half the extra lines: with 3 lines,
        // one line height up.
        double y = baseline - (double(lines.size()) - 1) * fm.height() / 2;
        for (const auto& [line, w] : lines) {
            double x = 0;
            if (_alignment & Qt::AlignHCenter) x = (box.width() - w) / 2;
            if (_alignment & Qt::AlignRight) x = box.width() - w;
            p.drawText(QPointF(std::max(0.0, x), y), line);
            y += fm.height();
        }
        return;
    }

    // The ticker: the text and its repetition, the edges faded over 10 % of the width.
    const qreal dpr = devicePixelRatioF();
    // Drawn off-screen at device resolution, and at least 1×1 so an empty widget still gets a
    // valid image.
    QImage layer((size() * dpr).expandedTo(QSize(1, 1)), QImage::Format_ARGB32_Premultiplied);
    layer.setDevicePixelRatio(dpr);
    layer.fill(Qt::transparent);
    {
        QPainter p(&layer);
        p.setRenderHint(QPainter::TextAntialiasing);
        p.setFont(_font);
        const double offset = currentOffset();
        // Recorded so repaintIfMoved compares against what was actually painted.
        _drawnOffset = offset;
        const double distance = passDistance();
        p.setPen(QPen(brush, 1));
        p.drawText(QPointF(-offset, baseline), text);
        // The repeat, one pass distance on, fills the space the first copy leaves.
        p.drawText(QPointF(-offset + distance, baseline), text);
        QLinearGradient fade(box.topLeft(), box.topRight());
        fade.setColorAt(0, Qt::transparent);
        fade.setColorAt(0.1, Qt::black);
        fade.setColorAt(0.9, Qt::black);
        fade.setColorAt(1, Qt::transparent);
        // DestinationIn multiplies the layer's alpha by the gradient, fading only the text; the
        // widget's own background is untouched because this happens in the layer.
        p.setCompositionMode(QPainter::CompositionMode_DestinationIn);
        p.fillRect(box, fade);
    }
    QPainter p(this);
    p.drawImage(QPointF(), layer);
}

}  // namespace tavrel
