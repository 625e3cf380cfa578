#pragma once

// The video layer's stock control buttons for its mobile and desktop bars. This system shows
// none of them (the player's overlay has its own); they are complete all the same. Each is
// made below a video view (its parent given) and reaches the player through the view's
// controller; sizes and colours come from the nearest theme scope.
#include <QAbstractButton>
#include <QVariantAnimation>
#include <QWidget>
#include <memory>
#include <vector>

#include "ui/widget/video/position_controls.h"
#include "utils/observable.h"

namespace tavrel {
class IPlayer;
}

namespace tavrel::kestrune {

// The player of the nearest video view at or above `widget`; null when there is none.
IPlayer* playerOf(const QWidget* widget);

enum class VideoControlsBar { mobile, desktop };

// An icon button of the theme's button size and colour.
class StockIconButton : public QAbstractButton {
    Q_OBJECT
public:
    StockIconButton(VideoControlsBar bar, QWidget* parent);
    QSize sizeHint() const override;
    VideoControlsBar bar() const { return _bar; }
    IPlayer* player() const;

protected:
    void paintEvent(QPaintEvent* event) override;
    // Draws the icon in `box` (the icon's size, centred) with `color`.
    virtual void paintIcon(QPainter& painter, const QRectF& box, const QColor& color) = 0;
    virtual double iconSize() const;
    // A hidden button is a zero-size box.
    virtual bool hidden() const { return false; }
    QColor color() const;

    std::vector<Subscription> _subscriptions;

private:
    VideoControlsBar _bar;
    QPointer<IPlayer> _player;
};

// Previous or next item; hidden while the playlist has at most one item.
class StockSkipButton : public StockIconButton {
    Q_OBJECT
public:
    StockSkipButton(VideoControlsBar bar, bool next, QWidget* parent);

protected:
    void paintIcon(QPainter& painter, const QRectF& box, const QColor& color) override;
    bool hidden() const override;

private:
    bool _next;
};

// The animated play/pause icon (200 ms); a press plays or pauses.
class StockPlayOrPauseButton : public StockIconButton {
    Q_OBJECT
public:
    // `size`: the mobile button's own size; the desktop one takes the theme's.
    StockPlayOrPauseButton(VideoControlsBar bar, double size, QWidget* parent);
    double progress() const { return _t; }
    QVariantAnimation& animation() { return _animation; }

protected:
    void paintIcon(QPainter& painter, const QRectF& box, const QColor& color) override;
    double iconSize() const override;

private:
    double _size;
    double _t = 0;
    QVariantAnimation _animation;
};

class StockFullscreenButton : public StockIconButton {
    Q_OBJECT
public:
    StockFullscreenButton(VideoControlsBar bar, QWidget* parent);

protected:
    void paintIcon(QPainter& painter, const QRectF& box, const QColor& color) override;
};

// "position / duration", the position labelled with the duration as reference.
class StockPositionIndicator : public QWidget {
    Q_OBJECT
public:
    StockPositionIndicator(VideoControlsBar bar, QWidget* parent);
    QString text() const;
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QFont textFont() const;
    VideoControlsBar _bar;
    double _position = 0, _duration = 0;  // seconds
    std::vector<Subscription> _subscriptions;
};

class MaterialSkipPreviousButton final : public StockSkipButton {
public:
    explicit MaterialSkipPreviousButton(QWidget* parent)
        : StockSkipButton(VideoControlsBar::mobile, false, parent) {}
};
class MaterialSkipNextButton final : public StockSkipButton {
public:
    explicit MaterialSkipNextButton(QWidget* parent)
        : StockSkipButton(VideoControlsBar::mobile, true, parent) {}
};
class MaterialPlayOrPauseButton final : public StockPlayOrPauseButton {
public:
    explicit MaterialPlayOrPauseButton(QWidget* parent, double size = 48)
        : StockPlayOrPauseButton(VideoControlsBar::mobile, size, parent) {}
};
class MaterialPositionIndicator final : public StockPositionIndicator {
public:
    explicit MaterialPositionIndicator(QWidget* parent)
        : StockPositionIndicator(VideoControlsBar::mobile, parent) {}
};
class MaterialFullscreenButton final : public StockFullscreenButton {
public:
    explicit MaterialFullscreenButton(QWidget* parent)
        : StockFullscreenButton(VideoControlsBar::mobile, parent) {}
};
class MaterialDesktopSkipPreviousButton final : public StockSkipButton {
public:
    explicit MaterialDesktopSkipPreviousButton(QWidget* parent)
        : StockSkipButton(VideoControlsBar::desktop, false, parent) {}
};
class MaterialDesktopSkipNextButton final : public StockSkipButton {
public:
    explicit MaterialDesktopSkipNextButton(QWidget* parent)
        : StockSkipButton(VideoControlsBar::desktop, true, parent) {}
};
class MaterialDesktopPlayOrPauseButton final : public StockPlayOrPauseButton {
public:
    explicit MaterialDesktopPlayOrPauseButton(QWidget* parent)
        : StockPlayOrPauseButton(VideoControlsBar::desktop, 0, parent) {}
};
class MaterialDesktopPositionIndicator final : public StockPositionIndicator {
public:
    explicit MaterialDesktopPositionIndicator(QWidget* parent)
        : StockPositionIndicator(VideoControlsBar::desktop, parent) {}
};
class MaterialDesktopFullscreenButton final : public StockFullscreenButton {
public:
    explicit MaterialDesktopFullscreenButton(QWidget* parent)
        : StockFullscreenButton(VideoControlsBar::desktop, parent) {}
};

// The layer's desktop volume button: the player's volume button's state and steps (mute,
// restore, 100 from silence, slider, wheel by 5 within 0..100), drawn in white, its icon
// cross-fading and its slider part fading over 150 ms.
class MaterialDesktopVolumeButton final : public tavrel::MaterialDesktopVolumeButton {
    Q_OBJECT
public:
    explicit MaterialDesktopVolumeButton(QWidget* parent);
    double sliderOpacity() const { return _sliderOpacity; }
    QVariantAnimation& sliderAnimation() { return _sliderAnimation; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;

private:
    MaterialDesktopVolumeButton(ControlsPlayer* adapter, QWidget* parent);
    void fadeSlider(bool in);
    Icon _shownIcon, _previousIcon;
    double _iconFade = 1;  // of the shown icon over the previous one
    double _sliderOpacity = 0;
    QVariantAnimation _iconAnimation, _sliderAnimation;
};

}  // namespace tavrel::kestrune
