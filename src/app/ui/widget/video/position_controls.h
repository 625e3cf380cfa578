#pragma once

// The player's seek bar, volume button and position text. Each follows the player's events
// from its creation until it is destroyed; each creation starts from the player's current
// values and the creation values of its own fields.
#include <QPainter>
#include <QPointer>
#include <QWidget>
#include <chrono>
#include <functional>

#include "ui/widget/video/control_tween.h"
#include "ui/widget/video/controls_player.h"

namespace tavrel {

namespace seek_math {
using Micros = std::chrono::microseconds;
// Position over duration in whole milliseconds, within 0 to 1; 0 when either is zero.
double fraction(Micros position, Micros duration);
// The pointer's x over the width, within 0 to 1 (0 for an empty width).
double slider(double x, double width);
// duration x slider to the nearest whole microsecond.
Micros seekTarget(Micros duration, double slider);
}  // namespace seek_math

class MaterialDesktopSeekBar : public QWidget {
    Q_OBJECT
public:
    using Micros = std::chrono::microseconds;
    MaterialDesktopSeekBar(ControlsPlayer* player, std::function<void()> onSeekStart,
                           std::function<void()> onSeekEnd, QWidget* parent = nullptr);

    bool hover() const { return _hover; }
    bool click() const { return _click; }
    double slider() const { return _slider; }
    Micros position() const { return _position; }
    Micros duration() const { return _duration; }
    Micros buffer() const { return _buffer; }

    static constexpr int kResizeMs = 150;

    // Geometry in logical pixels, from the design units: the track's rectangle, and the
    // widths of the hover, buffered and played parts and the thumb's box. layout() is where
    // the bar settles; drawnLayout() is the frame on screen, with the track's height and the
    // thumb's size on their way there over 150 ms.
    struct Layout {
        QRectF hitArea;
        QRectF track;
        double hoverWidth, bufferWidth, playedWidth;
        QRectF thumb;
    };
    Layout layout() const;
    Layout drawnLayout() const;

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    double px(double units) const;
    double xInArea(double x) const;
    Layout layoutWith(double trackUnits, double thumbUnits) const;
    // The track and the thumb head for the sizes of the current hover and click.
    void settleSizes();
    QPointer<ControlsPlayer> _player;
    std::function<void()> _onSeekStart, _onSeekEnd;
    bool _hover = false;
    bool _click = false;
    double _slider = 0.0;
    Micros _position{0}, _duration{0}, _buffer{0};
    ControlTween _trackHeight, _thumbSize;  // units
};

class MaterialDesktopVolumeButton : public QWidget {
    Q_OBJECT
public:
    explicit MaterialDesktopVolumeButton(ControlsPlayer* player, QWidget* parent = nullptr);

    enum class Icon { volumeOff, volumeDown, volumeUp };
    static Icon iconFor(double volume);

    double volume() const { return _volume; }
    bool hover() const { return _hover; }
    bool mute() const { return _mute; }
    double volumeBeforeMute() const { return _volumeBeforeMute; }

    // The press on the icon: restores, mutes or sets 100, each volume waited for before the
    // flag changes.
    QCoro::Task<> toggleMute();
    // The slider moved to `value` (0 to 100): the volume is set, then the mute ends.
    QCoro::Task<> slideTo(double value);

    static constexpr int kFadeMs = 150;

    // In logical pixels: the icon button's box and the slider's track.
    QRectF iconRect() const;
    QRectF sliderTrack() const;
    // The slider part's width where it settles, and as drawn on its way there (150 ms).
    double sliderPartWidth() const;
    double drawnSliderPartWidth() const;
    // The slider part's opacity as drawn, on its way to 1 (hovered) or 0 over 150 ms.
    double sliderOpacity() const { return _partOpacity.value(); }
    // The icon shown and the one it replaces, with how far the cross-fade has come (0 to 1).
    Icon shownIcon() const { return _shownIcon; }
    Icon previousIcon() const { return _previousIcon; }
    double iconFade() const { return _iconFade.value(); }

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;

private:
    double px(double units) const;
    double sliderValueAt(double x) const;
    void setHover(bool hover);
    void setVolumeShown(double volume);
    void paintIcon(QPainter& p, Icon icon, double opacity) const;
    QPointer<ControlsPlayer> _player;
    double _volume = 0;
    bool _hover = false;
    bool _mute = false;
    double _volumeBeforeMute = 0;
    bool _dragging = false;
    ControlTween _partWidth, _partOpacity, _iconFade;
    Icon _shownIcon = Icon::volumeOff, _previousIcon = Icon::volumeOff;
};

class MaterialDesktopPositionIndicator : public QWidget {
    Q_OBJECT
public:
    explicit MaterialDesktopPositionIndicator(ControlsPlayer* player, QWidget* parent = nullptr);

    QString text() const;
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QFont font() const;
    std::chrono::microseconds _position{0}, _duration{0};
};

}  // namespace tavrel
