/*
 * Builds the title bar widget, its small painted helpers and the about dialog's content. Sizes are
 * given in units and turned into pixels by UnitsBinding objects, whose callbacks re-apply them
 * when the units change and are also run once at construction. The bar listens to the update
 * notice so it can open the update centre, deferring that until the first-start agreement is
 * accepted. It also watches its top-level window's state to keep the maximise icon in step. Mouse
 * handlers on the bar's background turn a left press and move into a system window move, and a
 * double click into maximise or restore.
 */
#include "ui/page/common/action_bar.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>
#include <cmath>

#include "edition/flavors.h"
#include "generated/l10n.h"
#include "manager/business/environment.h"
#include "manager/ota/tavrel_ota.h"
#include "ui/theme/brand_theme.h"
#include "ui/theme/font.h"
#include "ui/widget/dialog/agreement_dialog.h"
#include "ui/widget/dialog/base_dialog.h"
#include "ui/widget/dialog/blur_panel.h"
#include "ui/widget/icon_box.h"
#include "ui/widget/mouse_state.h"
#include "ui/widget/ota/ota_dialog_content.h"
#include "ui/widget/ota/ota_ui.h"
#include "ui/widget/svg_icon.h"
#include "ui/widget/x_label.h"
#include "ui/window_kit_access.h"
#include "utils/async/async.h"
#include "utils/log/xlog.h"
#include "utils/windows_api.h"

namespace tavrel {

namespace {

// Log tag for the fire-and-forget launches of the agreement and privacy pages.
const QString kTag = QStringLiteral("ActionBar");
// Colours are QRgb with alpha in the top byte; QColor::fromRgba keeps that alpha when painting.
constexpr QRgb kBarColor = 0xE6000000;
constexpr QRgb kDivider = 0x1AFFFFFF;
constexpr QRgb kSeparator = 0x80FFFFFF;
constexpr QRgb kBadge = 0xFFE63812;

// A fixed box of units, optionally filled, for gaps and lines.
class UnitBox : public QWidget {
public:
    UnitBox(QSizeF units, std::optional<QRgb> color, QWidget* parent = nullptr)
        : QWidget(parent), _size(units), _color(color) {
        // Presses go through to the widget under it, so a gap on the bar still reaches the bar's
        // drag handling.
        setAttribute(Qt::WA_TransparentForMouseEvents);
        // Re-applies the size on each change of units; the call below sizes the box at
        // construction.
        _units = new UnitsBinding(this, [this] { apply(); });
        apply();
    }

protected:
    void paintEvent(QPaintEvent*) override {
        // A box without a colour is only a gap and paints nothing.
        if (!_color) return;
        QPainter(this).fillRect(rect(), QColor::fromRgba(*_color));
    }

private:
    void apply() {
        // Each side is at least 1 pixel: if px(1) gives 0.6, int() truncates it to 0 and qMax
        // raises it to 1, so a 1-unit line stays visible.
        setFixedSize(qMax(1, int(_units->px(_size.width()))),
                     qMax(1, int(_units->px(_size.height()))));
    }
    QSizeF _size;
    std::optional<QRgb> _color;
    UnitsBinding* _units;
};

// "Update" on a red label with radius 11.
class OtaBadge : public QWidget {
public:
    explicit OtaBadge(QWidget* parent) : QWidget(parent) {
        // Clicks reach the update icon under the badge.
        setAttribute(Qt::WA_TransparentForMouseEvents);
        auto* layout = new QHBoxLayout(this);
        _label = new XLabel(XFonts::t14(), this);
        _label->setTextProvider([] { return S::current.str_update(); });
        layout->addWidget(_label);
        // Padding of 4 units across and 1 unit down, then adjustSize so the badge fits around the
        // label.
        const auto margins = [this, layout] {
            layout->setContentsMargins(int(_units->px(4)), int(_units->px(1)), int(_units->px(4)),
                                       int(_units->px(1)));
            adjustSize();
        };
        _units = new UnitsBinding(this, margins);
        margins();  // from the start, not only after the first change of units
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        // Corner radius of 11 units, e.g. 6.6 pixels when a unit is 0.6 pixels.
        const double r = _units->px(11);
        QPainterPath path;
        path.addRoundedRect(QRectF(rect()), r, r);
        p.fillPath(path, QColor::fromRgba(kBadge));
    }

private:
    XLabel* _label;
    UnitsBinding* _units;
};

}  // namespace

ActionBar::ActionBar(Options options, QWidget* parent)
    : QWidget(parent), _options(std::move(options)) {
    setObjectName(QStringLiteral("ActionBar"));
    setAttribute(Qt::WA_StyledBackground, false);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    auto* row = new QHBoxLayout;
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);
    column->addLayout(row, 1);
    // A 1-unit divider under the row; the row takes all remaining height through its stretch of 1.
    column->addWidget(new UnitBox({1, 1}, kDivider, this));
    // Lifts the fixed width that UnitBox set, so the layout can stretch the divider across the
    // bar.
    column->itemAt(1)->widget()->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    column->itemAt(1)->widget()->setMaximumWidth(QWIDGETSIZE_MAX);

