/*
 * Builds the desktop video player's controls: a full-size overlay that turns keys, clicks,
 * vertical drags and wheel turns into calls on the IPlayer, shows a buffering spinner, and mounts
 * a bars layer (title bar, seek bar, bottom row of buttons) on hover. Hover fades the bars in and
 * a timer fades them out again. During a fade the real bars are moved out of sight, and the
 * overlay paints stills of the rows they paint at the fading opacity. PlayerControlsAdapter turns
 * the player's observable state into the ControlsPlayer signals and calls that the seek bar,
 * volume button and position text use. While the bars show, the subtitle padding is raised by the
 * bar height.
 */
#include "ui/widget/video/desktop_video_controls.h"

#include <QApplication>
#include <QChildEvent>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLinearGradient>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QWheelEvent>
#include <algorithm>
#include <cmath>

#include "generated/l10n.h"
#include "kestrune/video.h"
#include "manager/media/player.h"
#include "ui/theme/brand_theme.h"
#include "ui/theme/font.h"
#include "ui/widget/kit_timers.h"
#include "ui/widget/mouse_gesture_detector.h"
#include "ui/widget/on_screen.h"
#include "ui/widget/svg_icon.h"
#include "ui/widget/units.h"
#include "ui/widget/video/position_controls.h"
#include "ui/widget/x_label.h"
#include "ui/widget/zcontainer/z_container_manager.h"

namespace tavrel {

namespace {

constexpr QRgb kCyan = 0xFF00FFFF;
constexpr double kIconSize = 28;
constexpr double kVolumeStep = 5;
constexpr double kShortSeek = 2;
constexpr double kLongSeek = 10;
const QMargins kSubtitleBase(16, 0, 16, 24);

using Micros = std::chrono::microseconds;

// The player's state holds seconds as doubles; 1.5 s becomes 1 500 000 µs, rounded to the nearest
// microsecond.
Micros micros(double seconds) { return Micros(std::llround(seconds * 1e6)); }

// The system pointer stays hidden over each control, and a click never moves focus there, so keys
// keep reaching the overlay.
void noPointer(QWidget* w) {
    w->setCursor(Qt::BlankCursor);
    w->setFocusPolicy(Qt::NoFocus);
}

// The icons of the bottom bar, drawn in a box.
void paintSkip(QPainter& p, const QRectF& box, bool next) {
    const double w = box.width(), h = box.height();
    QPainterPath path;
    // The icon fills the middle half of the box. In a 28-px box x runs from 7 to 21, and a bar is
    // 2.24 px wide.
    const double x0 = box.left() + w * 0.25, x1 = box.left() + w * 0.75;
    const double y0 = box.top() + h * 0.25, y1 = box.top() + h * 0.75, ym = box.center().y();
    const double bar = w * 0.08;
    if (next) {
        path.moveTo(x0, y0);
        // The triangle's tip stops 1.5 bars short of x1, leaving half a bar of gap before the bar.
        path.lineTo(x1 - bar * 1.5, ym);
        path.lineTo(x0, y1);
        path.closeSubpath();
        path.addRect(QRectF(x1 - bar, y0, bar, y1 - y0));
    } else {
        path.addRect(QRectF(x0, y0, bar, y1 - y0));
        path.moveTo(x1, y0);
        path.lineTo(x0 + bar * 1.5, ym);
        path.lineTo(x1, y1);
        path.closeSubpath();
    }
    p.fillPath(path, Qt::white);
}

// Play (t = 0) morphing into pause (t = 1): each half of the triangle becomes one bar.
void paintPlayPause(QPainter& p, const QRectF& box, double t) {
    const double w = box.width(), h = box.height();
    const double l = box.left() + w * 0.28, r = box.left() + w * 0.76;
    const double top = box.top() + h * 0.22, bottom = box.top() + h * 0.78;
    const double mid = box.center().y();
    const double barW = w * 0.16;
    const auto mix = [t](double a, double b) { return a + (b - a) * t; };
    QPainterPath path;
    // Left half: triangle part from l to the middle, or the left bar.
    const double xm = (l + r) / 2;
    // Where the triangle's slanted edges cross the middle x; since xm is halfway between l and r,
    // these lie halfway between top and mid and between bottom and mid.
    const double triTopAtMid = top + (mid - top) * ((xm - l) / (r - l));
    const double triBottomAtMid = bottom - (bottom - mid) * ((xm - l) / (r - l));
    const double pl = box.left() + w * 0.3;
    // Each corner moves linearly with t: at 0 the two pieces together form the triangle, and at 1
    // they are two upright bars. The quadrilateral shape keeps the same four corners throughout.
    path.moveTo(mix(l, pl), mix(top, top));
    path.lineTo(mix(xm, pl + barW), mix(triTopAtMid, top));
    path.lineTo(mix(xm, pl + barW), mix(triBottomAtMid, bottom));
    path.lineTo(mix(l, pl), mix(bottom, bottom));
    path.closeSubpath();
    // The right bar's left edge sits as far in from the right side as the left bar's edge sits in
    // from the left side.
    const double pr = box.right() - w * 0.3 - barW;
    path.moveTo(mix(xm, pr), mix(triTopAtMid, top));
    // At t = 0 both outer corners of the right piece meet at the tip (r, mid), which gives the
    // triangle its point.
    path.lineTo(mix(r, pr + barW), mix(mid, top));
    path.lineTo(mix(r, pr + barW), mix(mid, bottom));
    path.lineTo(mix(xm, pr), mix(triBottomAtMid, bottom));
    path.closeSubpath();
    p.fillPath(path, Qt::white);
}

class BufferingSpinner final : public QWidget {
public:
    explicit BufferingSpinner(QWidget* parent) : QWidget(parent) {
        setAttribute(Qt::WA_TransparentForMouseEvents);
        _spin.setStartValue(0.0);
        _spin.setEndValue(1.0);
        _spin.setDuration(1400);
        // Loops forever; one pass of the phase from 0 to 1 lasts 1.4 s.
        _spin.setLoopCount(-1);
        connect(&_spin, &QVariantAnimation::valueChanged, this, [this](const QVariant& v) {
            _phase = v.toDouble();
            update();
        });
    }
    void setOpacity(double o) {
        _opacity = o;
        // Run from each opacity change, show and hide: the three moments at which either condition
        // can change.
        sync();
        update();
    }

protected:
    void showEvent(QShowEvent* e) override {
        QWidget::showEvent(e);
        sync();
    }
    // Also the spontaneous hide of a minimised window.
    void hideEvent(QHideEvent* e) override {
        QWidget::hideEvent(e);
        sync();
    }
    void paintEvent(QPaintEvent*) override {
        if (_opacity <= 0) return;  // not drawn at all
        QPainter p(this);
        p.setOpacity(_opacity);
        p.setRenderHint(QPainter::Antialiasing);
        const auto& u = Units::of(this);
        QRectF box(0, 0, u.px(36), u.px(36));
        box.moveCenter(QRectF(rect()).center());
        p.setPen(QPen(Qt::white, u.px(4)));
        // Qt arc angles are in sixteenths of a degree. One pass of the phase moves the start of
        // the 270° arc two full turns clockwise.
        p.drawArc(box, int(-_phase * 720 * 16), 270 * 16);
    }

private:
    // The arc turns only while it is drawn and on screen.
    void sync() {
        const bool on = _opacity > 0 && isOnScreen(this);
        if (on && _spin.state() != QAbstractAnimation::Running) _spin.start();
        if (!on) _spin.stop();
    }

