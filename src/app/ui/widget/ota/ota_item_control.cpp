#include "ui/widget/ota/ota_item_control.h"

#include <QLabel>
#include <QPainter>
#include <cmath>

#include "generated/l10n.h"
#include "manager/ota/tavrel_ota.h"
#include "ui/theme/brand_theme.h"
#include "ui/theme/font.h"
#include "ui/widget/base_button.h"
#include "ui/widget/dialog/alert_dialog.h"
#include "ui/widget/dialog/base_dialog.h"
#include "ui/widget/marquee_text.h"
#include "ui/widget/progress_button.h"
#include "ui/widget/toast.h"
#include "ui/widget/units.h"
#include "ui/widget/x_label.h"
#include "utils/async/async.h"
#include "utils/log/xlog.h"

namespace tavrel {

namespace {
const QString kTag = QStringLiteral("OtaUi");
constexpr QRgb kRedDot = 0xFFE63812;

void toast(QWidget* context, const QString& text) {
    ToastHelper::simpleShow(context, new XLabel(text, XTheme::fontMinorInfo()));
}

bool onScreen(const QWidget* w) { return w && w->isVisible() && w->window()->isVisible(); }

bool isMainModule(ModuleType type) { return type == mainModuleType(); }
}  // namespace

OtaItemControl::OtaItemControl(ModuleType type, Place place, bool force, QWidget* parent)
    : QWidget(parent), _type(type), _place(place), _force(force) {
    setObjectName(QStringLiteral("OtaItemControl"));
    _units = new UnitsBinding(this, [this] { applyMetrics(); });
    _listSub = otaForUi().itemList.listen([this](const std::uint64_t&) { follow(); });
    follow();
    applyMetrics();
}

QSize OtaItemControl::sizeHint() const {
    // The dot's strip beside the control: at least 3 pixels, whatever the rounding.
    const int control = int(_units->px(_widthUnits));
    return {control + std::max(3, int(std::ceil(_units->px(4)))), int(_units->px(56))};
}

namespace {
constexpr double kControlUnits = 148;
constexpr double kLabelUnits = 20;

// A control: 148 units, or as wide as its label needs at the label's size, measured in the
// scale it is drawn at: the button keeps 16 units clear at each end (rounded to pixels),
// and the label takes the width at which its overflow test passes, or it scrolls on hover.
double controlUnits(const QString& label, const Units& units) {
    if (label.isEmpty() || units.factor() <= 0) return kControlUnits;
    const QFont font = XFonts::t(kLabelUnits, 0xFFFFFFFF).font(units);
    const double ends = 2 * std::round(units.px(16));
    const double needPx = MaybeMarqueeText::fittingWidth(label, font) + 1 + ends;
    return std::max(kControlUnits, std::ceil(needPx / units.factor()));
}
}  // namespace

void OtaItemControl::applyMetrics() {
    // Also runs after construction, where a subclass's size is the one wanted.
    // NOLINTNEXTLINE(clang-analyzer-optin.cplusplus.VirtualCall)
    setFixedSize(sizeHint());
    if (!_control) return;
    _control->setFixedSize(int(_units->px(_widthUnits)), int(_units->px(48)));
    if (auto* smooth = qobject_cast<SmoothProgressButton*>(_control.data())) {
        smooth->button()->setFixedSize(_control->size());
    }
    _control->move(0, int(_units->px(4)));
}

void OtaItemControl::follow() {
    OtaItemPtr current = otaForUi().getOtaItem(_type);
    if (current == _item && _item) return;
    _item = std::move(current);
    _itemSub.reset();
    if (_item) _itemSub = _item->changes.listen([this](const std::uint64_t&) { rebuild(); });
    _builtStatus = -1;
    rebuild();
}

void OtaItemControl::rebuild() {
    const int status = _item ? _item->status : 0;
    const OtaControlSpec spec =
        _place == Place::bar
            ? otaBarControl(status)
            : otaLineControl(status, _item && isValidVersion(_item->currentVersion));
    if (_control && status == _builtStatus) {
        if (auto* smooth = qobject_cast<SmoothProgressButton*>(_control.data())) {
            smooth->setProgress(status == int(OtaStatus::downloaded) ? 1.0
                                                                     : _item->downloadProcess);
        }
        return;
    }
    _builtStatus = status;
    _spec = spec;
    if (_control) {
        _control->hide();
        _control->deleteLater();
    }
    _control = nullptr;
    // In the bar an empty control takes no room: the version line beside it has the width.
    if (_place == Place::bar) setVisible(_item && spec.kind != OtaControlKind::none);
    if (!_item || spec.kind == OtaControlKind::none) {
        update();
        return;
    }
    // The control takes the width its label needs, in the bar and in the centre's lines
    // ("Download Update" does not fit 148 units at the Lite width and was cut).
    const std::optional<double> font = kLabelUnits;
    _widthUnits = controlUnits(spec.label, _units->units());
    const double w = _widthUnits;
    QPointer<OtaItemControl> self(this);
    auto tap = [self] {
        if (self) self->onTap();
    };
    switch (spec.kind) {
    case OtaControlKind::progress: {
        const double p = status == int(OtaStatus::downloaded) ? 1.0 : _item->downloadProcess;
        const std::optional<QString> text =
            spec.label.isEmpty() ? std::nullopt : std::optional<QString>(spec.label);
        _control = new SmoothProgressButton(p, w, 48, font, text, tap, this);
        break;
    }
    case OtaControlKind::grey: {
        BaseButton::Options o;
        o.text = spec.label;
        o.backgroundColor = 0x1AFFFFFF;
        o.textColor = 0xFFFFFFFF;
        o.width = w;
        o.height = 48;
        o.fontSize = font;
        _control = new BaseButton(o, this);
        break;
    }
    case OtaControlKind::check: {
        BaseButton::Options o;
        o.text = spec.label;
        o.backgroundColor = (XColors::primary() & 0x00FFFFFF) | 0x33000000;
        o.borderColor = XColors::primary();
        o.textColor = 0xFFFFFFFF;
        o.width = w;
        o.height = 48;
        o.fontSize = font;
        o.onTap = tap;
        _control = new BaseButton(o, this);
        break;
    }
    default: {
        BaseButton::Options o;
        o.text = spec.label;
        o.width = w;
        o.height = 48;
        o.fontSize = font;
        o.onTap = tap;
        _control = new BaseButton(o, this);
        break;
    }
    }
    _control->setObjectName(QStringLiteral("control"));
    applyMetrics();
    _control->show();
    update();
}

void OtaItemControl::paintEvent(QPaintEvent*) {
    if (!_spec.redDot || !_control) return;
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor::fromRgba(kRedDot));
    const double d = _units->px(12);
    p.drawEllipse(QRectF(width() - d, 0, d, d));
}

