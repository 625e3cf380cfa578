/*
 * Provides the bottom bar's seek bar, volume button and position text on top of a ControlsPlayer.
 * Each widget reads the player's position, duration, buffer or volume once at construction. After
 * that it keeps its own copy current from the player's change signals and repaints. The seek bar
 * and volume button grow on hover through animated sizes: the target drives hit testing and the
 * current value drives painting. Seeks are sent on mouse release; volume changes start as
 * coroutines that are not awaited, so the shown volume moves only when the player reports it.
 */
#include "ui/widget/video/position_controls.h"

#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QWheelEvent>
#include <algorithm>
#include <cmath>

#include "kestrune/duration_label.h"
#include "ui/widget/units.h"
#include "ui/widget/video/custom_track_shape.h"
#include "utils/async/async.h"

namespace tavrel {

namespace {
constexpr QRgb kCyan = 0xFF00FFFF;
const QColor kTrackWhite(255, 255, 255, qRound(0.24 * 255));
using std::chrono::duration_cast;
using std::chrono::milliseconds;
}  // namespace

namespace seek_math {

// Gives the played share of the item, from 0 to 1, compared in whole milliseconds. A zero
// position, a zero duration or a duration under 1 ms gives 0. For example, 30 s of 120 s gives
// 0.25, and a position past the end is clamped to 1.
double fraction(Micros position, Micros duration) {
    if (position == Micros(0) || duration == Micros(0)) return 0.0;
    const auto p = duration_cast<milliseconds>(position).count();
    const auto d = duration_cast<milliseconds>(duration).count();
    if (d == 0) return 0.0;
    return std::clamp(double(p) / double(d), 0.0, 1.0);
}

// The negated comparison also catches a not-a-number width, which gives 0 just as a zero or
// negative width does. For example, x 150 over width 600 gives 0.25, and x -10 gives 0.
double slider(double x, double width) {
    if (!(width > 0)) return 0.0;
    return std::clamp(x / width, 0.0, 1.0);
}

// Rounds to the nearest microsecond: a 120 s duration at slider 0.25 gives 30 000 000 µs.
Micros seekTarget(Micros duration, double slider) {
    return Micros(std::llround(double(duration.count()) * slider));
}

}  // namespace seek_math

// ---- seek bar ----

MaterialDesktopSeekBar::MaterialDesktopSeekBar(ControlsPlayer* player,
                                               std::function<void()> onSeekStart,
                                               std::function<void()> onSeekEnd, QWidget* parent)
    : QWidget(parent),
      _player(player),
      _onSeekStart(std::move(onSeekStart)),
      _onSeekEnd(std::move(onSeekEnd)),
      _trackHeight(this, kResizeMs, 3.2, [this] { update(); }),
      _thumbSize(this, kResizeMs, 0, [this] { update(); }) {
    setCursor(Qt::BlankCursor);
    setMouseTracking(true);
    setAttribute(Qt::WA_Hover);
    // Without a player no signal is connected, so the bar never changes on its own.
    if (!player) return;
    _position = player->position();
    _duration = player->duration();
    _buffer = player->buffer();
    connect(player, &ControlsPlayer::playingChanged, this, [this] { update(); });
    // On completion the bar drops back to empty.
    connect(player, &ControlsPlayer::completed, this, [this] {
        _position = Micros(0);
        update();
    });
    connect(player, &ControlsPlayer::positionChanged, this, [this](Micros p) {
        if (_click) return;  // the bar follows the pointer until release
        _position = p;
        update();
    });
    connect(player, &ControlsPlayer::durationChanged, this, [this](Micros d) {
        _duration = d;
        update();
    });
    connect(player, &ControlsPlayer::bufferChanged, this, [this](Micros b) {
        _buffer = b;
        update();
    });
}

double MaterialDesktopSeekBar::px(double units) const { return Units::of(this).px(units); }

QSize MaterialDesktopSeekBar::sizeHint() const {
    return QSize(int(std::ceil(px(200))), int(std::ceil(px(36))));
}

// Uses the animation targets, so hit testing matches the size the bar is heading to, not a frame
// in the middle of the animation.
MaterialDesktopSeekBar::Layout MaterialDesktopSeekBar::layout() const {
    return layoutWith(_trackHeight.target(), _thumbSize.target());
}

MaterialDesktopSeekBar::Layout MaterialDesktopSeekBar::drawnLayout() const {
    return layoutWith(_trackHeight.value(), _thumbSize.value());
}

// Hovering thickens the track from 3.2 to 5.6 units. The thumb grows to 12 units while the bar is
// hovered or pressed, and is 0 otherwise.
void MaterialDesktopSeekBar::settleSizes() {
    _trackHeight.animateTo(_hover ? 5.6 : 3.2);
    _thumbSize.animateTo(_hover || _click ? 12 : 0);
    update();
}

// The hit area is 36 units tall, centred vertically and inset 16 units on each side, with the
// track centred inside it. While the bar is pressed, the played width and the thumb follow the
// pointer instead of the reported position. Example at 1 px per unit: width 632 gives w 600, and
// slider 0.25 gives a hover width of 150.
MaterialDesktopSeekBar::Layout MaterialDesktopSeekBar::layoutWith(double trackUnits,
                                                                  double thumbUnits) const {
    Layout l{};
    const double margin = px(16);
    const double w = std::max(0.0, width() - 2 * margin);
    const double h = px(36);
    l.hitArea = QRectF(margin, (height() - h) / 2, w, h);
    const double trackH = px(trackUnits);
    l.track = QRectF(margin, l.hitArea.center().y() - trackH / 2, w, trackH);
    const double played = seek_math::fraction(_position, _duration);
    l.hoverWidth = w * _slider;
    l.bufferWidth = w * seek_math::fraction(_buffer, _duration);
    l.playedWidth = _click ? w * _slider : w * played;
    const double f = _click ? _slider : played;
    const double thumb = px(thumbUnits);
    l.thumb = QRectF(margin + (w - px(6)) * f, l.hitArea.center().y() - thumb / 2, thumb, thumb);
    return l;
}

// Gives x from the track's left edge, using the same 16-unit margin as layoutWith.
double MaterialDesktopSeekBar::xInArea(double x) const { return x - px(16); }

void MaterialDesktopSeekBar::paintEvent(QPaintEvent*) {
    QPainter p(this);
    const Layout l = drawnLayout();
    // Layers go from full track, to hover up to the pointer, to buffer, to the cyan played part.
    // The white layers are translucent, so where they overlap the track reads brighter.
    p.fillRect(l.track, kTrackWhite);
    const auto part = [&](double w, const QColor& c) {
        p.fillRect(QRectF(l.track.topLeft(), QSizeF(w, l.track.height())), c);
    };
    part(l.hoverWidth, kTrackWhite);
    part(l.bufferWidth, kTrackWhite);
    part(l.playedWidth, QColor::fromRgba(kCyan));
    // The thumb has no fill: it only takes space.
}

void MaterialDesktopSeekBar::enterEvent(QEnterEvent* event) {
    // Takes the slider from the point of entry, so the hover part is right before any movement.
    _slider = seek_math::slider(xInArea(event->position().x()), layout().hitArea.width());
    _hover = true;
    settleSizes();
}

void MaterialDesktopSeekBar::leaveEvent(QEvent*) {
    _hover = false;
    // Clearing the slider removes the hover part.
    _slider = 0;
    settleSizes();
}

void MaterialDesktopSeekBar::mouseMoveEvent(QMouseEvent* event) {
    _slider = seek_math::slider(xInArea(event->position().x()), layout().hitArea.width());
    _hover = true;
    settleSizes();
}

// A press only starts the drag; the seek waits for the release, and the mouse moves in between
// keep updating the slider.
void MaterialDesktopSeekBar::mousePressEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) return;
    if (_onSeekStart) _onSeekStart();
    _click = true;
    settleSizes();
}

