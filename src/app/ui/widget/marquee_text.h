#pragma once

#include <QBrush>
#include <QElapsedTimer>
#include <QPointer>
#include <QTimer>
#include <QWidget>
#include <functional>
#include <set>
#include <utility>
#include <vector>

#include "ui/theme/font.h"
#include "ui/widget/text_source.h"
#include "ui/widget/units.h"

namespace tavrel {

class MaybeMarqueeText;

// The one clock and timer of every scrolling text. While a text scrolls it keeps one
// single-shot timer armed for the next moment a text's drawn position moves by a whole
// device pixel: through a start delay or a pause that is the pause's end, and with nothing
// scrolling no timer at all. Tests hand in their own clock and call tick().
class MarqueeTicker : public QObject {
    Q_OBJECT
public:
    static MarqueeTicker& instance();

    qint64 nowMs() const;
    void setClockForTesting(std::function<qint64()> nowMs);

    void add(MaybeMarqueeText* text);
    void remove(MaybeMarqueeText* text);
    // Arms the timer anew after a scrolling text changed its pass (text, font, size).
    void reschedule();
    // Whether a wake-up is armed.
    bool isActive() const { return _timer.isActive(); }
    // When the armed wake-up is due, on the ticker's clock; -1 when none is armed.
    qint64 nextWakeMs() const { return _wakeAt; }
    // Whether some text is moving now, neither in its start delay nor in a pause.
    bool isMoving() const;
    int scrollingCount() const { return int(_texts.size()); }
    // The repaints the ticks have asked for so far.
    quint64 repaintsRequested() const { return _repaints; }
    // One wake-up: every text whose drawn position has moved repaints, and the timer is
    // armed for the next move.
    void tick();

private:
    MarqueeTicker();
    void arm(qint64 now);
    QTimer _timer;
    QElapsedTimer _elapsed;
    std::function<qint64()> _clock;
    std::set<MaybeMarqueeText*> _texts;
    qint64 _wakeAt = -1;
    quint64 _repaints = 0;
};

// One line of text that scrolls sideways like a ticker when it does not fit and scrolling is
// wanted; otherwise it is cut with an ellipsis. Its height is at most the line's plus 2.
// Given more than one line (setMaxLines), it wraps at word boundaries instead and never
// scrolls: a text longer than its lines is cut with an ellipsis on the last one, and its
// height follows its width (heightForWidth).
class MaybeMarqueeText : public QWidget {
    Q_OBJECT
public:
    static constexpr double kSpeedPxPerSecond = 30;  // logical pixels, not units
    static constexpr int kStartDelayMs = 500;
    static constexpr int kPauseMs = 2500;
    // The room the overflow test keeps beside the text: a text scrolls unless the box is at
    // least this much wider than the text.
    static constexpr int kOverflowSlackPx = 12;
    // Wrapped lines never scroll: they keep only a pixel for rounding.
    static constexpr int kWrapSlackPx = 1;

    MaybeMarqueeText(const QString& text, TextStyle style, bool enableMarquee,
                     QWidget* parent = nullptr);
    ~MaybeMarqueeText() override;

    void setText(const QString& text) { _source->setText(text); }
    void setTextProvider(TextSource::Provider provider) {
        _source->setProvider(std::move(provider));
    }
    QString text() const { return _source->text(); }
    void setStyle(const TextStyle& style);
    const TextStyle& style() const { return _style; }
    void setEnableMarquee(bool on);
    bool enableMarquee() const { return _enableMarquee; }
    // Paints the text with this brush instead of the style's colour (in this widget's
    // coordinates); none: the style's colour.
    void setTextBrush(std::optional<QBrush> brush);
    void setAlignment(Qt::Alignment alignment);
    // At most this many lines (1: the single scrolling line).
    void setMaxLines(int lines);
    int maxLines() const { return _maxLines; }
    // The lines the text needs, wrapped at word boundaries, at most width − 1 pixel each (not
    // capped by maxLines).
    int linesFor(double width) const;
    // Where the text is painted at rest, in this widget's coordinates.
    QRectF textRect() const;

    // Whether the text needs more than one line (more than maxLines) of at most
    // maxWidth − 12 pixels.
    bool willTextOverflow(double maxWidth) const;
    static bool willTextOverflow(const QString& text, const QFont& font, double maxWidth);
    // The least whole width at which `text` does not overflow: its advance and the slack, and
    // as much more as a last glyph drawn past its advance takes (the layout counts it).
    static int fittingWidth(const QString& text, const QFont& font);
    bool isScrolling() const { return _scrolling; }
    // How far the text has moved left after `elapsedMs` of scrolling, for a pass of
    // `distancePx` (text plus gap): still for the start delay, then a pass at the speed, then
    // a pause, and again.
    static double scrollOffset(qint64 elapsedMs, double distancePx);
    // The offset as drawn: scrollOffset cut down to a whole device pixel at `dpr`.
    static double drawnOffset(qint64 elapsedMs, double distancePx, double dpr);
    // Whether the text moves at `elapsedMs` (neither in the start delay nor in a pause).
    static bool movingAt(qint64 elapsedMs, double distancePx);
    // The first elapsed time after `elapsedMs` at which drawnOffset differs from its value
    // at `elapsedMs`; -1 when it never will.
    static qint64 nextMoveMs(qint64 elapsedMs, double distancePx, double dpr);
    // The drawn offset now.
    double currentOffset() const;
    bool isMovingNow() const;
    // When the drawn offset next changes, on the ticker's clock; -1 when it never will.
    qint64 nextMoveAt(qint64 nowMs) const;
    qint64 scrollStartMs() const { return _startMs; }

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;
    bool hasHeightForWidth() const override { return _maxLines > 1; }
    int heightForWidth(int width) const override;

protected:
    void paintEvent(QPaintEvent*) override;
    void resizeEvent(QResizeEvent*) override;
    void hideEvent(QHideEvent*) override;
    void showEvent(QShowEvent*) override;

private:
    void applyMetrics();
    void decide();
    double textWidth() const;
    double lineHeight() const;
    double passDistance() const;
    // Repaints when the drawn offset moved since it was last drawn; whether it did.
    bool repaintIfMoved();
    friend class MarqueeTicker;
    // The wrapped lines shown in a box of `width` (at most maxLines, the last one cut with an
    // ellipsis when text is left), each with its advance.
    std::vector<std::pair<QString, double>> shownLines(double width) const;

    TextStyle _style;
    bool _enableMarquee;
    std::optional<QBrush> _brush;
    Qt::Alignment _alignment = Qt::AlignLeft | Qt::AlignVCenter;
    TextSource* _source;
    UnitsBinding* _units;
    QFont _font;
    // The size hint's width, for the text and font it was measured for.
    mutable QString _hintText;
    mutable QFont _hintFont;
    mutable int _hintWidth = -1;
    bool _scrolling = false;
    qint64 _startMs = 0;
    double _drawnOffset = 0;
    int _maxLines = 1;
};

}  // namespace tavrel
