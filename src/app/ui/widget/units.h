#pragma once

#include <QObject>
#include <QPointer>
#include <QRectF>
#include <QSizeF>
#include <QWidget>
#include <functional>

namespace tavrel {

// Design units: every size on the screens is given in units; n units are n × factor logical
// pixels. A root (UnitsScope) holds the factor for everything below it and emits changed()
// when it changes; the kit's controls then re-apply their metrics in place.
class Units : public QObject {
    Q_OBJECT
public:
    explicit Units(double factor = 1.0, QObject* parent = nullptr);

    double factor() const { return _factor; }
    double px(double units) const { return units * _factor; }
    QSizeF px(QSizeF units) const { return units * _factor; }
    // Fractional pixel sizes of text go through point sizes: pixels at the given logical DPI.
    double pointSizeForPx(double px) const { return px * 72.0 / _dpi; }
    double dpi() const { return _dpi; }

    void setFactor(double factor);
    void setDpi(double dpi);

    // The factor of a scaled root: the smaller of width ÷ design width and height ÷ design
    // height, for text as for every other size.
    static double scaledFactor(QSizeF windowSize, QSizeF designSize);

    // The units of the nearest root above (or at) a widget; a root-less widget gets a
    // process-wide fallback of factor 1.
    static Units& of(const QWidget* widget);
    static Units& fallback();

signals:
    void changed();

private:
    double _factor;
    double _dpi = 96.0;
};

// A root that gives its subtree its units: scaled from its own size over a design size
// (Lite), or a fixed factor (full).
class UnitsScope : public QWidget {
    Q_OBJECT
public:
    static constexpr QSizeF kLiteDesignSize{1430, 1300};
    static constexpr QSizeF kFullDesignSize{1920, 1080};

    // Scaled over `designSize`.
    UnitsScope(QSizeF designSize, QWidget* parent);
    // Fixed.
    UnitsScope(double fixedFactor, QWidget* parent);

    // Up to date also while hidden (a hidden widget's resize comes as an event only later).
    Units& units() {
        update();
        return _units;
    }
    bool isScaled() const { return _scaled; }

protected:
    void resizeEvent(QResizeEvent* e) override;
    void changeEvent(QEvent* e) override;

private:
    void update();
    Units _units;
    QSizeF _design;
    bool _scaled;
};

// Binds a kit widget to the units of its root: looks the root up again when the widget is
// reparented, polished or shown, and calls `apply` when the factor it sees changes, so
// metrics are re-applied in place (text, scroll positions and phases stay).
class UnitsBinding : public QObject {
    Q_OBJECT
public:
    UnitsBinding(QWidget* owner, std::function<void()> apply);

    const Units& units() const { return *_units; }
    double px(double units) const { return _units->px(units); }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void resolve(bool force);
    QWidget* _owner;
    QPointer<Units> _units;
    QMetaObject::Connection _connection;
    std::function<void()> _apply;
    double _lastFactor = -1;
};

}  // namespace tavrel