void OtaItemControl::onTap() {
    if (!_item) return;
    auto& ota = otaForUi();
    switch (_spec.action) {
    case OtaControlAction::download:
        ota.downloadOta(_item);
        break;
    case OtaControlAction::pause:
        fireAndForget(ota.pauseDownload(_item), kTag);
        break;
    case OtaControlAction::check:
        fireAndForget(ota.checkOta(_type), kTag);
        break;
    case OtaControlAction::install:
        fireAndForget(installAction(this, _item, _place, _force), kTag);
        break;
    case OtaControlAction::none:
        break;
    }
}

QCoro::Task<> OtaItemControl::installAction(QPointer<OtaItemControl> self, OtaItemPtr item,
                                            Place place, bool force) {
    auto& ota = otaForUi();
    auto check = ota.checkFileAndRollbackOta(item);
    const bool good = co_await check;
    const bool shown = self && onScreen(self);
    if (!good) {
        if (shown) toast(self, S::current.str_update_file_corrupted());
        co_return;
    }
    if (!isMainModule(item->type)) {
        // Companions install without a confirmation; the app goes on running.
        fireAndForget(ota.installOneOTA(item), kTag);
        co_return;
    }
    if (!shown) {
        // Installing the main module quits the app; nobody is there to be asked.
        TdLog::d(kTag, QStringLiteral("install control left the screen, keep downloaded"));
        item->updateStatus(int(OtaStatus::downloaded));
        co_return;
    }
    if (place == Place::line && force) {
        fireAndForget(ota.installOneOTA(item), kTag);
        co_return;
    }
    _showInstallOtaDialog(self, item);
}

void _showInstallOtaDialog(QWidget* context, OtaItemPtr item) {
    auto decided = std::make_shared<bool>(false);
    auto holder = std::make_shared<QPointer<TavrelAlertDialog>>();
    auto* alert = new TavrelAlertDialog(
        context, S::current.str_update_version(),
        [item, decided, holder, ctx = QPointer<QWidget>(context)] {
            *decided = true;
            fireAndForget(otaForUi().installOneOTA(item), kTag);
            if (ctx) toast(ctx, S::current.str_exit_to_install());
            if (*holder) (*holder)->dismiss();
        },
        [item, decided, holder] {
            *decided = true;
            item->updateStatus(int(OtaStatus::downloaded));
            if (*holder) (*holder)->dismiss();
        });
    *holder = alert;
    alert->show();
    if (BaseDialog* dialog = alert->dialog()) {
        alert->setParent(dialog);
        // A backdrop tap is a Cancel: otherwise the item would stay installing, its button
        // grey, until the next start.
        QObject::connect(dialog, &BaseDialog::dismissed, [item, decided] {
            if (*decided) return;
            *decided = true;
            item->updateStatus(int(OtaStatus::downloaded));
        });
    }
}

}  // namespace tavrel
