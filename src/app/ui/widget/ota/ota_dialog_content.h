#pragma once

#include <QPointer>
#include <QWidget>
#include <map>

#include "manager/ota/ota_item.h"
#include "ui/widget/dialog/base_dialog.h"
#include "ui/widget/ota/ota_item_control.h"
#include "utils/observable.h"

namespace tavrel {

class BaseDialog;
class IconBox;
class OtaItemControl;
class UnitsBinding;
class XLabel;

// One line of the update centre: the module's title and description, its version with a
// tag, and its update control. Without an item the line is empty.
class OtaItemLineWidget : public QWidget {
    Q_OBJECT
public:
    OtaItemLineWidget(ModuleType type, bool force, QWidget* parent = nullptr);
    OtaItemControl* control() const { return _control; }
    QString versionText() const;
    QString tagText() const;

private:
    void refresh();

    ModuleType _type;
    QPointer<OtaItemControl> _control;
    XLabel* _version = nullptr;
    XLabel* _tag = nullptr;
    Subscription _itemSub;
    Subscription _listSub;
    OtaItemPtr _item;
};

// The update centre: a header with the title (and a close icon unless forced), the column
// headings and one line per supported module. A forced centre gets its close icon, and
// its backdrop closes it, once a forced item's download has failed.
class OtaDialogContent : public QWidget {
    Q_OBJECT
public:
    OtaDialogContent(BaseDialog* dialog, bool force, QWidget* parent = nullptr);

    // Opens the centre over the context's window.
    static BaseDialog* open(QWidget* context, bool force);

    bool closable() const { return _closable; }
    IconBox* closeIcon() const { return _close; }
    QWidget* header() const { return _header; }
    OtaItemLineWidget* lineOf(ModuleType type) const;

private:
    void watchForcedItems();
    void applyMetrics();

    QPointer<BaseDialog> _dialog;
    bool _force;
    bool _closable;
    IconBox* _close = nullptr;
    QWidget* _header = nullptr;
    std::map<ModuleType, OtaItemLineWidget*> _lines;
    std::vector<Subscription> _forcedSubs;
    std::map<const OtaItem*, bool> _sawDownload;
    UnitsBinding* _units;
};

}  // namespace tavrel