    // 24-unit gaps sit at both ends of the row; the stretch below pushes the buttons to the right.
    row->addWidget(new UnitBox({24, 1}, std::nullopt, this));
    row->addWidget(makeLogo(32, std::nullopt, this), 0, Qt::AlignVCenter);
    row->addWidget(new UnitBox({8, 1}, std::nullopt, this));
    auto* title = new XLabel(_options.title, XFonts::t28(), this);
    title->setObjectName(QStringLiteral("title"));
    row->addWidget(title, 0, Qt::AlignVCenter);
    row->addWidget(new UnitBox({8, 1}, std::nullopt, this));
    row->addStretch(1);
    // The update icon, the about button and the separator after them exist only when
    // F::hasOtaIconInActionBar is true.
    if (F::hasOtaIconInActionBar()) {
        // Tapping the icon opens a non-forced centre, whatever the current notice is.
        _otaIcon = _buildOtaIcon([this] { _launchUpdateDialog(false); }, this);
        row->addWidget(_otaIcon, 0, Qt::AlignVCenter);
        auto* about = new IconBox(
            QStringLiteral("images/ic_privacy.svg"), 36, 48, [this] { _launchPrivacyDialog(); },
            this);
        about->setObjectName(QStringLiteral("about"));
        row->addWidget(about, 0, Qt::AlignVCenter);
        row->addWidget(new UnitBox({12, 1}, std::nullopt, this));
        row->addWidget(new UnitBox({1, 16}, kSeparator, this), 0, Qt::AlignVCenter);
        row->addWidget(new UnitBox({12, 1}, std::nullopt, this));
    }
    if (_options.showMinimize) {
        _minimize = new IconBox(
            QStringLiteral("images/ic_minimize.svg"), 32, 48, [this] { windowMinimize(this); },
            this);
        _minimize->setObjectName(QStringLiteral("minimize"));
        row->addWidget(_minimize, 0, Qt::AlignVCenter);
    }
    if (_options.showMaximize) {
        _maximize = new IconBox(
            windowIsMaximized(this) ? QStringLiteral("images/ic_restore.svg")
                                    : QStringLiteral("images/ic_maximize.svg"),
            32, 48, [this] { windowToggleMaximize(this); }, this);
        _maximize->setObjectName(QStringLiteral("maximize"));
        row->addWidget(_maximize, 0, Qt::AlignVCenter);
    }
    // Close hides the window found by its title rather than closing this widget's window.
    _close = new IconBox(
        QStringLiteral("images/ic_close.svg"), 32, 48,
        [] { WindowsAPI::hideWindowByTitle(F::selfWindowTitle()); }, this);
    _close->setObjectName(QStringLiteral("close"));
    row->addWidget(_close, 0, Qt::AlignVCenter);
    row->addWidget(new UnitBox({24, 1}, std::nullopt, this));

    _units = new UnitsBinding(this, [this] { applyMetrics(); });
    applyMetrics();

