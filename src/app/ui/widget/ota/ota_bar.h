#pragma once

#include <QWidget>

namespace tavrel {

class OtaItemControl;
class UnitsBinding;

// The update bar: the version text and the main module's update control.
class OtaBar : public QWidget {
    Q_OBJECT
public:
    explicit OtaBar(QWidget* parent = nullptr);
    OtaItemControl* control() const { return _control; }

private:
    OtaItemControl* _control;
    UnitsBinding* _units;
};

}  // namespace tavrel