    double _opacity = 0;
    double _phase = 0;
    QVariantAnimation _spin;
};

// The fading layer's bars: shading gradients behind the three rows.
// The shades behind the bars: the top fifth darkening upwards, the bottom half downwards.
QRectF topShade(double width, double height) { return QRectF(0, 0, width, height / 5); }
QRectF bottomShade(double width, double height) {
    return QRectF(0, height / 2, width, height - height / 2);
}

class BarsLayer final : public QWidget {
public:
    using QWidget::QWidget;

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        // 38 % black: 0.38 × 255 = 96.9, rounded to 97.
        const QColor shade(0, 0, 0, qRound(0.38 * 255));
        const QRectF upper = topShade(width(), height()), lower = bottomShade(width(), height());
        // The top shade is darkest at the top edge and clear at its lower end; the bottom shade
        // runs the other way.
        QLinearGradient top(0, upper.top(), 0, upper.bottom());
        top.setColorAt(0, shade);
        top.setColorAt(1, Qt::transparent);
        p.fillRect(upper, top);
        QLinearGradient bottom(0, lower.top(), 0, lower.bottom());
        bottom.setColorAt(0, Qt::transparent);
        bottom.setColorAt(1, shade);
        p.fillRect(lower, bottom);
    }
};

}  // namespace

// Lists, as [top, bottom) pixel rows, what the bars layer paints: the two shades and every shown
// direct child, clamped to the layer and merged. For a height of 1000 the shades give 0–200 and
// 500–1000; a title bar at 0–96 merges into 0–200, so the result is {0, 200} and {500, 1000}.
std::vector<std::pair<int, int>> paintedRows(const QWidget* bars) {
    std::vector<std::pair<int, int>> rows;
    if (!bars || bars->width() <= 0 || bars->height() <= 0) return rows;
    // Whole rows around each part (a shade ends inside a row that it still tints).
    auto add = [&](const QRectF& r) {
        // A rectangle with no width or no height adds no rows.
        if (r.isEmpty()) return;
        rows.push_back({std::max(0, int(std::floor(r.top()))),
                        std::min(bars->height(), int(std::ceil(r.bottom())))});
    };
    add(topShade(bars->width(), bars->height()));
    add(bottomShade(bars->width(), bars->height()));
    for (const QObject* child : bars->children()) {
        const auto* w = qobject_cast<const QWidget*>(child);
        if (w && !w->isHidden()) add(QRectF(w->geometry()));
    }
    std::sort(rows.begin(), rows.end());
    std::vector<std::pair<int, int>> merged;
    for (const auto& r : rows) {
        // Ranges that clamp to nothing, such as a child lying wholly below the layer, are dropped.
        if (r.first >= r.second) continue;
        // Ranges that overlap or just touch merge, so each run of painted rows becomes one still.
        if (!merged.empty() && r.first <= merged.back().second)
            merged.back().second = std::max(merged.back().second, r.second);
        else
            merged.push_back(r);
    }
    return merged;
}

