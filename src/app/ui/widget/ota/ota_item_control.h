#pragma once

#include <QPointer>
#include <QWidget>

#include "manager/ota/ota_item.h"
#include "ui/widget/ota/ota_ui.h"
#include "utils/observable.h"

namespace tavrel {

class UnitsBinding;

// The update control of one module's item in a box of 152 × 56 units (the control 148 × 48,
// the red dot at the top right), following the item, and the current item of its type when
// the manager's list is rebuilt. Without an item it is empty. In the bar the control grows
// to hold its whole label, and an empty control takes no room.
class OtaItemControl : public QWidget {
    Q_OBJECT
public:
    enum class Place { bar, line };
    OtaItemControl(ModuleType type, Place place, bool force, QWidget* parent = nullptr);

    const OtaItemPtr& item() const { return _item; }
    QWidget* control() const { return _control; }
    const OtaControlSpec& spec() const { return _spec; }
    bool hasRedDot() const { return _spec.redDot; }
    QSize sizeHint() const override;

    // The install action: checks the file, then confirms, installs or leaves it downloaded.
    static QCoro::Task<> installAction(QPointer<OtaItemControl> self, OtaItemPtr item, Place place,
                                       bool force);

protected:
    void paintEvent(QPaintEvent* e) override;

private:
    void follow();
    void rebuild();
    void applyMetrics();
    void onTap();

    ModuleType _type;
    Place _place;
    bool _force;
    OtaItemPtr _item;
    Subscription _itemSub;
    Subscription _listSub;
    OtaControlSpec _spec;
    int _builtStatus = -1;
    double _widthUnits = 148;  // of the control
    QPointer<QWidget> _control;
    UnitsBinding* _units;
};

// The install confirmation: Confirm installs (the app then quits); Cancel, the close icon or
// the backdrop set the item back to downloaded.
void _showInstallOtaDialog(QWidget* context, OtaItemPtr item);

}  // namespace tavrel