void MaterialDesktopSeekBar::mouseReleaseEvent(QMouseEvent* event) {
    // Releases with no matching left press are ignored.
    if (event->button() != Qt::LeftButton || !_click) return;
    if (_onSeekEnd) _onSeekEnd();
    _click = false;
    // Seeks to wherever the pointer last was.
    const Micros target = seek_math::seekTarget(_duration, _slider);
    if (_player) _player->seek(target);
    _position = target;  // shown before the player reports it
    settleSizes();
}

// ---- volume button ----

MaterialDesktopVolumeButton::MaterialDesktopVolumeButton(ControlsPlayer* player, QWidget* parent)
    : QWidget(parent),
      _player(player),
      _partWidth(this, kFadeMs, 12,
                 [this] {
                     // The width feeds sizeHint, so the layout must be asked again on each
                     // animation step.
                     updateGeometry();
                     update();
                 }),
      _partOpacity(this, kFadeMs, 0, [this] { update(); }),
      _iconFade(this, kFadeMs, 1, [this] { update(); }) {
    setCursor(Qt::BlankCursor);
    setMouseTracking(true);
    setAttribute(Qt::WA_Hover);
    if (player) _volume = player->volume();
    // Both icons start equal, so the first paint shows no cross-fade.
    _shownIcon = _previousIcon = iconFor(_volume);
    if (!player) return;
    connect(player, &ControlsPlayer::volumeChanged, this, [this](double v) { setVolumeShown(v); });
}

