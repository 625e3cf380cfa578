#pragma once

// The full-screen player's control overlay over the video: a top bar (title, 2D/3D badge,
// exit), the seek bar, a bottom bar (previous, play or pause, next, the stereo switch, volume,
// position) and a buffering spinner; the keyboard, wheel and vertical drag act on the player.
// The bars show while the mouse moves and fade 3 s after the last movement. The system
// pointer is hidden everywhere over it: the player draws its own.
#include <QAbstractButton>
#include <QPixmap>
#include <QPointer>
#include <QVariantAnimation>
#include <QVariantMap>
#include <QWidget>
#include <functional>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "ui/widget/video/controls_player.h"
#include "utils/observable.h"

namespace tavrel {

class IPlayer;
class MaterialDesktopSeekBar;

// The controls' view of the shared player (positions in seconds become microseconds).
class PlayerControlsAdapter : public ControlsPlayer {
    Q_OBJECT
public:
    explicit PlayerControlsAdapter(IPlayer* player, QObject* parent = nullptr);

    Micros position() const override;
    Micros duration() const override;
    Micros buffer() const override;
    double volume() const override;
    void seek(Micros to) override;
    // The player takes the volume as it is set.
    QCoro::Task<> setVolume(double volume) override;

private:
    QPointer<IPlayer> _player;
    std::vector<Subscription> _subscriptions;
};

// What one key does to the player. Seeks start from the reported position; the ones going
// back stop at 0 (the core reads a negative absolute seek from the end of the item).
enum class DesktopKeyAction {
    none,
    play,
    pause,
    playOrPause,
    next,
    previous,
    seekBackLong,
    seekForwardLong,
    seekBack,
    seekForward,
    volumeUp,
    volumeDown
};
DesktopKeyAction desktopKeyAction(int qtKey);
// Runs the action on the player; false for `none`.
bool runDesktopKeyAction(IPlayer& player, DesktopKeyAction action);
// Volume one step of 5 up or down from the reported volume, within 0 to 100.
void stepVolume(IPlayer& player, bool up);

// What the overlay knows of the playlist and of leaving the player.
struct DesktopControlsContext {
    // The extra data of the item at an index of the player's playlist; none past the end.
    std::function<std::optional<QVariantMap>(int index)> itemExtras;
    // The exit control's steps.
    std::function<void()> onExit;
};

// A bar button: an icon drawn by a function in a box of `size` units, white; no focus, no
// pointer, no tints.
class BarIconButton : public QAbstractButton {
    Q_OBJECT
public:
    using Painter = std::function<void(QPainter&, const QRectF& box)>;
    BarIconButton(double sizeUnits, Painter painter, QWidget* parent = nullptr);
    QSize sizeHint() const override;
    void setPainter(Painter painter);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    double _size;
    Painter _painter;
};

// The top bar: title, the 2D or 3D badge when the item says, and the exit control.
class VideoActionBar : public QWidget {
    Q_OBJECT
public:
    VideoActionBar(IPlayer* player, DesktopControlsContext context, QWidget* parent = nullptr);

    QString title() const { return _title; }
    // "images/ic_video_3d.svg", "images/ic_video_2d.svg" or empty (no badge).
    QString badge() const { return _badge; }
    QWidget* exitControl() const { return _exit; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void refresh();
    QPointer<IPlayer> _player;
    DesktopControlsContext _context;
    QString _title, _badge;
    class XLabel* _titleLabel;
    QWidget* _badgeBox;
    QWidget* _badgeIcon = nullptr;
    QWidget* _exit;
    Subscription _playlist;
};

// The bands of rows, [first, last), top to bottom, where the bars layer `bars` paints
// anything: its two shades and each shown child, joined where they touch.
std::vector<std::pair<int, int>> paintedRows(const QWidget* bars);

class MaterialDesktopVideoControlsOverlay : public QWidget {
    Q_OBJECT
public:
    static constexpr int kHideDelayMs = 3000;
    static constexpr int kFadeMs = 150;
    static constexpr double kBarHeight = 56;
    static constexpr double kMargin = 16;

    MaterialDesktopVideoControlsOverlay(IPlayer* player, DesktopControlsContext context,
                                        QWidget* parent = nullptr);
    ~MaterialDesktopVideoControlsOverlay() override;

    bool mount() const { return _mount; }
    bool visible() const { return _visible; }
    bool buffering() const { return _buffering; }
    double barsOpacity() const;
    QVariantAnimation& fade() { return _fade; }
    // The pixels of the still a fade shows (0 outside a fade).
    qint64 fadeStillPixels() const;

    // The bars' widgets while mounted (null otherwise).
    QWidget* bars() const { return _bars; }
    MaterialDesktopSeekBar* seekBar() const { return _seekBar; }
    QWidget* volumeButton() const { return _volume; }
    QWidget* previousButton() const { return _previous; }
    QWidget* nextButton() const { return _next; }
    QAbstractButton* playButton() const { return _play; }
    QAbstractButton* stereoButton() const { return _stereo; }
    VideoActionBar* actionBar() const { return _actionBar; }
    ControlsPlayer* controlsPlayer() const { return _adapter; }

    // The subtitle padding of the enclosing video view: the base padding, with the bottom
    // bar's height added to its bottom while the bars are shown.
    void shiftSubtitle();
    void unshiftSubtitle();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void childEvent(QChildEvent* event) override;

private:
    void watch(QWidget* widget);
    void onHover();
    void onLeave();
    void setShown(bool visible);
    void restartHideTimer();
    void cancelHideTimer();
    void mountBars();
    void unmountBars();
    void layoutBars();
    void onWheel(int angleY);
    void refreshSkipButtons();
    bool isInnermost(QObject* watched, QPointF localPosition) const;

    QPointer<IPlayer> _player;
    DesktopControlsContext _context;
    PlayerControlsAdapter* _adapter;
    bool _mount = false;
    bool _visible = false;
    bool _buffering = false;
    int _hideGeneration = 0;
    bool _focusTaken = false;
    QVariantAnimation _fade;
    QVariantAnimation _spinnerFade;
    double _opacity = 0;
    bool _fading = false;
    std::vector<std::pair<int, QPixmap>> _snapshot;  // each band's top row and its still
    QWidget* _bars = nullptr;
    VideoActionBar* _actionBar = nullptr;
    MaterialDesktopSeekBar* _seekBar = nullptr;
    QWidget* _bottomBar = nullptr;
    QWidget* _previous = nullptr;
    QWidget* _next = nullptr;
    QAbstractButton* _play = nullptr;
    QAbstractButton* _stereo = nullptr;
    QWidget* _volume = nullptr;
    QWidget* _spinner = nullptr;
    std::optional<double> _dragY;
    bool _dragging = false;
    std::vector<Subscription> _subscriptions;
};

// The overlay inside the video layer's theme injector (a plain container here: the overlay
// carries its own fixed values).
QWidget* MaterialDesktopVideoControls(IPlayer* player, DesktopControlsContext context,
                                      QWidget* parent = nullptr);

}  // namespace tavrel