namespace {}  // namespace

// ---- player adapter ----

PlayerControlsAdapter::PlayerControlsAdapter(IPlayer* player, QObject* parent)
    : ControlsPlayer(parent), _player(player) {
    // Without a player there are no subscriptions, and every getter returns zero.
    if (!player) return;
    auto& s = player->state();
    _subscriptions.push_back(s.playing.listen([this](bool v) { emit playingChanged(v); }));
    // Only a true value emits completed(); a return to false is not passed on.
    _subscriptions.push_back(s.completed.listen([this](bool v) {
        if (v) emit completed();
    }));
    _subscriptions.push_back(
        s.position.listen([this](double v) { emit positionChanged(micros(v)); }));
    _subscriptions.push_back(
        s.duration.listen([this](double v) { emit durationChanged(micros(v)); }));
    // Carries the end position computed by buffer(), not the amount the core reports.
    _subscriptions.push_back(s.buffer.listen([this](double) { emit bufferChanged(buffer()); }));
    _subscriptions.push_back(s.volume.listen([this](double v) { emit volumeChanged(v); }));
}

ControlsPlayer::Micros PlayerControlsAdapter::position() const {
    return _player ? micros(_player->state().position.value()) : Micros(0);
}
ControlsPlayer::Micros PlayerControlsAdapter::duration() const {
    return _player ? micros(_player->state().duration.value()) : Micros(0);
}
ControlsPlayer::Micros PlayerControlsAdapter::buffer() const {
    // The core reports how far ahead it has read; the bar shows where that ends.
    if (!_player) return Micros(0);
    // Position 30 s plus 12 s read ahead gives 42 s, that is 42 000 000 µs.
    return micros(_player->state().position.value() + _player->state().buffer.value());
}
double PlayerControlsAdapter::volume() const {
    return _player ? _player->state().volume.value() : 0;
}
void PlayerControlsAdapter::seek(Micros to) {
    // Back from microseconds to the player's seconds.
    if (_player) _player->seek(double(to.count()) / 1e6);
}
QCoro::Task<> PlayerControlsAdapter::setVolume(double volume) {
    // The volume call is made directly and the task completes right after it.
    if (_player) _player->setVolume(volume);
    co_return;
}

// ---- keys ----

DesktopKeyAction desktopKeyAction(int key) {
    // Space and the media toggle key both mean playOrPause. Any other key gives none, which the
    // overlay passes on unhandled.
    switch (key) {
    case Qt::Key_MediaPlay:
        return DesktopKeyAction::play;
    case Qt::Key_MediaPause:
        return DesktopKeyAction::pause;
    case Qt::Key_MediaTogglePlayPause:
        return DesktopKeyAction::playOrPause;
    case Qt::Key_MediaNext:
        return DesktopKeyAction::next;
    case Qt::Key_MediaPrevious:
        return DesktopKeyAction::previous;
    case Qt::Key_Space:
        return DesktopKeyAction::playOrPause;
    case Qt::Key_J:
        return DesktopKeyAction::seekBackLong;
    case Qt::Key_I:
        return DesktopKeyAction::seekForwardLong;
    case Qt::Key_Left:
        return DesktopKeyAction::seekBack;
    case Qt::Key_Right:
        return DesktopKeyAction::seekForward;
    case Qt::Key_Up:
        return DesktopKeyAction::volumeUp;
    case Qt::Key_Down:
        return DesktopKeyAction::volumeDown;
    default:
        return DesktopKeyAction::none;
    }
}

void stepVolume(IPlayer& player, bool up) {
    const double v = player.state().volume.value();
    // Clamped to 0–100: at 98 a step up gives 100, not 103, and at 3 a step down gives 0.
    player.setVolume(std::clamp(v + (up ? kVolumeStep : -kVolumeStep), 0.0, 100.0));
}

bool runDesktopKeyAction(IPlayer& player, DesktopKeyAction action) {
    // The position is read once; both directions of seek are relative to it.
    const double at = player.state().position.value();
    // Forward seeks go as they are (the core stops at the end); backward ones stop at 0.
    const auto back = [&](double step) { player.seek(std::max(0.0, at - step)); };
    switch (action) {
    case DesktopKeyAction::none:
        return false;
    case DesktopKeyAction::play:
        player.play();
        break;
    case DesktopKeyAction::pause:
        player.pause();
        break;
    case DesktopKeyAction::playOrPause:
        player.playOrPause();
        break;
    case DesktopKeyAction::next:
        player.next();
        break;
    case DesktopKeyAction::previous:
        player.previous();
        break;
    case DesktopKeyAction::seekBackLong:
        back(kLongSeek);
        break;
    case DesktopKeyAction::seekForwardLong:
        player.seek(at + kLongSeek);
        break;
    case DesktopKeyAction::seekBack:
        back(kShortSeek);
        break;
    case DesktopKeyAction::seekForward:
        player.seek(at + kShortSeek);
        break;
    case DesktopKeyAction::volumeUp:
        stepVolume(player, true);
        break;
    case DesktopKeyAction::volumeDown:
        stepVolume(player, false);
        break;
    }
    // Returns true for every action that ran; only none returns false.
    return true;
}

// ---- bar buttons ----

