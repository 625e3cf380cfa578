/*
 * Builds the update centre's content: a header with the title and close control, a band of column
 * headings, and one line per supported module in a fixed order. Each line shows the module's
 * title, description, installed version with a tag, and its update control, refreshing when its
 * item changes or the item list brings a new item for its type. In forced mode the close control
 * is hidden until a forced download that was seen running falls back to available. open wraps the
 * content in a BaseDialog and shows it.
 */
#include "ui/widget/ota/ota_dialog_content.h"

#include <QHBoxLayout>
#include <QPainter>
#include <QVBoxLayout>
#include <cmath>

#include "generated/l10n.h"
#include "manager/ota/tavrel_ota.h"
#include "ui/theme/font.h"
#include "ui/widget/dialog/base_dialog.h"
#include "ui/widget/dialog/blur_panel.h"
#include "ui/widget/icon_box.h"
#include "ui/widget/marquee_text.h"
#include "ui/widget/ota/ota_item_control.h"
#include "ui/widget/ota/ota_ui.h"
#include "ui/widget/units.h"
#include "ui/widget/x_label.h"

namespace tavrel {

namespace {
// The tag's fill, fully opaque.
constexpr QRgb kTagColor = 0xFFD2FF3F;
constexpr double kActionsWidth = 160;

// A row of the centre: 2, 3 and 3 shares and a fixed 160 units.
QHBoxLayout* shareRow(QWidget* a, QWidget* b, QWidget* c, QWidget* d) {
    // Stretch 2:3:3 splits what d, at stretch 0, leaves: with 800 pixels left, a gets 200 and b
    // and c 300 each.
    auto* row = new QHBoxLayout;
    row->addWidget(a, 2);
    row->addWidget(b, 3);
    row->addWidget(c, 3);
    row->addWidget(d, 0);
    return row;
}

class Band : public QWidget {
public:
    using QWidget::QWidget;

protected:
    void paintEvent(QPaintEvent*) override {
        // White at alpha 13 of 255, a faint lightening over the panel.
        QPainter(this).fillRect(rect(), QColor(255, 255, 255, 13));
    }
};

class VersionTag : public XLabel {
public:
    explicit VersionTag(QWidget* parent) : XLabel(XFonts::t18(0xFF000000), parent) {
        setObjectName(QStringLiteral("tag"));
        // The margins leave room between the text and the rounded fill.
        setContentsMargins(6, 1, 6, 1);
    }

protected:
    void paintEvent(QPaintEvent* e) override {
        {
            // The painter is scoped so it ends before XLabel paints with its own painter on the
            // same widget.
            QPainter p(this);
            p.setRenderHint(QPainter::Antialiasing);
            p.setPen(Qt::NoPen);
            p.setBrush(QColor::fromRgba(kTagColor));
            p.drawRoundedRect(QRectF(rect()), 4, 4);
        }
        XLabel::paintEvent(e);
    }
};
}  // namespace

OtaItemLineWidget::OtaItemLineWidget(ModuleType type, bool force, QWidget* parent)
    : QWidget(parent), _type(type) {
    setObjectName(QStringLiteral("OtaItemLine"));
    _item = otaForUi().getOtaItem(type);
    // Without an item the line stays empty: no children, layout or subscriptions. refresh and the
    // accessors check _version for this case.
    if (!_item) return;
    auto* title = new XLabel(OtaItemInfoExt::title(type), XTheme::fontInfo(), this);
    auto* desc = new MaybeMarqueeText(QString(), XTheme::fontSubInfo(), true, this);
    // The type is captured by value, so the provider holds no reference to this widget.
    desc->setTextProvider([type] { return OtaItemInfoExt::desc(type); });
    auto* versionCell = new QWidget(this);
    auto* vrow = new QHBoxLayout(versionCell);
    vrow->setContentsMargins(0, 0, 0, 0);
    _version = new XLabel(XTheme::fontInfo(), versionCell);
    _version->setObjectName(QStringLiteral("version"));
    _tag = new VersionTag(versionCell);
    vrow->addWidget(_version, 0, Qt::AlignVCenter);
    // The tag is as high as its text, not the line: centred beside the version.
    _tag->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    vrow->addWidget(_tag, 0, Qt::AlignVCenter);
    vrow->addStretch(1);
    _control = new OtaItemControl(type, OtaItemControl::Place::line, force, this);
    auto* layout = shareRow(title, desc, versionCell, _control);
    setLayout(layout);
    // Each change of the item refreshes the version and tag.
    _itemSub = _item->changes.listen([this](const std::uint64_t&) { refresh(); });
    _listSub = otaForUi().itemList.listen([this](const std::uint64_t&) {
        OtaItemPtr current = otaForUi().getOtaItem(_type);
        // The item list may hold a new item for this type; a missing one or the same one keeps the
        // current item and subscription.
        if (!current || current == _item) return;
        _item = std::move(current);
        // The subscription moves to the new item, so its changes refresh this line.
        _itemSub = _item->changes.listen([this](const std::uint64_t&) { refresh(); });
        refresh();
    });
    // Fills the version and tag before any change arrives.
    refresh();
}

// Empty when the line was built without an item.
QString OtaItemLineWidget::versionText() const { return _version ? _version->text() : QString(); }
QString OtaItemLineWidget::tagText() const { return _tag ? _tag->text() : QString(); }

void OtaItemLineWidget::refresh() {
    if (!_item || !_version) return;
    const std::optional<QString> current = OtaItemInfoExt::currentVersion(_type);
    // An absent or invalid current version shows the not-installed text instead.
    const bool valid = isValidVersion(current);
    _version->setFixedText(valid ? *current : S::current.str_not_installed());
    // The offered version is passed empty when no update info is present.
    _tag->setFixedText(otaVersionTag(_item->otaInfo.has_value(), _item->status, valid,
                                     _item->otaInfo ? _item->otaInfo->version : QString()));
}

OtaDialogContent::OtaDialogContent(BaseDialog* dialog, bool force, QWidget* parent)
    : QWidget(parent), _dialog(dialog), _force(force), _closable(!force) {
    setObjectName(QStringLiteral("OtaDialogContent"));
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    auto* panel = new BlurPanel(this);
    outer->addWidget(panel);
    auto* column = new QVBoxLayout(panel);
    column->setSpacing(0);

    _header = new QWidget(panel);
    _header->setObjectName(QStringLiteral("header"));
    auto* header = new QHBoxLayout(_header);
    header->setContentsMargins(0, 0, 0, 0);
    auto* title = new XLabel(XFonts::t30(), panel);
    title->setTextProvider([] { return S::current.str_update_center(); });
    header->addWidget(title, 1);
    // The guard makes the close button do nothing once the dialog is gone.
    QPointer<BaseDialog> guard(dialog);
    _close = new IconBox(
        QStringLiteral("images/ic_close.svg"), 32, 48,
        [guard] {
            if (guard) guard->dismiss();
        },
        panel);
    _close->setObjectName(QStringLiteral("close"));
    // Hidden in forced mode until a failed forced download shows it.
    _close->setVisible(!force);
    header->addWidget(_close);
    column->addWidget(_header);

    auto* band = new Band(panel);
    // Each heading label lives in the band and takes its text from a provider.
    const auto heading = [band](std::function<QString()> text) {
        auto* l = new XLabel(XTheme::fontSubInfo(), band);
        l->setTextProvider(std::move(text));
        return l;
    };
    auto* actions = heading([] { return S::current.str_actions(); });
    band->setLayout(shareRow(heading([] { return S::current.str_app_name(); }),
                             heading([] { return S::current.str_features(); }),
                             heading([] { return S::current.str_current_version(); }), actions));
    column->addWidget(band, 1);
    // Lines follow this fixed order; a type missing from supportModules gets no line, so lineOf
    // returns null for it.
    const ModuleType order[] = {mainModuleType(), ModuleType::ombrelDepth3d, ModuleType::sv3dApp};
    const auto& modules = otaForUi().supportModules;
    for (const ModuleType t : order) {
        if (std::find(modules.begin(), modules.end(), t) == modules.end()) continue;
        auto* line = new OtaItemLineWidget(t, force, panel);
        _lines[t] = line;
        // The band and every line get stretch 1, so they share the panel's height equally.
        column->addWidget(line, 1);
    }
    _units = new UnitsBinding(this, [this] { applyMetrics(); });
    applyMetrics();
    (void)actions;
    if (force) watchForcedItems();
}

void OtaDialogContent::applyMetrics() {
    setMinimumWidth(int(_units->px(1080)));
    setMaximumWidth(int(_units->px(1280)));
    setFixedSize(int(_units->px(1180)), int(_units->px(380)));
    // The header height is rounded to the nearest pixel, the other sizes truncated: px(86) of
    // 107.5 gives 108, not 107.
    _header->setFixedHeight(int(std::round(_units->px(86))));
    // Each control recomputes its size hint, so the layouts pick up the new units.
    for (auto* w : findChildren<OtaItemControl*>()) w->updateGeometry();
}

OtaItemLineWidget* OtaDialogContent::lineOf(ModuleType type) const {
    const auto it = _lines.find(type);
    return it == _lines.end() ? nullptr : it->second;
}

void OtaDialogContent::watchForcedItems() {
    // A forced download that fails sends its item back to available: the user must be able
    // to close the centre then, or a broken download would lock them out.
    for (const auto& item : otaForUi().otaItems) {
        if (!item->otaInfo || !item->otaInfo->isForce) continue;
        // The raw pointer is only a map key; the callback reaches the item through a weak pointer
        // and stops once the item is gone.
        const OtaItem* key = item.get();
        // The forced download usually runs already when the centre opens.
        _sawDownload[key] =
            item->status == int(OtaStatus::downloading) || item->status == int(OtaStatus::paused);
        std::weak_ptr<OtaItem> weak = item;
        _forcedSubs.push_back(item->changes.listen([this, key, weak](const std::uint64_t&) {
            auto it = weak.lock();
            // Once closable, the centre stays closable and further changes are ignored.
            if (!it || _closable) return;
            const int s = it->status;
            if (s == int(OtaStatus::downloading) || s == int(OtaStatus::paused)) {
                _sawDownload[key] = true;
            } else if (s == int(OtaStatus::available) && _sawDownload[key]) {
                _closable = true;
                _close->setVisible(true);
                // The barrier is made dismissible too, so a click outside also closes the dialog.
                if (_dialog && _dialog->layer()) _dialog->layer()->setBarrierDismissible(true);
            }
        }));
    }
}

BaseDialog* OtaDialogContent::open(QWidget* context, bool force) {
    auto* dialog = new BaseDialog(context);
    // The content gets the dialog, so its close control can dismiss it.
    dialog->content(new OtaDialogContent(dialog, force));
    // show receives !force, the same flag that hides the close control.
    dialog->show(!force);
    return dialog;
}

}  // namespace tavrel
