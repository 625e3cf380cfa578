#pragma once

#include <QImage>
#include <QWidget>

class QVariantAnimation;

namespace tavrel {

// The video page's loading picture, turned by the page's animation (degrees).
class TurningImage : public QWidget {
public:
    TurningImage(QVariantAnimation* turn, QWidget* parent);

protected:
    void paintEvent(QPaintEvent*) override;

private:
    QImage _image;
    double _angle = 0;
};

}  // namespace tavrel