BarIconButton::BarIconButton(double sizeUnits, Painter painter, QWidget* parent)
    : QAbstractButton(parent), _size(sizeUnits), _painter(std::move(painter)) {
    noPointer(this);
}

QSize BarIconButton::sizeHint() const {
    // Rounded up to whole pixels: 28 units at factor 0.8 are 22.4 px, so the hint is 23 × 23.
    const int s = int(std::ceil(Units::of(this).px(_size)));
    return QSize(s, s);
}

void BarIconButton::setPainter(Painter painter) {
    _painter = std::move(painter);
    update();
}

void BarIconButton::paintEvent(QPaintEvent*) {
    if (!_painter) return;
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // The icon gets the largest square centred in the button, so a button that is not square does
    // not stretch it.
    const double s = std::min(width(), height());
    QRectF box(0, 0, s, s);
    box.moveCenter(QRectF(rect()).center());
    _painter(p, box);
}

namespace {

class PlayOrPauseButton final : public BarIconButton {
public:
    PlayOrPauseButton(IPlayer* player, QWidget* parent)
        : BarIconButton(kIconSize, {}, parent), _player(player) {
        setObjectName(QStringLiteral("MaterialDesktopPlayOrPauseButton"));
        const bool playing = player && player->state().playing.value();
        _morph.setDuration(200);
        _morph.setStartValue(0.0);
        _morph.setEndValue(1.0);
        // The icon starts in the end state for the current playing value, with no morph.
        _t = playing ? 1.0 : 0.0;
        connect(&_morph, &QVariantAnimation::valueChanged, this, [this](const QVariant& v) {
            _t = v.toDouble();
            update();
        });
        setPainter([this](QPainter& p, const QRectF& box) { paintPlayPause(p, box, _t); });
        connect(this, &QAbstractButton::clicked, this, [this] {
            if (_player) _player->playOrPause();
        });
        if (player)
            _subscription = player->state().playing.listen([this](bool on) {
                _morph.stop();
                _morph.setDirection(on ? QAbstractAnimation::Forward
                                       : QAbstractAnimation::Backward);
                _morph.setStartValue(0.0);
                _morph.setEndValue(1.0);
                // Restarting from the current point lets a change mid-morph turn back smoothly: at
                // t = 0.4 a pause runs backward from 80 ms and reaches play in 80 ms.
                _morph.setCurrentTime(int(_t * 200));
                _morph.start();
            });
    }

private:
    QPointer<IPlayer> _player;
    QVariantAnimation _morph;
    double _t = 0;
    Subscription _subscription;
};

class ZContainerButton final : public BarIconButton {
public:
    explicit ZContainerButton(QWidget* parent) : BarIconButton(32, {}, parent) {
        setObjectName(QStringLiteral("MaterialDesktopZContainerButton"));
        _icon = new SvgIcon(QStringLiteral("images/ic_video_player_3d.svg"), QSizeF(32, 32),
                            SvgIcon::Colouring::tint, this);
        auto* row = new QHBoxLayout(this);
        row->setContentsMargins(0, 0, 0, 0);
        row->addWidget(_icon, 0, Qt::AlignCenter);
        auto& manager = ZContainerManager::getInstance();
        // The id is kept for removal in the destructor, so the manager holds no callback into a
        // destroyed button.
        _listener = manager.addListener([this] { follow(); });
        follow();
        connect(this, &QAbstractButton::clicked, this, [] {
            auto& m = ZContainerManager::getInstance();
            // Only the global setting flips here; the tint follows through the listener.
            m.setEnableZ(!m.enableZ());
        });
    }
    ~ZContainerButton() override { ZContainerManager::getInstance().removeListener(_listener); }
    QColor tint() const { return _tint; }

private:
    void follow() {
        // Cyan while the setting is on, white otherwise. The tint is also stored as the "tint"
        // property, where it can be read back.
        _tint = QColor::fromRgba(ZContainerManager::getInstance().enableZ() ? kCyan : 0xFFFFFFFF);
        _icon->setTint(_tint);
        setProperty("tint", _tint);
    }
    SvgIcon* _icon;
    QColor _tint;
    std::uint64_t _listener;
};

}  // namespace

// ---- top bar ----

