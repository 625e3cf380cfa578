/*
 * Stock icon buttons, position text and a volume button for the video controls bar, each painted
 * with QPainter at sizes and colors from the mobile or desktop theme chosen by its
 * VideoControlsBar. Each widget finds its player through playerOf(parent) when it is constructed.
 * Without a player, click handlers and subscriptions are not connected, and skip buttons report
 * themselves hidden. Player state arrives through listen() subscriptions kept in _subscriptions,
 * which request a new size or a repaint. Icons are drawn on a 24 × 24 Grid scaled into a box
 * centred in the widget.
 */
#include "ui/widget/video/stock_video_controls.h"

#include <QPainter>
#include <QPainterPath>
#include <algorithm>
#include <cmath>

#include "kestrune/duration_label.h"
#include "kestrune/fullscreen.h"
#include "kestrune/video.h"
#include "manager/media/player.h"
#include "ui/widget/units.h"
#include "ui/widget/video/custom_track_shape.h"
#include "ui/widget/video/desktop_video_controls.h"
#include "ui/widget/video/stock_video_controls_theme.h"

namespace tavrel::kestrune {

namespace {

constexpr int kPlayPauseMs = 200;
constexpr int kFadeMs = 150;

// Seconds become whole milliseconds, rounded to nearest, e.g. 2.5 s → 2500 ms; NaN or infinite
// input gives 0 instead of an undefined conversion.
std::chrono::milliseconds millis(double seconds) {
    return std::chrono::milliseconds(std::llround(std::isfinite(seconds) ? seconds * 1000 : 0));
}

// A point of a 24 × 24 icon grid inside `box`.
struct Grid {
    QRectF box;
    // Grid coordinates map linearly into the box: with a box 48 wide at left 10, x = 12 gives 10 +
    // 12 × 48 / 24 = 34.
    QPointF operator()(double x, double y) const {
        return {box.left() + x * box.width() / 24, box.top() + y * box.height() / 24};
    }
    // Only the width is used, so stroke widths assume a square box; the callers centre a square
    // box.
    double unit() const { return box.width() / 24; }
};

// Fills the speaker body, then strokes marks two grid units wide with round caps: a cross for
// volumeOff, one arc otherwise, and a second, larger arc for volumeUp. The pen and brush stay set
// on p afterwards.
void paintSpeaker(QPainter& p, const Grid& g, MaterialDesktopVolumeButton::Icon icon,
                  const QColor& color) {
    QPainterPath speaker;
    speaker.moveTo(g(3, 9));
    speaker.lineTo(g(7, 9));
    speaker.lineTo(g(12, 4));
    speaker.lineTo(g(12, 20));
    speaker.lineTo(g(7, 15));
    speaker.lineTo(g(3, 15));
    speaker.closeSubpath();
    p.fillPath(speaker, color);
    QPen pen(color, 2 * g.unit());
    pen.setCapStyle(Qt::RoundCap);
    p.setPen(pen);
    p.setBrush(Qt::NoBrush);
    using Icon = MaterialDesktopVolumeButton::Icon;
    if (icon == Icon::volumeOff) {
        p.drawLine(g(15, 9), g(21, 15));
        p.drawLine(g(21, 9), g(15, 15));
        return;
    }
    // Qt angles are in 1/16 degree, so each arc runs from −60° through 120°, the side facing right
    // of its rectangle.
    p.drawArc(QRectF(g(11, 7), g(17, 17)), -60 * 16, 120 * 16);
    if (icon == Icon::volumeUp) p.drawArc(QRectF(g(9, 3), g(21, 21)), -60 * 16, 120 * 16);
}

}  // namespace

// Follows widget → video state → controller → player and returns null at the first missing link.
IPlayer* playerOf(const QWidget* widget) {
    VideoState* state = Video::stateOf(widget);
    VideoController* controller = state ? state->controller() : nullptr;
    return controller ? controller->player() : nullptr;
}

// ---- icon buttons ----

StockIconButton::StockIconButton(VideoControlsBar bar, QWidget* parent)
    : QAbstractButton(parent), _bar(bar), _player(playerOf(parent)) {
    setFocusPolicy(Qt::NoFocus);
}

IPlayer* StockIconButton::player() const { return _player.data(); }

// The theme lookups are called with a non-const widget pointer, so the const method casts its
// constness away.
double StockIconButton::iconSize() const {
    auto* self = const_cast<StockIconButton*>(this);
    return _bar == VideoControlsBar::mobile ? mobileThemeOf(self).buttonSize
                                            : desktopThemeOf(self).buttonSize;
}

QColor StockIconButton::color() const {
    auto* self = const_cast<StockIconButton*>(this);
    return _bar == VideoControlsBar::mobile ? mobileThemeOf(self).buttonColor
                                            : desktopThemeOf(self).buttonColor;
}

QSize StockIconButton::sizeHint() const {
    // A hidden button asks for no space at all, and paintEvent draws nothing for it either.
    if (hidden()) return QSize(0, 0);
    // The themed size in design units is rounded up to whole pixels, e.g. 24 units at 1.5 px per
    // unit gives 36.
    const int s = int(std::ceil(Units::of(this).px(iconSize())));
    return QSize(s, s);
}

void StockIconButton::paintEvent(QPaintEvent*) {
    if (hidden()) return;
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // The icon box stays square and shrinks to the widget's smaller side when the layout gives
    // less than the themed size.
    const double s = std::min({double(width()), double(height()), Units::of(this).px(iconSize())});
    QRectF box(0, 0, s, s);
    box.moveCenter(QRectF(rect()).center());
    paintIcon(p, box, color());
}

StockSkipButton::StockSkipButton(VideoControlsBar bar, bool next, QWidget* parent)
    : StockIconButton(bar, parent), _next(next) {
    setObjectName(next ? QStringLiteral("SkipNextButton") : QStringLiteral("SkipPreviousButton"));
    IPlayer* p = player();
    if (!p) return;
    // The player is looked up again at click time, so a click after the player is gone does
    // nothing.
    connect(this, &QAbstractButton::clicked, this, [this] {
        if (IPlayer* now = player()) _next ? now->next() : now->previous();
    });
    // Playlist changes can switch hidden() on or off, so the layout is asked for a new size as
    // well as a repaint.
    _subscriptions.push_back(p->state().playlist.listen([this](const auto&) {
        updateGeometry();
        update();
    }));
}

bool StockSkipButton::hidden() const {
    IPlayer* p = player();
    // Hidden with no player, or with a playlist of zero or one item, where skipping has nowhere to
    // go.
    return !p || p->state().playlist.value().items.size() <= 1;
}

void StockSkipButton::paintIcon(QPainter& p, const QRectF& box, const QColor& color) {
    // The skip icon: a triangle towards a bar.
    const Grid g{box};
    QPainterPath path;
    if (_next) {
        path.moveTo(g(6, 6));
        path.lineTo(g(14.5, 12));
        path.lineTo(g(6, 18));
        path.closeSubpath();
        path.addRect(QRectF(g(16, 6), g(18, 18)));
    } else {
        path.addRect(QRectF(g(6, 6), g(8, 18)));
        path.moveTo(g(9.5, 12));
        path.lineTo(g(18, 6));
        path.lineTo(g(18, 18));
        path.closeSubpath();
    }
    p.fillPath(path, color);
}

StockPlayOrPauseButton::StockPlayOrPauseButton(VideoControlsBar bar, double size, QWidget* parent)
    : StockIconButton(bar, parent), _size(size) {
    setObjectName(QStringLiteral("PlayOrPauseButton"));
    IPlayer* p = player();
    // _t starts at the end state matching the current playing flag, so the first paint shows the
    // right icon without animating.
    _t = p && p->state().playing.value() ? 1.0 : 0.0;
    _animation.setDuration(kPlayPauseMs);
    _animation.setStartValue(0.0);
    _animation.setEndValue(1.0);
    connect(&_animation, &QVariantAnimation::valueChanged, this, [this](const QVariant& v) {
        _t = v.toDouble();
        update();
    });
    // The animation is set up before this return, so a button without a player still paints the
    // play icon.
    if (!p) return;
    connect(this, &QAbstractButton::clicked, this, [this] {
        if (IPlayer* now = player()) now->playOrPause();
    });
    _subscriptions.push_back(p->state().playing.listen([this](bool playing) {
        // Forward to the pause icon while playing, back to play otherwise, from where it is.
        _animation.stop();
        _animation.setDirection(playing ? QAbstractAnimation::Forward
                                        : QAbstractAnimation::Backward);
        // The animation's time is set from the shape now shown, e.g. _t = 0.5 gives 100 ms of the
        // 200.
        _animation.setCurrentTime(int(std::lround(_t * kPlayPauseMs)));
        _animation.start();
    }));
}

double StockPlayOrPauseButton::iconSize() const {
    if (bar() == VideoControlsBar::mobile) return _size;
    return desktopThemeOf(const_cast<StockPlayOrPauseButton*>(this)).playAndPauseSize;
}

void StockPlayOrPauseButton::paintIcon(QPainter& p, const QRectF& box, const QColor& color) {
    // Play (0) turns into pause (1): each half of the triangle becomes one bar.
    const Grid g{box};
    // Linear mix between the play shape (t = 0) and the pause shape (t = 1); at t = 0.5, mix(8, 6)
    // is 7.
    const auto mix = [t = _t](double a, double b) { return a + (b - a) * t; };
    QPainterPath path;
    // Left half of the triangle (x 8 to 13.5) turning into the bar at x 6 to 10, full height 5 to
    // 19.
    path.moveTo(g(mix(8, 6), 5));
    path.lineTo(g(mix(13.5, 10), mix(8.5, 5)));
    path.lineTo(g(mix(13.5, 10), mix(15.5, 19)));
    path.lineTo(g(mix(8, 6), 19));
    path.closeSubpath();
    // Right half, tip at (19, 12), turning into the bar at x 14 to 18.
    path.moveTo(g(mix(13.5, 14), mix(8.5, 5)));
    path.lineTo(g(mix(19, 18), mix(12, 5)));
    path.lineTo(g(mix(19, 18), mix(12, 19)));
    path.lineTo(g(mix(13.5, 14), mix(15.5, 19)));
    path.closeSubpath();
    p.fillPath(path, color);
}

StockFullscreenButton::StockFullscreenButton(VideoControlsBar bar, QWidget* parent)
    : StockIconButton(bar, parent) {
    setObjectName(QStringLiteral("FullscreenButton"));
    connect(this, &QAbstractButton::clicked, this, [this] { toggleFullscreen(this); });
}

void StockFullscreenButton::paintIcon(QPainter& p, const QRectF& box, const QColor& color) {
    // Four corners pointing out (enter) or in (exit).
    const Grid g{box};
    QPen pen(color, 2 * g.unit());
    pen.setJoinStyle(Qt::MiterJoin);
    p.setPen(pen);
    // The enter or exit shape is chosen again on each paint from the current fullscreen state.
    const bool exit = isFullscreen(this);
    // a places the corner and b the ends of its two arms: entering puts the corner at 5 with arms
    // in to 9; exiting puts it at 9 with arms out to 5.
    const double a = exit ? 9 : 5, b = exit ? 5 : 9;
    const std::pair<int, int> corners[] = {{0, 0}, {1, 0}, {0, 1}, {1, 1}};
    for (const auto& [cx, cy] : corners) {
        // The analyser loses the corner's names captured by the lambda.
        // NOLINTNEXTLINE(clang-analyzer-core.NullDereference)
        const auto pt = [&](double x, double y) { return g(cx ? 24 - x : x, cy ? 24 - y : y); };
        const QPointF corner = pt(a, a);
        p.drawPolyline(QVector<QPointF>{pt(a, b), corner, pt(b, a)});
    }
}

// ---- position text ----

StockPositionIndicator::StockPositionIndicator(VideoControlsBar bar, QWidget* parent)
    : QWidget(parent), _bar(bar) {
    // Presses pass through the text to whatever lies beneath it.
    setAttribute(Qt::WA_TransparentForMouseEvents);
    IPlayer* p = playerOf(parent);
    if (!p) return;
    _position = p->state().position.value();
    _duration = p->state().duration.value();
    // The subscriptions end with the widget, so nothing is stored once it is gone.
    _subscriptions.push_back(p->state().position.listen([this](double s) {
        _position = s;
        update();
    }));
    _subscriptions.push_back(p->state().duration.listen([this](double s) {
        _duration = s;
        // A new duration can change the text's width, so the size hint is requested again as well.
        updateGeometry();
        update();
    }));
}

QString StockPositionIndicator::text() const {
    // Both labels take the duration as their second argument, so position and total are formatted
    // against the same duration.
    const auto d = millis(_duration);
    return DurationExtension::label(millis(_position), d) + QStringLiteral(" / ") +
           DurationExtension::label(d, d);
}

QFont StockPositionIndicator::textFont() const {
    auto* self = const_cast<StockPositionIndicator*>(this);
    const VideoControlsTextStyle style = _bar == VideoControlsBar::mobile
                                             ? mobileThemeOf(self).positionText
                                             : desktopThemeOf(self).positionText;
    QFont f = font();
    const auto& units = Units::of(this);
    // The themed text size goes from design units to pixels, then to the point size the font
    // needs.
    f.setPointSizeF(units.pointSizeForPx(units.px(style.size)));
    return f;
}

QSize StockPositionIndicator::sizeHint() const {
    const QFontMetricsF m(textFont());
    return QSize(int(std::ceil(m.horizontalAdvance(text()))), int(std::ceil(m.height())));
}

void StockPositionIndicator::paintEvent(QPaintEvent*) {
    auto* self = const_cast<StockPositionIndicator*>(this);
    const QColor color = _bar == VideoControlsBar::mobile ? mobileThemeOf(self).positionText.color
                                                          : desktopThemeOf(self).positionText.color;
    QPainter p(this);
    p.setFont(textFont());
    p.setPen(color);
    p.drawText(QRectF(rect()), Qt::AlignLeft | Qt::AlignVCenter, text());
}

// ---- volume ----

MaterialDesktopVolumeButton::MaterialDesktopVolumeButton(QWidget* parent)
    : MaterialDesktopVolumeButton(new PlayerControlsAdapter(playerOf(parent)), parent) {}

// The base widget runs on the adapter; the adapter is then parented to this widget so it is
// deleted with it.
MaterialDesktopVolumeButton::MaterialDesktopVolumeButton(ControlsPlayer* adapter, QWidget* parent)
    : tavrel::MaterialDesktopVolumeButton(adapter, parent) {
    adapter->setParent(this);
    setObjectName(QStringLiteral("StockDesktopVolumeButton"));
    unsetCursor();  // the stock bars keep the system pointer
    // Both icons start as the one for the current volume, so nothing is cross-faded at first.
    _shownIcon = _previousIcon = iconFor(volume());
    _iconAnimation.setDuration(kFadeMs);
    _iconAnimation.setStartValue(0.0);
    _iconAnimation.setEndValue(1.0);
    connect(&_iconAnimation, &QVariantAnimation::valueChanged, this, [this](const QVariant& v) {
        _iconFade = v.toDouble();
        update();
    });
    _sliderAnimation.setDuration(kFadeMs);
    connect(&_sliderAnimation, &QVariantAnimation::valueChanged, this, [this](const QVariant& v) {
        _sliderOpacity = v.toDouble();
        update();
    });
    // The fade restarts only when the volume moves into another icon band; the old icon is kept so
    // it can fade out.
    connect(adapter, &ControlsPlayer::volumeChanged, this, [this](double v) {
        if (iconFor(v) == _shownIcon) return;
        _previousIcon = _shownIcon;
        _shownIcon = iconFor(v);
        _iconFade = 0;
        _iconAnimation.stop();
        _iconAnimation.start();
    });
}

// The fade starts from the current opacity, so leaving halfway at 0.6 fades 0.6 → 0 instead of
// jumping to 1 first.
void MaterialDesktopVolumeButton::fadeSlider(bool in) {
    _sliderAnimation.stop();
    _sliderAnimation.setStartValue(_sliderOpacity);
    _sliderAnimation.setEndValue(in ? 1.0 : 0.0);
    _sliderAnimation.start();
}

void MaterialDesktopVolumeButton::enterEvent(QEnterEvent* event) {
    tavrel::MaterialDesktopVolumeButton::enterEvent(event);
    fadeSlider(true);
}

void MaterialDesktopVolumeButton::leaveEvent(QEvent* event) {
    tavrel::MaterialDesktopVolumeButton::leaveEvent(event);
    fadeSlider(false);
}

void MaterialDesktopVolumeButton::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const Grid g{iconRect()};
    // Cross-fade: the old icon at 1 − fade and the new one at fade; the old one is skipped once
    // the fade is done.
    if (_iconFade < 1) {
        p.setOpacity(1 - _iconFade);
        paintSpeaker(p, g, _previousIcon, Qt::white);
    }
    p.setOpacity(_iconFade);
    paintSpeaker(p, g, _shownIcon, Qt::white);
    // The slider is skipped entirely while fully faded out.
    if (_sliderOpacity <= 0) return;
    p.setOpacity(_sliderOpacity);
    const QRectF track = sliderTrack();
    // NaN counts as 0 and the rest is clamped to 0–100; with a track at left 10, width 80 and
    // volume 25, the split falls at 30.
    const double v = std::isnan(volume()) ? 0 : std::clamp(volume(), 0.0, 100.0);
    const double split = track.left() + track.width() * v / 100.0;
    p.fillRect(QRectF(track.topLeft(), QPointF(split, track.bottom())), Qt::white);
    // The part of the track past the volume is white at 24 % alpha.
    p.fillRect(QRectF(QPointF(split, track.top()), track.bottomRight()),
               QColor(255, 255, 255, qRound(0.24 * 255)));
    p.setPen(Qt::NoPen);
    p.setBrush(Qt::white);
    // The thumb is a circle of radius 6 units centred on the split.
    p.drawEllipse(QPointF(split, track.center().y()), Units::of(this).px(6), Units::of(this).px(6));
}

}  // namespace tavrel::kestrune