// Called only from the player's volumeChanged signal, so the stored volume is always one the
// player has reported.
void MaterialDesktopVolumeButton::setVolumeShown(double volume) {
    _volume = volume;
    const Icon icon = iconFor(volume);
    if (icon != _shownIcon) {
        // The new icon fades in over the old one from where the old one stands.
        _previousIcon = _shownIcon;
        _shownIcon = icon;
        _iconFade.jumpTo(0);
        _iconFade.animateTo(1);
    }
    update();
}

void MaterialDesktopVolumeButton::setHover(bool hover) {
    _hover = hover;
    // The slider part widens from 12 to 82 units and fades in while hovered.
    _partWidth.animateTo(hover ? 82 : 12);
    _partOpacity.animateTo(hover ? 1 : 0);
    updateGeometry();
    update();
}

double MaterialDesktopVolumeButton::px(double units) const { return Units::of(this).px(units); }

// Examples: 0 gives off, 30 gives down, 50 or 80 gives up. Not-a-number fails both comparisons.
MaterialDesktopVolumeButton::Icon MaterialDesktopVolumeButton::iconFor(double volume) {
    if (volume == 0) return Icon::volumeOff;
    if (volume < 50) return Icon::volumeDown;
    return Icon::volumeUp;  // also 50 and not-a-number
}

double MaterialDesktopVolumeButton::sliderPartWidth() const { return px(_partWidth.target()); }
double MaterialDesktopVolumeButton::drawnSliderPartWidth() const { return px(_partWidth.value()); }

QSize MaterialDesktopVolumeButton::sizeHint() const {
    // The width is a 4-unit pad, plus the 22.4-unit icon, plus the slider part as currently drawn,
    // so the hint grows frame by frame.
    return QSize(int(std::ceil(px(4 + 22.4) + drawnSliderPartWidth())), int(std::ceil(px(28))));
}

QRectF MaterialDesktopVolumeButton::iconRect() const {
    const double s = px(22.4);
    return QRectF(px(4), (height() - s) / 2, s, s);
}

QRectF MaterialDesktopVolumeButton::sliderTrack() const {
    const QRectF box(iconRect().right() + px(12), 0, px(52), height());
    return CustomTrackShape::getPreferredRect(box.size(), px(1.2), box.topLeft());
}

double MaterialDesktopVolumeButton::sliderValueAt(double x) const {
    const QRectF t = sliderTrack();
    // Maps x across the track to 0 to 100; a point at the track's middle gives 50.
    return 100.0 * seek_math::slider(x - t.left(), t.width());
}