VideoActionBar::VideoActionBar(IPlayer* player, DesktopControlsContext context, QWidget* parent)
    : QWidget(parent), _player(player), _context(std::move(context)) {
    setObjectName(QStringLiteral("VideoActionBar"));
    const auto& u = Units::of(parent ? parent : this);
    auto* row = new QHBoxLayout(this);
    // Margins and sizes are converted to pixels once, with the units in force at construction.
    row->setContentsMargins(int(std::lround(u.px(36))), 0, int(std::lround(u.px(24))), 0);
    row->setSpacing(0);
    _titleLabel = new XLabel(XFonts::tBarlowCondensedBold(40), this);
    row->addWidget(_titleLabel);
    row->addSpacing(int(std::lround(u.px(4))));
    _badgeBox = new QWidget(this);
    // The badge takes no input, so clicks over it reach the bar below.
    _badgeBox->setAttribute(Qt::WA_TransparentForMouseEvents);
    auto* badgeRow = new QHBoxLayout(_badgeBox);
    badgeRow->setContentsMargins(0, 0, 0, 0);
    row->addWidget(_badgeBox);
    row->addStretch(1);

    auto* exit = new MouseGestureDetector(this);
    exit->setObjectName(QStringLiteral("VideoActionBarExit"));
    exit->setShowHoverBackground(true);
    auto* content = new QWidget;
    // The exit button's content takes no input, so taps anywhere on it reach the gesture detector.
    content->setAttribute(Qt::WA_TransparentForMouseEvents);
    auto* exitRow = new QHBoxLayout(content);
    exitRow->setContentsMargins(0, 0, 0, 0);
    exitRow->setSpacing(0);
    auto* box = new QWidget;
    const int side = int(std::lround(u.px(48)));
    box->setFixedSize(side, side);
    auto* boxRow = new QHBoxLayout(box);
    boxRow->setContentsMargins(0, 0, 0, 0);
    boxRow->addWidget(new SvgIcon(QStringLiteral("images/ic_back.svg"), QSizeF(32, 32)), 0,
                      Qt::AlignCenter);
    exitRow->addWidget(box);
    auto* text = new XLabel(XTheme::fontMinorInfo());
    text->setTextProvider([] { return S::current.str_exit(); });
    exitRow->addWidget(text);
    exitRow->addSpacing(int(std::lround(u.px(12))));
    exit->setChild(content);
    exit->setOnTap([this] {
        // onExit is optional; a tap without it does nothing.
        if (_context.onExit) _context.onExit();
    });
    noPointer(exit);
    row->addWidget(exit);
    _exit = exit;

    // Each playlist change reads the title and badge again.
    if (player) _playlist = player->state().playlist.listen([this](const auto&) { refresh(); });
    refresh();
}

void VideoActionBar::refresh() {
    std::optional<QVariantMap> extras;
    if (_player && _context.itemExtras) {
        const auto& list = _player->state().playlist.value();
        // Extras are asked only for an index inside the list; an index of −1 or past the end gives
        // an empty title and no badge.
        if (list.index >= 0 && list.index < list.items.size())
            extras = _context.itemExtras(list.index);
    }
    _title = extras ? extras->value(QStringLiteral("title")).toString() : QString();
    _titleLabel->setFixedText(_title);
    QString badge;
    // Only when the extras have an is3D key is there a badge: true gives the 3D icon, false the 2D
    // one, and no key gives none.
    if (extras && extras->contains(QStringLiteral("is3D")))
        badge = extras->value(QStringLiteral("is3D")).toBool()
                    ? QStringLiteral("images/ic_video_3d.svg")
                    : QStringLiteral("images/ic_video_2d.svg");
    // The same badge with its icon present, or no badge wanted and none shown, changes nothing;
    // anything else replaces the icon.
    if (badge == _badge && (_badgeIcon || badge.isEmpty())) return;
    _badge = badge;
    if (_badgeIcon) _badgeIcon->deleteLater();
    _badgeIcon = nullptr;
    if (!badge.isEmpty()) {
        _badgeIcon = BrandSvg::asset(badge, 36, std::nullopt, _badgeBox);
        _badgeBox->layout()->addWidget(_badgeIcon);
        _badgeIcon->show();
    }
}

void VideoActionBar::paintEvent(QPaintEvent*) {
    QPainter p(this);
    // The title bar paints its whole row opaque black, above the top shade of the bars layer.
    p.fillRect(rect(), Qt::black);
}

// ---- overlay ----

MaterialDesktopVideoControlsOverlay::MaterialDesktopVideoControlsOverlay(
    IPlayer* player, DesktopControlsContext context, QWidget* parent)
    : QWidget(parent),
      _player(player),
      _context(std::move(context)),
      _adapter(new PlayerControlsAdapter(player, this)) {
    setObjectName(QStringLiteral("MaterialDesktopVideoControls"));
    // The system pointer stays hidden, and with strong focus the overlay receives the keyboard
    // keys handled in keyPressEvent.
    setCursor(Qt::BlankCursor);
    setFocusPolicy(Qt::StrongFocus);
    // With tracking on, moves without a button arrive and can bring the bars up.
    setMouseTracking(true);
    setAttribute(Qt::WA_Hover);
    // Read at construction, so a player that is already buffering shows the spinner from the
    // start.
    _buffering = player && player->state().buffering.value();

    _fade.setDuration(kFadeMs);
    _fade.setEasingCurve(QEasingCurve::InOutCubic);
    // _opacity follows the fade, and each repaint draws the stills at it.
    connect(&_fade, &QVariantAnimation::valueChanged, this, [this](const QVariant& v) {
        _opacity = v.toDouble();
        update();
    });
    // At the end of a fade the stills go. Bars faded out are destroyed, and bars faded in are
    // moved back into place.
    connect(&_fade, &QVariantAnimation::finished, this, [this] {
        _fading = false;
        _snapshot.clear();
        if (!_visible)
            unmountBars();
        else
            layoutBars();
        update();
    });

    _spinner = new BufferingSpinner(this);
    _spinnerFade.setDuration(kFadeMs);
    connect(&_spinnerFade, &QVariantAnimation::valueChanged, this, [this](const QVariant& v) {
        static_cast<BufferingSpinner*>(_spinner)->setOpacity(v.toDouble());
    });
    // Already buffering at creation: the spinner is shown fully at once, without a fade.
    if (_buffering) static_cast<BufferingSpinner*>(_spinner)->setOpacity(1.0);

    if (player) {
        _subscriptions.push_back(player->state().playlist.listen([this](const auto&) {
            refreshSkipButtons();
            update();
        }));
        _subscriptions.push_back(player->state().buffering.listen([this](bool on) {
            _buffering = on;
            _spinnerFade.stop();
            // A new fade starts from where the last one stood, so a flip halfway fades back from
            // that value; with no current value yet, it starts from the opposite end of its
            // target.
            _spinnerFade.setStartValue(_spinnerFade.currentValue().isValid()
                                           ? _spinnerFade.currentValue().toDouble()
                                           : (on ? 0.0 : 1.0));
            _spinnerFade.setEndValue(on ? 1.0 : 0.0);
            _spinnerFade.start();
            update();
        }));
    }
}