    // Every change of the update type re-runs the notice check; the call after it handles the
    // value already present.
    _otaNotice = otaForUi().updateType.listen(
        [this](const OtaUpdateType&) { onNeedShowOtaNotifyChanged(); });
    onNeedShowOtaNotifyChanged();
}

ActionBar::~ActionBar() = default;

// Bar height is 74 units, e.g. 44 pixels when px(74) gives 44.4.
void ActionBar::applyMetrics() { setFixedHeight(qMax(1, int(_units->px(74)))); }

void ActionBar::paintEvent(QPaintEvent*) {
    QPainter(this).fillRect(rect(), QColor::fromRgba(kBarColor));
}

void ActionBar::showEvent(QShowEvent* e) {
    QWidget::showEvent(e);
    // The top-level window can change when the bar is reparented, so the filter moves to the new
    // window and leaves the old one.
    QWidget* w = window();
    if (w != _watchedWindow) {
        if (_watchedWindow) _watchedWindow->removeEventFilter(this);
        _watchedWindow = w;
        w->installEventFilter(this);
    }
    // Syncs the icon with any state the window reached while the bar was hidden.
    followMaximized();
}

bool ActionBar::eventFilter(QObject* watched, QEvent* event) {
    if (watched == _watchedWindow && event->type() == QEvent::WindowStateChange) {
        followMaximized();
    }
    // The base result is returned, so the watched window still gets every state change.
    return QWidget::eventFilter(watched, event);
}

void ActionBar::followMaximized() {
    if (!_maximize) return;
    _maximize->icon()->setPath(windowIsMaximized(this) ? QStringLiteral("images/ic_restore.svg")
                                                       : QStringLiteral("images/ic_maximize.svg"));
}

void ActionBar::mousePressEvent(QMouseEvent* e) {
    // Accepting the press below makes the following moves and the release come to this widget.
    if (!_options.draggable || e->button() != Qt::LeftButton) return QWidget::mousePressEvent(e);
    _pressed = true;
    _dragging = false;
    _pressAt = e->position().toPoint();
    e->accept();
}

void ActionBar::mouseMoveEvent(QMouseEvent* e) {
    // Once the system move has started, later moves go to the base handler.
    if (!_pressed || _dragging) return QWidget::mouseMoveEvent(e);
    // With a start distance of 10, a move 3 right and 2 down (length 5) does nothing yet; once the
    // length reaches 10, the drag starts.
    if ((e->position().toPoint() - _pressAt).manhattanLength() <
        QApplication::startDragDistance()) {
        return;
    }
    // The move starts once the pointer leaves the press, so a double click stays a click.
    _dragging = true;
    windowStartDragMove(this);
}

void ActionBar::mouseReleaseEvent(QMouseEvent* e) {
    // Clears both flags so the next press starts from scratch.
    _pressed = false;
    _dragging = false;
    QWidget::mouseReleaseEvent(e);
}

void ActionBar::mouseDoubleClickEvent(QMouseEvent* e) {
    if (!_options.draggable || e->button() != Qt::LeftButton) {
        return QWidget::mouseDoubleClickEvent(e);
    }
    // Clears the press so a move right after the double click starts no drag.
    _pressed = false;
    windowToggleMaximize(this);
    // Updates the icon now instead of waiting for the window's state-change event.
    followMaximized();
}

void ActionBar::onNeedShowOtaNotifyChanged() {
    const OtaUpdateType type = otaForUi().updateType.value();
    const bool force = type == OtaUpdateType::force;
    // A forced notice goes on every time; a normal one goes on only while no centre has been
    // opened yet; none, or a normal notice after an opening, returns here.
    if (!force && !(type == OtaUpdateType::normal && !_updateDialogShown)) return;
    if (!F::hasOtaIconInActionBar()) return;
    // The first start's agreement comes first: a centre over it (a forced one cannot be
    // closed) would keep the user from it. The notice is looked at again once it is entered.
    if (!_agreementEntered && AgreementDialog::isPending()) {
        // The accept callback is registered once, however many notices arrive while waiting.
        if (!_waitingForAgreement) {
            _waitingForAgreement = true;
            AgreementDialog::whenAccepted(this, [this] {
                _agreementEntered = true;
                onNeedShowOtaNotifyChanged();
            });
        }
        return;
    }
    // A centre already showing stays the one: notices turning force again would stack them.
    if (_updateDialog && _updateDialog->isShowing()) return;
    _launchUpdateDialog(force);
    // Set after a forced opening too, so a later normal notice opens nothing.
    _updateDialogShown = true;
}

