#pragma once

#include <QColor>
#include <QImage>
#include <QSizeF>
#include <QSvgRenderer>
#include <QWidget>
#include <optional>

#include "ui/widget/units.h"

namespace tavrel {

// An SVG asset ("images/x.svg") in a box of width × height units, fitted with its aspect
// kept and centred. Colouring: the asset's own colours, the brand's (BrandSvg), or one tint
// over its shape. An asset that cannot be read or parsed is logged once and the box stays
// empty. Transparent for the mouse.
class SvgIcon : public QWidget {
    Q_OBJECT
public:
    enum class Colouring { asIs, brand, tint };

    SvgIcon(QString assetPath, QSizeF sizeUnits, Colouring colouring = Colouring::asIs,
            QWidget* parent = nullptr);

    void setPath(const QString& assetPath);
    void setTint(QColor tint);
    void setSizeUnits(QSizeF sizeUnits);
    const QString& path() const { return _path; }
    // Whether a picture was loaded (false: the empty box).
    bool hasPicture();

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

    // The SVG drawn into an image of `size` logical pixels (fit, centred); a null image for
    // bytes that do not parse.
    static QImage render(const QByteArray& svg, QSizeF size, qreal dpr = 1.0);
    // Where a picture of `natural` size lies when fitted into `box`.
    static QRectF fitted(QSizeF natural, QRectF box);

protected:
    void paintEvent(QPaintEvent*) override;

private:
    void ensureLoaded();
    void applyMetrics();

    QString _path;
    QSizeF _sizeUnits;
    Colouring _colouring;
    QColor _tint;
    bool _loaded = false;
    std::optional<QSvgRenderer> _renderer;
    UnitsBinding* _units;
};

// A raster asset ("images/x.png") fitted into a box of units; an unreadable one is logged
// once and the box stays empty.
class RasterIcon : public QWidget {
    Q_OBJECT
public:
    RasterIcon(QString assetPath, QSizeF sizeUnits, QWidget* parent = nullptr);
    bool hasPicture();
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent*) override;

private:
    QString _path;
    QSizeF _sizeUnits;
    std::optional<QImage> _image;
    UnitsBinding* _units;
};

// The edition's logo (vector or raster by theme) at height × width units.
QWidget* makeLogo(double heightUnits, std::optional<double> widthUnits = std::nullopt,
                  QWidget* parent = nullptr);

}  // namespace tavrel
