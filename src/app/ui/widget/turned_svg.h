#pragma once

#include <QString>
#include <QSvgRenderer>
#include <QWidget>

namespace tavrel {

class UnitsBinding;

// A picture of an SVG asset, square, turned by quarter turns clockwise; it takes no input.
class TurnedSvg : public QWidget {
public:
    TurnedSvg(const QString& asset, double sizeUnits, QWidget* parent);
    void setQuarterTurns(int turns);
    int quarterTurns() const { return _turns; }

protected:
    void paintEvent(QPaintEvent*) override;

private:
    void applyMetrics();

    QSvgRenderer _renderer;
    double _size;
    int _turns = 0;
    UnitsBinding* _units;
};

}  // namespace tavrel
