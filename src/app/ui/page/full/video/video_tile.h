#pragma once

#include <QPixmap>
#include <QRectF>

#include "manager/media/windows_3d_media_repo.h"
#include "ui/widget/mouse_gesture_detector.h"
#include "ui/widget/paint_cache.h"

namespace tavrel {

namespace ui {
class VideoThumbnailCache;
}

class MaybeMarqueeText;
class SvgIcon;

// One video of the video page: the picture area with its badge and, under it, the name.
class VideoTile : public MouseGestureDetector {
public:
    enum class Picture { placeholder, waiting, shown, none };

    VideoTile(const Windows3DMedia& media, ui::VideoThumbnailCache* cache, QWidget* parent);

    // Shows another record (a tile its grid recycled): what was asked for the record before
    // is dropped, so its late picture never shows here.
    void setMedia(const Windows3DMedia& media);
    const Windows3DMedia& media() const { return _media; }
    Picture picture() const { return _picture; }

protected:
    void paintEvent(QPaintEvent*) override;

private:
    static QString badgeOf(const Windows3DMedia& media);
    void show(const Windows3DMedia& media, bool first);
    void setPicture(Picture picture);

    Windows3DMedia _media;
    ui::VideoThumbnailCache* _cache;
    // The owner of the picture asked for now; deleting it drops that wait.
    QObject* _request = nullptr;
    Picture _picture = Picture::placeholder;
    QPixmap _pixmap;
    SvgIcon* _placeholderIcon;
    SvgIcon* _badge;
    MaybeMarqueeText* _name;
    QRectF _area;
    double _glow;
    double _radius = 16;
    PaintCache _face;
};

}  // namespace tavrel