// Covers three cases. If muted, the saved volume comes back. If not muted and audible, the volume
// is saved and set to 0. If the volume is already 0 without a mute, it goes to 100. The widget may
// be destroyed during an await, so the guard is checked after each one.
QCoro::Task<> MaterialDesktopVolumeButton::toggleMute() {
    QPointer<MaterialDesktopVolumeButton> self(this);
    QPointer<ControlsPlayer> player = _player;
    if (!player) co_return;
    if (_mute) {
        co_await player->setVolume(_volumeBeforeMute);
        if (!self) co_return;
        _mute = false;
    } else if (_volume != 0) {
        _volumeBeforeMute = _volume;
        co_await player->setVolume(0);
        if (!self) co_return;
        _mute = true;
    } else {
        _volumeBeforeMute = 100;
        co_await player->setVolume(100);
        if (!self) co_return;
        _mute = false;
    }
    update();
}

QCoro::Task<> MaterialDesktopVolumeButton::slideTo(double value) {
    QPointer<MaterialDesktopVolumeButton> self(this);
    QPointer<ControlsPlayer> player = _player;
    if (!player) co_return;
    co_await player->setVolume(std::clamp(value, 0.0, 100.0));
    if (!self) co_return;
    // Any slide clears the mute, so the next icon click mutes again instead of restoring an old
    // volume.
    _mute = false;
    update();
}

void MaterialDesktopVolumeButton::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const double fade = _iconFade.value();
    // Cross-fades: the old icon fades out as the new one fades in.
    if (fade < 1) paintIcon(p, _previousIcon, 1 - fade);
    paintIcon(p, _shownIcon, fade);
    // The slider part fades with its width; nothing of it while it is transparent.
    const double opacity = _partOpacity.value();
    if (opacity <= 0) return;
    p.setOpacity(opacity);
    // Clips to the slider part's drawn width, so the slider is uncovered as the part widens.
    p.setClipRect(QRectF(iconRect().right(), 0, drawnSliderPartWidth(), height()));
    const QRectF track = sliderTrack();
    // A not-a-number volume is drawn as 0.
    const double v = std::isnan(_volume) ? 0 : std::clamp(_volume, 0.0, 100.0);
    const double split = track.left() + track.width() * v / 100.0;
    p.fillRect(QRectF(track.topLeft(), QPointF(split, track.bottom())), QColor::fromRgba(kCyan));
    p.fillRect(QRectF(QPointF(split, track.top()), track.bottomRight()), kTrackWhite);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor::fromRgba(kCyan));
    p.drawEllipse(QPointF(split, track.center().y()), px(6), px(6));
}

void MaterialDesktopVolumeButton::paintIcon(QPainter& p, Icon icon, double opacity) const {
    if (opacity <= 0) return;
    p.save();
    p.setOpacity(opacity);
    // The speaker, with waves by the icon.
    const QRectF r = iconRect();
    // The icon is drawn on a 24-unit grid scaled to the icon box.
    const double u = r.width() / 24.0;
    const auto at = [&](double x, double y) { return QPointF(r.left() + x * u, r.top() + y * u); };
    QPainterPath speaker;
    speaker.moveTo(at(3, 9));
    speaker.lineTo(at(7, 9));
    speaker.lineTo(at(12, 4));
    speaker.lineTo(at(12, 20));
    speaker.lineTo(at(7, 15));
    speaker.lineTo(at(3, 15));
    speaker.closeSubpath();
    p.fillPath(speaker, Qt::white);
    QPen pen(Qt::white, 2 * u);
    pen.setCapStyle(Qt::RoundCap);
    p.setPen(pen);
    switch (icon) {
    case Icon::volumeOff:
        p.drawLine(at(15, 9), at(21, 15));
        p.drawLine(at(21, 9), at(15, 15));
        break;
    case Icon::volumeUp:
        // Volume up draws the outer wave, then falls through to add the inner wave; volume down
        // draws only the inner wave.
        p.drawArc(QRectF(at(9, 3), at(21, 21)), -60 * 16, 120 * 16);
        [[fallthrough]];
    case Icon::volumeDown:
        p.drawArc(QRectF(at(11, 7), at(17, 17)), -60 * 16, 120 * 16);
        break;
    }
    p.restore();
}

