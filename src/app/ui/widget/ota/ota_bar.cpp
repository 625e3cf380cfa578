/*
 * Lays out the update bar as one row: a version text that may scroll and takes the spare width
 * (stretch 1), and the main module's update control at its own width, centred vertically.
 */
#include "ui/widget/ota/ota_bar.h"

#include <QHBoxLayout>

#include "generated/l10n.h"
#include "manager/business/environment.h"
#include "ui/theme/font.h"
#include "ui/widget/marquee_text.h"
#include "ui/widget/ota/ota_item_control.h"
#include "ui/widget/ota/ota_ui.h"
#include "ui/widget/units.h"

namespace tavrel {

OtaBar::OtaBar(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("OtaBar"));
    auto* row = new QHBoxLayout(this);
    auto* version = new MaybeMarqueeText(QString(), XTheme::fontSubInfo(), true, this);
    version->setObjectName(QStringLiteral("version"));
    // The version comes from a provider, not a fixed string: the localised format filled with
    // uiVersionName().
    version->setTextProvider([] { return S::current.str_version_number(uiVersionName()); });
    row->addWidget(version, 1);
    _control = new OtaItemControl(mainModuleType(), OtaItemControl::Place::bar, false, this);
    row->addWidget(_control, 0, Qt::AlignVCenter);
    // Height and side margins are in units, re-applied on each units change.
    _units = new UnitsBinding(this, [this, row] {
        setFixedHeight(int(_units->px(74)));
        row->setContentsMargins(int(_units->px(24)), 0, int(_units->px(20)), 0);
    });
    // Also set here, for the units in force at construction.
    setFixedHeight(int(_units->px(74)));
    row->setContentsMargins(int(_units->px(24)), 0, int(_units->px(20)), 0);
}

}  // namespace tavrel