void ActionBar::_launchUpdateDialog(bool force) {
    // _updateDialog is a QPointer, so it becomes null once the dialog is gone, and the isShowing
    // check then lets a new one open.
    _updateDialog = OtaDialogContent::open(this, force);
}

QWidget* ActionBar::_buildOtaIcon(std::function<void()> onTap, QWidget* parent) {
    auto* box = new QWidget(parent);
    box->setObjectName(QStringLiteral("otaIcon"));
    auto* icon =
        new IconBox(QStringLiteral("images/ic_update_2.svg"), 32, 48, std::move(onTap), box);
    auto* badge = new OtaBadge(box);
    badge->setObjectName(QStringLiteral("badge"));
    // The badge lies 8 units over the icon's box, both at the top: placed by hand, since a
    // layout cannot overlap its widgets (and takes a negative spacing for its default).
    auto units = std::make_shared<UnitsBinding*>(nullptr);
    // units is shared with the lambda because the binding that place reads is created only after
    // place exists; until it is set, place does nothing.
    const auto place = [box, icon, badge, units] {
        if (!*units) return;
        icon->adjustSize();
        badge->adjustSize();
        // Example: if px(8) gives 4.8, it rounds to 5; an icon 29 wide puts the badge at x 24, and
        // a badge 40 wide then makes the box 64 wide.
        const int over = int(std::round((*units)->px(8)));
        // Clamped so a narrow icon never pushes the badge left of the box.
        const int x = std::max(0, icon->width() - over);
        icon->move(0, 0);
        badge->move(x, 0);
        const bool shown = !badge->isHidden();
        // A hidden badge adds nothing, so the box is then only the icon's size.
        const int w = shown ? std::max(icon->width(), x + badge->width()) : icon->width();
        box->setFixedSize(w, std::max(icon->height(), shown ? badge->height() : 0));
        // Keeps the badge drawn over the icon where they overlap.
        badge->raise();
    };
    *units = new UnitsBinding(box, place);
    // A new locale changes the badge text's width, so the placement is redone.
    QObject::connect(&S::notifier(), &intl::LocalizationNotifier::localeLoaded, box, place);
    const auto follow = [badge, place](const OtaUpdateType& t) {
        // The badge shows for any update type other than none.
        badge->setVisible(t != OtaUpdateType::none);
        place();
    };
    // Sets the badge for the current value before any change arrives.
    follow(otaForUi().updateType.value());
    otaForUi().updateType.listen(box, follow);
    return box;
}

BaseDialog* ActionBar::_launchPrivacyDialog() {
    auto* dialog = new BaseDialog(this);
    // The close callback checks this guard, so a tap after the dialog is gone does nothing.
    QPointer<BaseDialog> guard(dialog);
    dialog->content(buildAboutContent([guard] {
        if (guard) guard->dismiss();
    }));
    dialog->show(true);
    return dialog;
}

void ActionBar::_launchUserAgreementPage() {
    // Static so buildAboutContent, itself static, can hand it to makeLink; the launch runs through
    // fireAndForget under kTag.
    fireAndForget(WindowsAPI::launchApp(F::userAgreementUrl()), kTag);
}

void ActionBar::_launchPrivacyPage() {
    fireAndForget(WindowsAPI::launchApp(F::privacyUrl()), kTag);
}