void MaterialDesktopVolumeButton::enterEvent(QEnterEvent*) { setHover(true); }

void MaterialDesktopVolumeButton::leaveEvent(QEvent*) { setHover(false); }

void MaterialDesktopVolumeButton::mousePressEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) return;
    const QPointF at = event->position();
    if (iconRect().contains(at)) {
        fireAndForget(toggleMute(), QStringLiteral("MaterialDesktopVolumeButton"));
        return;
    }
    // A drag starts only while hovered, which is when the slider is shown, and from 6 units left
    // of the track onward.
    if (_hover && at.x() >= sliderTrack().left() - px(6)) {
        _dragging = true;
        fireAndForget(slideTo(sliderValueAt(at.x())),
                      QStringLiteral("MaterialDesktopVolumeButton"));
    }
}

void MaterialDesktopVolumeButton::mouseMoveEvent(QMouseEvent* event) {
    if (!_dragging) return;
    // Each move during a drag sends another volume to the player.
    fireAndForget(slideTo(sliderValueAt(event->position().x())),
                  QStringLiteral("MaterialDesktopVolumeButton"));
}

// A release anywhere ends the drag.
void MaterialDesktopVolumeButton::mouseReleaseEvent(QMouseEvent*) { _dragging = false; }

void MaterialDesktopVolumeButton::wheelEvent(QWheelEvent* event) {
    const int dy = event->angleDelta().y();
    // Horizontal-only scrolling has no vertical angle and is ignored.
    if (dy == 0 || !_player) return;
    // Scrolling up (a positive angle) raises, from the last volume the player reported.
    const double next = std::clamp(_volume + (dy > 0 ? 5.0 : -5.0), 0.0, 100.0);
    fireAndForget(_player->setVolume(next), QStringLiteral("MaterialDesktopVolumeButton"));
    // The overlay's event filter sees the same wheel event and sets the same value from the
    // same reported volume, so one step still moves it by 5.
    event->accept();
}

// ---- position text ----

MaterialDesktopPositionIndicator::MaterialDesktopPositionIndicator(ControlsPlayer* player,
                                                                   QWidget* parent)
    : QWidget(parent) {
    setCursor(Qt::BlankCursor);
    // Clicks pass through to the widget underneath.
    setAttribute(Qt::WA_TransparentForMouseEvents);
    if (!player) return;
    _position = player->position();
    _duration = player->duration();
    connect(player, &ControlsPlayer::positionChanged, this, [this](std::chrono::microseconds p) {
        _position = p;
        update();
    });
    connect(player, &ControlsPlayer::durationChanged, this, [this](std::chrono::microseconds d) {
        _duration = d;
        // The duration text sets the widget's width, so the layout is asked again.
        updateGeometry();
        update();
    });
}

QString MaterialDesktopPositionIndicator::text() const {
    const auto p = duration_cast<milliseconds>(_position);
    const auto d = duration_cast<milliseconds>(_duration);
    // Shows elapsed over total, with the duration passed as the second argument to both labels.
    return DurationExtension::label(p, d) + QStringLiteral(" / ") + DurationExtension::label(d, d);
}

QFont MaterialDesktopPositionIndicator::font() const {
    QFont f = QWidget::font();
    const auto& units = Units::of(this);
    // Sets a 12-unit pixel height, converted to a point size so that the text scales with the
    // units.
    f.setPointSizeF(units.pointSizeForPx(units.px(12)));
    return f;
}

QSize MaterialDesktopPositionIndicator::sizeHint() const {
    const QFontMetricsF m(font());
    return QSize(int(std::ceil(m.horizontalAdvance(text()))), int(std::ceil(m.height())));
}

void MaterialDesktopPositionIndicator::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setFont(font());
    p.setPen(Qt::white);
    p.drawText(QRectF(rect()), Qt::AlignLeft | Qt::AlignVCenter, text());
}

}  // namespace tavrel