MaterialDesktopVideoControlsOverlay::~MaterialDesktopVideoControlsOverlay() {
    _subscriptions.clear();
}

// Unmounted bars count as fully hidden, whatever _opacity still holds.
double MaterialDesktopVideoControlsOverlay::barsOpacity() const { return _mount ? _opacity : 0.0; }

void MaterialDesktopVideoControlsOverlay::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // Focus is taken only on the first show, so showing the overlay again does not pull focus from
    // other widgets.
    if (!_focusTaken) {
        _focusTaken = true;
        setFocus(Qt::OtherFocusReason);
    }
}

void MaterialDesktopVideoControlsOverlay::childEvent(QChildEvent* event) {
    QWidget::childEvent(event);
    // Each new child, the bars layer among them, gets the filter and tracking, so moves and wheel
    // turns over it reach onHover and onWheel.
    if (event->type() == QEvent::ChildAdded)
        if (auto* w = qobject_cast<QWidget*>(event->child())) watch(w);
}

void MaterialDesktopVideoControlsOverlay::watch(QWidget* widget) {
    widget->installEventFilter(this);
    widget->setMouseTracking(true);
    // Covers the subtree present now; widgets added later arrive through ChildAdded in the filter.
    for (auto* child : widget->findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) watch(child);
}

bool MaterialDesktopVideoControlsOverlay::isInnermost(QObject* watched, QPointF local) const {
    auto* w = qobject_cast<QWidget*>(watched);
    if (!w) return false;
    // An unaccepted event travels up to each parent, and each parent's filter sees it again. Only
    // the widget that is deepest at that point in overlay coordinates passes, so each move or
    // wheel turn is handled once.
    const QPoint at = w->mapTo(this, local).toPoint();
    QWidget* deepest = childAt(at);
    return deepest == w;
}

bool MaterialDesktopVideoControlsOverlay::eventFilter(QObject* watched, QEvent* event) {
    switch (event->type()) {
    case QEvent::ChildAdded:
        if (auto* w = qobject_cast<QWidget*>(static_cast<QChildEvent*>(event)->child())) watch(w);
        break;
    case QEvent::MouseMove: {
        auto* e = static_cast<QMouseEvent*>(event);
        // Only moves without a button count as hover; drags do not restart the hide timer.
        if (e->buttons() == Qt::NoButton && isInnermost(watched, e->position())) onHover();
        break;
    }
    case QEvent::Wheel: {
        auto* e = static_cast<QWheelEvent*>(event);
        if (isInnermost(watched, e->position())) onWheel(e->angleDelta().y());
        break;
    }
    default:
        break;
    }
    // Events are never consumed here, so every control still gets its own moves and wheel turns.
    return false;
}

void MaterialDesktopVideoControlsOverlay::keyPressEvent(QKeyEvent* event) {
    const auto action = desktopKeyAction(event->key());
    // With no player or an unmapped key, the base class passes the key on.
    if (action == DesktopKeyAction::none || !_player) {
        QWidget::keyPressEvent(event);
        return;
    }
    runDesktopKeyAction(*_player, action);
    event->accept();
}

void MaterialDesktopVideoControlsOverlay::mousePressEvent(QMouseEvent* event) {
    // Presses a control took never come here.
    _dragY = event->position().y();
    _dragging = false;
    // The protected band starts one bar height plus 10 units above the bottom edge. While the bars
    // are mounted, presses there do not toggle playback; everywhere else a press toggles it.
    const double band = height() - Units::of(this).px(kBarHeight) - 10 * Units::of(this).factor();
    if (_mount && event->position().y() >= band) return;
    if (_player) _player->playOrPause();
}

void MaterialDesktopVideoControlsOverlay::mouseMoveEvent(QMouseEvent* event) {
    if (event->buttons() == Qt::NoButton) {
        // Moves over empty overlay bring the bars up; moves over children arrive through the
        // filter instead.
        if (!childAt(event->position().toPoint())) onHover();
        return;
    }
    // Moves with a button only matter after a press here was recorded and while a player exists.
    if (!_dragY || !_player) return;
    const double y = event->position().y();
    const double dy = y - *_dragY;
    if (!_dragging) {
        // A drag controls the volume only after it passes the platform's drag distance; smaller
        // jitter does nothing.
        if (std::abs(dy) < QApplication::startDragDistance()) return;
        _dragging = true;
    }
    // Each further move steps the volume by 5 (up raises it, down lowers it) however far it went,
    // so the change depends on the number of move events, not on the distance.
    if (dy != 0) stepVolume(*_player, dy < 0);
    _dragY = y;
}

