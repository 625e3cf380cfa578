/*
 * Widgets that draw an asset picture into a box sized in units. SvgIcon loads its bytes lazily, on
 * the first paint or hasPicture call, either themed through BrandSvg or read from the asset file.
 * It keeps one QSvgRenderer until setPath marks it stale, and draws the picture fitted into its
 * rectangle. When tinted, it first renders into an offscreen image and tints that. RasterIcon
 * loads its image lazily in the same way, and makeLogo chooses between the two by edition.
 */
#include "ui/widget/svg_icon.h"

#include <QFile>
#include <QPainter>

#include "edition/flavors.h"
#include "ui/theme/assets.h"
#include "ui/theme/brand_theme.h"
#include "ui/theme/image_ops.h"
#include "utils/log/xlog.h"

namespace tavrel {

SvgIcon::SvgIcon(QString assetPath, QSizeF sizeUnits, Colouring colouring, QWidget* parent)
    : QWidget(parent), _path(std::move(assetPath)), _sizeUnits(sizeUnits), _colouring(colouring) {
    setAttribute(Qt::WA_TransparentForMouseEvents);
    _units = new UnitsBinding(this, [this] { applyMetrics(); });
    applyMetrics();
}

// Called from the constructor and again by the UnitsBinding on every change of units, so the fixed
// size always follows the current scale.
void SvgIcon::applyMetrics() {
    // Also runs after construction, where a subclass's size is the one wanted.
    // NOLINTNEXTLINE(clang-analyzer-optin.cplusplus.VirtualCall)
    setFixedSize(sizeHint());
    update();
}

// Rounds each side up, but first subtracts 1e-9 so a side that is whole except for floating-point
// noise is not grown. For example, 24.0000000001 px gives 24, while 24.3 px gives 25.
QSize SvgIcon::sizeHint() const {
    const QSizeF px = _units->units().px(_sizeUnits);
    return QSize(int(std::ceil(px.width() - 1e-9)), int(std::ceil(px.height() - 1e-9)));
}

void SvgIcon::setPath(const QString& assetPath) {
    // The same path keeps the loaded renderer; a new one only clears _loaded, and the read waits
    // for the next paint.
    if (assetPath == _path) return;
    _path = assetPath;
    _loaded = false;  // the old picture stays until the new one is read
    update();
}

void SvgIcon::setTint(QColor tint) {
    // Only Colouring::tint reads it, and an invalid colour there draws the asset's own colours.
    _tint = tint;
    update();
}

void SvgIcon::setSizeUnits(QSizeF sizeUnits) {
    _sizeUnits = sizeUnits;
    applyMetrics();
}

bool SvgIcon::hasPicture() {
    ensureLoaded();
    return _renderer.has_value();
}

void SvgIcon::ensureLoaded() {
    if (_loaded) return;
    // Set before reading, so a failed read or parse is logged once and not retried on every paint;
    // only setPath re-arms it.
    _loaded = true;
    std::optional<QByteArray> bytes;
    if (_colouring == Colouring::brand) {
        bytes = BrandSvg::themedSvg(_path);  // logs its own failure
    } else {
        QFile file(Assets::path(_path));
        if (file.open(QIODevice::ReadOnly)) {
            bytes = file.readAll();
        } else {
            TdLog::e(QStringLiteral("SvgIcon"), QStringLiteral("cannot read the asset ") + _path);
        }
    }
    if (!bytes) {
        // Dropping the renderer here also removes the picture of a previous path, leaving the box
        // empty.
        _renderer.reset();
        return;
    }
    _renderer.emplace(*bytes);
    if (!_renderer->isValid()) {
        TdLog::e(QStringLiteral("SvgIcon"), QStringLiteral("the asset is not valid SVG: ") + _path);
        _renderer.reset();
    }
}

QRectF SvgIcon::fitted(QSizeF natural, QRectF box) {
    // An empty natural size (for example an SVG without dimensions) fills the whole box.
    if (natural.isEmpty()) return box;
    const QSizeF s = natural.scaled(box.size(), Qt::KeepAspectRatio);
    // Centres the scaled size: a 100×50 picture in a 24×24 box becomes 24×12 at (0, 6).
    return QRectF(box.center() - QPointF(s.width() / 2, s.height() / 2), s);
}

QImage SvgIcon::render(const QByteArray& svg, QSizeF size, qreal dpr) {
    QSvgRenderer renderer(svg);
    if (!renderer.isValid() || size.isEmpty()) return {};
    // The size is given in logical pixels and multiplied by dpr, with a floor of 1×1. For example,
    // 24×24 at dpr 2 gives a 48×48 image that reports a logical size of 24×24.
    QImage image((size * dpr).toSize().expandedTo(QSize(1, 1)),
                 QImage::Format_ARGB32_Premultiplied);
    image.setDevicePixelRatio(dpr);
    image.fill(Qt::transparent);
    QPainter p(&image);
    renderer.render(&p, fitted(renderer.defaultSize(), QRectF(QPointF(), size)));
    return image;
}

void SvgIcon::paintEvent(QPaintEvent*) {
    ensureLoaded();
    if (!_renderer) return;
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF target = fitted(_renderer->defaultSize(), QRectF(rect()));
    // Renders the picture alone into a transparent image, so the tint acts only on the picture's
    // pixels and not on what the widget draws over.
    if (_colouring == Colouring::tint && _tint.isValid()) {
        const qreal dpr = devicePixelRatioF();
        QImage image((size() * dpr).expandedTo(QSize(1, 1)), QImage::Format_ARGB32_Premultiplied);
        image.setDevicePixelRatio(dpr);
        image.fill(Qt::transparent);
        {
            // Scoped so this painter ends before the image is read; an image still being painted
            // on must not be tinted.
            QPainter ip(&image);
            _renderer->render(&ip, target);
        }
        p.drawImage(QPointF(), tintSourceIn(image, _tint));
        return;
    }
    _renderer->render(&p, target);
}

QWidget* BrandSvg::asset(const QString& assetPath, double heightUnits,
                         std::optional<double> widthUnits, QWidget* parent) {
    // A missing width makes the box square at the given height.
    return new SvgIcon(assetPath, QSizeF(widthUnits.value_or(heightUnits), heightUnits),
                       SvgIcon::Colouring::brand, parent);
}

RasterIcon::RasterIcon(QString assetPath, QSizeF sizeUnits, QWidget* parent)
    : QWidget(parent), _path(std::move(assetPath)), _sizeUnits(sizeUnits) {
    setAttribute(Qt::WA_TransparentForMouseEvents);
    _units = new UnitsBinding(this, [this] {
        setFixedSize(sizeHint());
        update();
    });
    setFixedSize(RasterIcon::sizeHint());
}

QSize RasterIcon::sizeHint() const {
    const QSizeF px = _units->units().px(_sizeUnits);
    return QSize(int(std::ceil(px.width() - 1e-9)), int(std::ceil(px.height() - 1e-9)));
}

bool RasterIcon::hasPicture() {
    // The result is stored even when null, so an unreadable asset is logged once and not read
    // again.
    if (!_image) {
        QImage image = Assets::image(_path);
        if (image.isNull())
            TdLog::e(QStringLiteral("RasterIcon"),
                     QStringLiteral("cannot read the asset ") + _path);
        _image = image;
    }
    return !_image->isNull();
}

void RasterIcon::paintEvent(QPaintEvent*) {
    if (!hasPicture()) return;
    QPainter p(this);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    p.drawImage(SvgIcon::fitted(QSizeF(_image->size()), QRectF(rect())), *_image);
}

QWidget* makeLogo(double heightUnits, std::optional<double> widthUnits, QWidget* parent) {
    const QSizeF size(widthUnits.value_or(heightUnits), heightUnits);
    // The choice is made from the edition's flag, and both kinds of icon take the same size in
    // units.
    if (F::logoIsVector())
        return new SvgIcon(F::logoAssetPath(), size, SvgIcon::Colouring::asIs, parent);
    return new RasterIcon(F::logoAssetPath(), size, parent);
}

}  // namespace tavrel
