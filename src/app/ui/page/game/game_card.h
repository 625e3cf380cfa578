#pragma once

#include <QPixmap>
#include <QPointer>
#include <QSize>
#include <QString>
#include <QWidget>
#include <functional>

#include "manager/mod/game_vo.h"
#include "ui/widget/mouse_gesture_detector.h"
#include "ui/widget/paint_cache.h"

namespace tavrel {

class MaybeMarqueeText;

// Where a card's picture comes from.
enum class CardImageSource {
    localFile,    // coverImage is a drive path: that file, stretched to the box
    network,      // coverImage otherwise: the URL through the image cache, covering the box
    iconArt,      // no cover, an icon path: the icon art
    placeholder,  // nothing to show
};
CardImageSource cardImageSource(const GameVO& game);
// Whether the card carries the 3D label: a mod from installed on, or a native 3D game that
// is installed on this PC.
bool cardShows3DLabel(const GameVO& game);
// The platform badge's asset, empty for none.
QString cardPlatformBadge(GamePlatformType platform);
// The detail page's location for a game. Each value is percent-encoded, so app ids holding
// & # + % or a space come back unchanged; a missing app id is the word null.
QString gameDetailLocation(const GameVO& game);

// The icon art of a game without a cover: the native background, the icon enlarged to
// cover and blurred (sigma 48 units) at half opacity, the icon itself 56 units with radius
// 9 in the middle. Made once per (icon, size in pixels) and kept.
struct IconArt {
    static QPixmap compose(const QPixmap& icon, QSize sizePx, double unitsFactor);
    static QPixmap cached(const QString& iconPath, QSize sizePx);
    static void keep(const QString& iconPath, QSize sizePx, const QPixmap& art);
    static int composedCount();  // how many were made (the cache's tests)
};

// The soft glow around a hovered card's picture box: a rounded rectangle blurred once per
// size and kept.
struct CardGlow {
    // The glow for a box of `boxPx` (logical pixels at `factor`), and where its top left lies
    // relative to the box's.
    static const QPixmap& pixmap(QSizeF boxPx, double factor, qreal dpr, QPointF* offset);
    static int madeCount();
};

// The picture box of a card: the picture clipped to radius 6, grey while the game is not on
// this PC, the 3D label and the platform badge.
class GameCardImage : public QWidget {
    Q_OBJECT
public:
    GameCardImage(const GameVO& game, QWidget* parent);
    // Shows another game: what was asked for the one before is dropped, so a late picture
    // of it never shows here.
    void setGame(const GameVO& game);
    // The picture shown now (null: the placeholder).
    const QPixmap& picture() const { return _picture; }
    bool hasPicture() const { return !_picture.isNull(); }
    bool shows3DLabel() const { return _label; }
    const QString& badge() const { return _badge; }

protected:
    void paintEvent(QPaintEvent*) override;
    void resizeEvent(QResizeEvent*) override;

private:
    void request();
    void setPicture(const QPixmap& pixmap);
    QSize sizePx() const;
    void paintFace(QPainter& p, const QRectF& box);

    GameVO _game;
    CardImageSource _source;
    QPixmap _picture;
    QSize _requested;
    // The owner of the picture asked for now; deleting it drops that wait.
    QObject* _request = nullptr;
    bool _label = false;
    QString _badge;
    UnitsBinding* _units;
    PaintCache _face;
};

// One game card: the picture box over the upper-case name, which scrolls while the card is
// hovered (not while pressed). A tap opens the game's detail page through `onOpen`.
class GameCard : public MouseGestureDetector {
    Q_OBJECT
public:
    static constexpr double kWidth = 190, kHeight = 325, kImageHeight = 285;

    GameCard(const GameVO& game, std::function<void(const GameVO&)> onOpen,
             QWidget* parent = nullptr);

    const GameVO& game() const { return _game; }
    // Shows another game (a card recycled by its grid): name, picture, badges and the tap
    // follow it; a press or hover of the game before is dropped.
    void setGame(const GameVO& game);
    GameCardImage* image() const { return _image; }
    MaybeMarqueeText* name() const { return _name; }
    // Hovered or pressed: the glow shows.
    bool glowing() const { return state() != MouseState::normal; }

signals:
    void glowChanged();

protected:
    void unitsChanged() override;

private:
    void applyMetrics();
    GameVO _game;
    GameCardImage* _image;
    MaybeMarqueeText* _name;
};

}  // namespace tavrel