void MaterialDesktopVideoControlsOverlay::mouseReleaseEvent(QMouseEvent*) {
    _dragY.reset();
    _dragging = false;
}

void MaterialDesktopVideoControlsOverlay::wheelEvent(QWheelEvent* event) {
    // Wheel turns over children arrive through the filter instead. The event is always accepted,
    // so it does not go on to the parent.
    if (!childAt(event->position().toPoint())) onWheel(event->angleDelta().y());
    event->accept();
}

void MaterialDesktopVideoControlsOverlay::onWheel(int angleY) {
    // Scrolling up (a positive angle) raises the volume, down lowers it.
    if (angleY == 0 || !_player) return;
    stepVolume(*_player, angleY > 0);
}

void MaterialDesktopVideoControlsOverlay::enterEvent(QEnterEvent* event) {
    QWidget::enterEvent(event);
    onHover();
}

void MaterialDesktopVideoControlsOverlay::leaveEvent(QEvent* event) {
    QWidget::leaveEvent(event);
    onLeave();
}

void MaterialDesktopVideoControlsOverlay::onHover() {
    // The bars are built lazily: on the first hover, and again after they were unmounted.
    if (!_mount) mountBars();
    setShown(true);
    shiftSubtitle();
    restartHideTimer();
}

void MaterialDesktopVideoControlsOverlay::onLeave() {
    setShown(false);
    unshiftSubtitle();
    cancelHideTimer();
}

void MaterialDesktopVideoControlsOverlay::restartHideTimer() {
    const int generation = ++_hideGeneration;
    // Each restart or cancel bumps the generation, so only the latest timer hides the bars.
    KitTimers::singleShot(kHideDelayMs, this, [this, generation] {
        if (generation != _hideGeneration) return;  // cancelled or restarted meanwhile
        setShown(false);
        unshiftSubtitle();
    });
}

void MaterialDesktopVideoControlsOverlay::cancelHideTimer() { ++_hideGeneration; }

void MaterialDesktopVideoControlsOverlay::setShown(bool visible) {
    // Repeated calls with the same visibility keep the running fade.
    if (visible == _visible) return;
    _visible = visible;
    // The fade starts from the current opacity, so a turn midway continues from there.
    const double from = barsOpacity();
    // The fade shows a still of the bars at the fading opacity: an opacity effect cannot
    // sit inside the stereo layer's effect. The bars themselves wait out of sight meanwhile.
    if (_bars) {
        _fading = false;
        // The bars are laid out in place first, so the still shows them where they would stand.
        layoutBars();
        // Only what the bars paint, on transparent: the window's background is no part of
        // them, and drawn at the fading opacity it would darken the whole picture. Only the
        // rows they paint are kept (the shades and the bars at the top and the bottom): the
        // middle of the picture is clear, and a still of the whole view is a view-size
        // picture more while the video plays.
        const qreal dpr = _bars->devicePixelRatioF();
        _snapshot.clear();
        for (const auto& [top, bottom] : paintedRows(_bars)) {
            const QRect band(0, top, _bars->width(), bottom - top);
            // The pixmap is in device pixels: a 1920 × 200 band at a ratio of 1.5 is 2880 × 300.
            QPixmap still(band.size() * dpr);
            still.setDevicePixelRatio(dpr);
            still.fill(Qt::transparent);
            // Drawing children without the window background leaves the transparent fill under
            // everything the bars do not paint.
            _bars->render(&still, QPoint(), QRegion(band), QWidget::DrawChildren);
            _snapshot.push_back({top, std::move(still)});
        }
        _fading = true;
        // With _fading set, this layout moves the bars out of sight while the stills stand in for
        // them.
        layoutBars();
    }
    _fade.stop();
    _fade.setStartValue(from);
    _fade.setEndValue(visible ? 1.0 : 0.0);
    _fade.start();
}

qint64 MaterialDesktopVideoControlsOverlay::fadeStillPixels() const {
    qint64 n = 0;
    // The total of the stills' device pixels, summed over all bands.
    for (const auto& band : _snapshot) n += qint64(band.second.width()) * band.second.height();
    return n;
}

void MaterialDesktopVideoControlsOverlay::shiftSubtitle() {
    VideoState* state = Video::stateOf(this);
    if (!state) return;
    auto& notifier = state->videoViewParametersNotifier();
    auto params = notifier.value();
    QMargins m = kSubtitleBase;
    // The bottom padding grows by the bar height in pixels, on top of the base 24.
    m.setBottom(m.bottom() + int(std::lround(Units::of(this).px(kBarHeight))));
    params.subtitle.padding = m;
    notifier.set(params);
}

void MaterialDesktopVideoControlsOverlay::unshiftSubtitle() {
    VideoState* state = Video::stateOf(this);
    if (!state) return;
    auto& notifier = state->videoViewParametersNotifier();
    auto params = notifier.value();
    params.subtitle.padding = kSubtitleBase;
    notifier.set(params);
}

