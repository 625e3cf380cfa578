/*
 * A tile draws a video's picture area with rounded corners, a format badge in its corner, the
 * upper-cased name below it, and a soft glow while hovered or pressed. show takes a record: it
 * updates the badge and name, drops the previous thumbnail request, and either shows the
 * placeholder or waits for the thumbnail cache. The cache callback sets the picture to shown or
 * none. setPicture records the picture state, invalidates the cached face, publishes it as the
 * "picture" property and repaints. paintEvent draws the glow rings and then the cached face.
 */
#include "ui/page/full/video/video_tile.h"

#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <algorithm>
#include <cmath>

#include "ui/image/video_thumbnail_cache.h"
#include "ui/page/full/video/video_metrics.h"
#include "ui/theme/font.h"
#include "ui/widget/marquee_text.h"
#include "ui/widget/svg_icon.h"
#include "utils/log/xlog.h"

namespace tavrel {

using video::bindUnits;
using video::kGlow;
using video::kTag;

namespace {

constexpr QRgb kDarkArea = 0xFF1F1F22;
constexpr QRgb kGlowColor = 0x33FFFFFF;

QString flagText(const std::optional<bool>& flag) {
    if (!flag) return QStringLiteral("null");
    return *flag ? QStringLiteral("true") : QStringLiteral("false");
}

}  // namespace

VideoTile::VideoTile(const Windows3DMedia& media, ui::VideoThumbnailCache* cache, QWidget* parent)
    : MouseGestureDetector(parent), _cache(cache), _glow(kGlow) {
    _placeholderIcon = new SvgIcon(QStringLiteral("images/ic_image_placeholder.svg"),
                                   QSizeF(80, 80), SvgIcon::Colouring::asIs, this);
    _badge = new SvgIcon(badgeOf(media), QSizeF(49, 28), SvgIcon::Colouring::brand, this);
    _name =
        new MaybeMarqueeText(media.name.toUpper(), XFonts::tBarlowCondensedBold(22), false, this);
    _name->setAttribute(Qt::WA_TransparentForMouseEvents);
    connect(&provider(), &MouseStateProvider::changed, this, [this] {
        // The name scrolls as a marquee only while the tile is hovered or pressed.
        _name->setEnableMarquee(state() != MouseState::normal);
        update();
    });
    bindUnits(this, [this](const UnitsBinding& u) {
        _glow = u.px(kGlow);
        // The picture area is inset by the glow on the top and left, leaving room for the rings
        // drawn outside it.
        _area = QRectF(_glow, _glow, u.px(video::kTileWidth), u.px(video::kPictureHeight));
        _radius = u.px(16);
        _face.invalidate();
        _placeholderIcon->move(int(_area.center().x() - _placeholderIcon->width() / 2.0),
                               int(_area.center().y() - _placeholderIcon->height() / 2.0));
        _badge->move(int(_area.right() - u.px(12) - _badge->width()), int(_area.top() + u.px(12)));
        _name->setGeometry(int(_area.left()), int(_area.bottom()), int(_area.width()),
                           int(u.px(video::kTileHeight - video::kPictureHeight)));
    });
    // With first set, show keeps the badge and name the constructor just built.
    show(media, true);
    setOnTap([] {});
}

void VideoTile::setMedia(const Windows3DMedia& media) {
    rebound();
    // An equal record keeps its picture and pending load; only a different one is reloaded.
    if (media == _media) return;
    show(media, false);
}

void VideoTile::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    if (state() != MouseState::normal) {
        // The glow: white at 20 %, spread 3 and a blur of 7 fading outwards.
        const double spread = _glow * 0.3, blur = _glow - spread;
        for (int i = int(std::ceil(_glow)); i >= 1; --i) {
            const double d = i;
            const double k = d <= spread ? 1.0 : std::max(0.0, 1.0 - (d - spread) / blur);
            QColor c = QColor::fromRgba(kGlowColor);
            c.setAlphaF(c.alphaF() * k * 0.35);
            QPainterPath glow;
            glow.addRoundedRect(_area.adjusted(-d, -d, d, d), _radius + d, _radius + d);
            p.fillPath(glow, c);
        }
    }
    // With no picture, neither the dark area nor an image is drawn; the glow can still show.
    if (_picture == Picture::none) return;
    // The picture area is drawn once per record, picture and size; a scrolling frame blits it.
    _face.draw(p, _area.topLeft(), _area.size(), devicePixelRatioF(), [this](QPainter& f) {
        f.setRenderHint(QPainter::Antialiasing);
        const QRectF area(QPointF(), _area.size());
        QPainterPath clip;
        clip.addRoundedRect(area, _radius, _radius);
        // Placeholder and waiting both fill the dark area; the placeholder icon is a child widget
        // drawn over it.
        if (_picture != Picture::shown) {
            f.fillPath(clip, QColor::fromRgba(kDarkArea));
            return;
        }
        f.setClipPath(clip);
        f.setRenderHint(QPainter::SmoothPixmapTransform);
        f.drawPixmap(area, _pixmap, QRectF(_pixmap.rect()));
    });
}

QString VideoTile::badgeOf(const Windows3DMedia& media) {
    return media.is3D.value_or(false) ? QStringLiteral("images/ic_video_3d.svg")
                                      : QStringLiteral("images/ic_video_2d.svg");
}

void VideoTile::show(const Windows3DMedia& media, bool first) {
    // Compared before _media is overwritten, so an unchanged name leaves the marquee text alone.
    const bool sameName = !first && media.name == _media.name;
    _media = media;
    setObjectName(QStringLiteral("VideoTile:") + media.name);
    const QString thumb = media.videoThumbnailPath.value_or(QString());
    TdLog::v(kTag, QStringLiteral("_buildNativeGameWithImage app:") + media.name +
                       QStringLiteral(" image:") +
                       media.videoThumbnailPath.value_or(QStringLiteral("null")));
    TdLog::d(kTag, QStringLiteral("_buildImageWidget ") + media.name + QStringLiteral(", is3D: ") +
                       flagText(media.is3D));
    if (!first) {
        _badge->setPath(badgeOf(media));
        if (!sameName) _name->setText(media.name.toUpper());
    }
    // Each tile keeps at most one request object; the previous one is deleted before a new one is
    // made.
    delete _request;
    _request = nullptr;
    _pixmap = QPixmap();
    // A record without a thumbnail path gets the placeholder and no cache call.
    if (thumb.isEmpty()) {
        setPicture(Picture::placeholder);
        return;
    }
    setPicture(Picture::waiting);
    // Without a cache the tile stays in waiting and shows only the dark area.
    if (!_cache) return;
    _request = new QObject(this);
    QPointer<VideoTile> self(this);
    _cache->load(_request, thumb, [self](const QPixmap& pixmap) {
        if (!self) return;
        self->_pixmap = pixmap;
        // A null pixmap sets none, so the picture area is left undrawn.
        self->setPicture(pixmap.isNull() ? Picture::none : Picture::shown);
    });
}

void VideoTile::setPicture(Picture picture) {
    _picture = picture;
    _face.invalidate();
    // The names are indexed by the enum's value, so their order must match Picture's declaration.
    static const char* const names[] = {"placeholder", "waiting", "shown", "none"};
    setProperty("picture", QString::fromLatin1(names[int(picture)]));
    _placeholderIcon->setVisible(picture == Picture::placeholder);
    update();
}

}  // namespace tavrel