namespace {

// A link: the text in t24 weight 400, primary lightened by the hover rule with step 0.3.
QWidget* makeLink(std::function<QString()> text, std::function<void()> onTap, QWidget* parent) {
    // The detector handles the tap and hands its mouse state to the child built below.
    auto* detector = new MouseGestureDetector(parent);
    detector->setOnTap(std::move(onTap));
    detector->setChild([text](MouseStateProvider& provider, QWidget* p) -> QWidget* {
        auto* label = new XLabel(XFonts::t24(400, XColors::primary()), p);
        label->setTextProvider(text);
        label->setAlignment(Qt::AlignCenter);
        // Re-colours the label on every mouse-state change of the detector.
        const auto restyle = [label, &provider] {
            label->setStyle(XFonts::t24(
                400, MouseStateColorExt::getColor(provider.state(), XColors::primary(), 0.3)));
        };
        QObject::connect(&provider, &MouseStateProvider::changed, label, restyle);
        return label;
    });
    return detector;
}

}  // namespace

QWidget* ActionBar::buildAboutContent(std::function<void()> onClose) {
    // Built without a parent; the caller places the panel, e.g. inside a BaseDialog for the about
    // button.
    auto* panel = new BlurPanel;
    panel->setObjectName(QStringLiteral("AboutDialog"));
    auto* column = new QVBoxLayout(panel);
    auto* closeRow = new QHBoxLayout;
    closeRow->addStretch(1);
    auto* close =
        new IconBox(QStringLiteral("images/ic_close.svg"), 32, 48, std::move(onClose), panel);
    close->setObjectName(QStringLiteral("close"));
    closeRow->addWidget(close);
    column->addLayout(closeRow);
    column->addStretch(1);
    column->addWidget(makeLogo(120, 120, panel), 0, Qt::AlignHCenter);
    column->addStretch(2);
    auto* name = new XLabel(F::productName(), XFonts::t30(std::nullopt, 500), panel);
    name->setObjectName(QStringLiteral("productName"));
    name->setAlignment(Qt::AlignCenter);
    column->addWidget(name);
    column->addStretch(2);
    auto* version = new XLabel(XFonts::t30(std::nullopt, 500), panel);
    version->setObjectName(QStringLiteral("version"));
    version->setAlignment(Qt::AlignCenter);
    version->setTextProvider([] { return S::current.str_version_number(uiVersionName()); });
    column->addWidget(version);
    column->addStretch(2);
    auto* links = new QHBoxLayout;
    links->addStretch(1);
    auto* agreement = makeLink([] { return S::current.str_user_agreement(); },
                               &ActionBar::_launchUserAgreementPage, panel);
    agreement->setObjectName(QStringLiteral("userAgreement"));
    links->addWidget(agreement);
    links->addWidget(new UnitBox({16, 1}, std::nullopt, panel));
    links->addWidget(new UnitBox({1, 20}, kSeparator, panel), 0, Qt::AlignVCenter);
    links->addWidget(new UnitBox({16, 1}, std::nullopt, panel));
    auto* privacy = makeLink([] { return S::current.str_privacy_policy(); },
                             &ActionBar::_launchPrivacyPage, panel);
    privacy->setObjectName(QStringLiteral("privacy"));
    links->addWidget(privacy);
    links->addStretch(1);
    column->addLayout(links);
    column->addStretch(2);
    auto* copyright = new XLabel(F::copyRightInfo(), XFonts::t20(0x99FFFFFF), panel);
    copyright->setAlignment(Qt::AlignCenter);
    column->addWidget(copyright);
    column->addStretch(4);
    // The same shared-pointer pattern as the update icon: the binding is created after the lambda
    // that reads it.
    auto metrics = std::make_shared<UnitsBinding*>(nullptr);
    *metrics = new UnitsBinding(panel, [panel, closeRow, metrics] {
        if (!*metrics) return;
        const auto& u = **metrics;
        // 900 by 513 units, e.g. 540 by 307 pixels when a unit is 0.6 pixels, since 513 × 0.6 =
        // 307.8 truncates to 307.
        panel->setFixedSize(int(u.px(900)), int(u.px(513)));
        const int m = int(u.px(16));
        closeRow->setContentsMargins(m, m, m, m);
    });
    // Sizes the panel now, before any change of units calls the lambda.
    panel->setFixedSize(int((*metrics)->px(900)), int((*metrics)->px(513)));
    return panel;
}

}  // namespace tavrel