void MaterialDesktopVideoControlsOverlay::mountBars() {
    _mount = true;
    // New bars start at opacity 0, and the setShown(true) that follows fades them in.
    _opacity = 0.0;
    _bars = new BarsLayer(this);
    _bars->setObjectName(QStringLiteral("DesktopControlsBars"));
    _actionBar = new VideoActionBar(_player, _context, _bars);
    _seekBar = new MaterialDesktopSeekBar(
        _adapter, [this] { cancelHideTimer(); }, [this] { restartHideTimer(); }, _bars);
    noPointer(_seekBar);
    _bottomBar = new QWidget(_bars);
    auto* row = new QHBoxLayout(_bottomBar);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);
    // The skip buttons capture a QPointer, so a click after the player is gone does nothing.
    QPointer<IPlayer> player = _player;
    auto* previous =
        new BarIconButton(kIconSize, [](QPainter& p, const QRectF& b) { paintSkip(p, b, false); });
    previous->setObjectName(QStringLiteral("MaterialDesktopSkipPreviousButton"));
    connect(previous, &QAbstractButton::clicked, this, [player] {
        if (player) player->previous();
    });
    auto* next =
        new BarIconButton(kIconSize, [](QPainter& p, const QRectF& b) { paintSkip(p, b, true); });
    next->setObjectName(QStringLiteral("MaterialDesktopSkipNextButton"));
    connect(next, &QAbstractButton::clicked, this, [player] {
        if (player) player->next();
    });
    _previous = previous;
    _next = next;
    // Made without a parent; adding them to the row below reparents them into the bottom bar.
    _play = new PlayOrPauseButton(_player, nullptr);
    _stereo = new ZContainerButton(nullptr);
    auto* volume = new MaterialDesktopVolumeButton(_adapter);
    noPointer(volume);
    _volume = volume;
    auto* position = new MaterialDesktopPositionIndicator(_adapter);
    noPointer(position);
    for (QWidget* w : {static_cast<QWidget*>(previous), static_cast<QWidget*>(_play),
                       static_cast<QWidget*>(next), static_cast<QWidget*>(_stereo), _volume,
                       static_cast<QWidget*>(position)})
        row->addWidget(w, 0, Qt::AlignVCenter);
    row->addStretch(1);
    // The skip buttons are hidden unless the playlist has at least two items.
    refreshSkipButtons();
    _bars->setGeometry(rect());
    layoutBars();
    _bars->show();
    // The spinner is raised above the new bars layer, so it stays on top.
    _spinner->raise();
}

void MaterialDesktopVideoControlsOverlay::unmountBars() {
    _mount = false;
    if (_bars) {
        // Hidden at once but deleted later, because an event from one of the bars may still be in
        // progress.
        _bars->hide();
        _bars->deleteLater();
    }
    _bars = nullptr;
    _fading = false;
    _snapshot.clear();
    // These widgets live inside the bars layer and go with it, so their pointers are cleared too.
    _actionBar = nullptr;
    _seekBar = nullptr;
    _bottomBar = nullptr;
    _previous = _next = nullptr;
    _play = _stereo = nullptr;
    _volume = nullptr;
}

void MaterialDesktopVideoControlsOverlay::refreshSkipButtons() {
    const bool shown = _player && _player->state().playlist.value().items.size() >= 2;
    if (_previous) _previous->setVisible(shown);
    if (_next) _next->setVisible(shown);
}

void MaterialDesktopVideoControlsOverlay::layoutBars() {
    _spinner->setGeometry(rect());
    if (!_bars) return;
    // During a fade the layer sits 2 × width + 10 px to the left, wholly outside the overlay.
    _bars->setGeometry(_fading ? rect().translated(-2 * width() - 10, 0) : rect());
    const auto& u = Units::of(this);
    const int w = width(), h = height();
    const int bar = int(std::lround(u.px(kBarHeight)));
    const int margin = int(std::lround(u.px(kMargin)));
    _actionBar->setGeometry(0, 0, w, bar);
    _bottomBar->setGeometry(margin, h - bar, std::max(0, w - 2 * margin), bar);
    // The seek bar sits right above the bottom bar, moved 16 down from there.
    const int seekH = _seekBar->sizeHint().height();
    // The seek bar's lower edge is at h − bar + margin, reaching a margin into the bottom bar's
    // row.
    _seekBar->setGeometry(0, h - bar - seekH + margin, w, seekH);
}

void MaterialDesktopVideoControlsOverlay::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    layoutBars();
}

void MaterialDesktopVideoControlsOverlay::paintEvent(QPaintEvent*) {
    // Nothing is painted outside a fade; the bars themselves draw then.
    if (!_fading || _snapshot.empty() || _opacity <= 0) return;
    QPainter p(this);
    p.setOpacity(_opacity);
    // Each still is drawn at its band's top row.
    for (const auto& [top, still] : _snapshot) p.drawPixmap(0, top, still);
}

QWidget* MaterialDesktopVideoControls(IPlayer* player, DesktopControlsContext context,
                                      QWidget* parent) {
    // A wrapper with a hidden pointer and a zero-margin layout, so the overlay fills it and
    // follows its size.
    auto* injector = new QWidget(parent);
    injector->setObjectName(QStringLiteral("VideoControlsThemeDataInjector"));
    injector->setCursor(Qt::BlankCursor);
    auto* layout = new QHBoxLayout(injector);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(new MaterialDesktopVideoControlsOverlay(player, std::move(context)));
    return injector;
}

}  // namespace tavrel
