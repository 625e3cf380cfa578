/*
 * Builds the main page: an action bar above a scrollable tab column beside a content area that
 * hosts the router's shell. The page is its own PageViews, so its PageStateView calls buildBody
 * once the view model is normal and the gate is open. Tab selection lives in the view model. A tap
 * goes through tapTab, which stores the tab and moves the shell to the matching branch, and each
 * tab item follows the view model's changed signal to mark itself selected. Sizes are in units,
 * re-applied by UnitsBinding callbacks.
 */
#include "ui/page/full/full_main_page.h"

#include <QHBoxLayout>
#include <QPainter>
#include <QPainterPath>
#include <QScrollArea>
#include <QVBoxLayout>

#include "edition/flavors.h"
#include "generated/l10n.h"
#include "ui/page/common/action_bar.h"
#include "ui/router/stateful_shell.h"
#include "ui/theme/assets.h"
#include "ui/theme/brand_theme.h"
#include "ui/theme/font.h"
#include "ui/tray/tray_controller.h"
#include "ui/widget/dialog/agreement_dialog.h"
#include "ui/widget/marquee_text.h"
#include "ui/widget/mouse_gesture_detector.h"
#include "ui/widget/svg_icon.h"
#include "ui/widget/units.h"
#include "ui/widget/x_label.h"

namespace tavrel {

// These names also form tab items' object names, such as tab:game.
QString fullPageTabName(FullPageTab tab) {
    switch (tab) {
    case FullPageTab::game:
        return QStringLiteral("game");
    case FullPageTab::video3d:
        return QStringLiteral("video3d");
    case FullPageTab::videoHarvale:
        return QStringLiteral("videoHarvale");
    case FullPageTab::model3d:
        return QStringLiteral("model3d");
    case FullPageTab::modelViewer:
        return QStringLiteral("modelViewer");
    }
    // Reached only for a value outside the enum; the result is then an empty string.
    return {};
}

QString fullPageTabPrinted(FullPageTab tab) {
    return QStringLiteral("FullPageTab.") + fullPageTabName(tab);
}

// Notifies even when the tab is unchanged; tapTab checks before calling.
void FullMainPageViewModel::setSelectTab(FullPageTab tab) {
    _selectTab = tab;
    notifyListeners();
}

namespace {

constexpr QRgb kColumnColor = 0xE6000000;
constexpr QRgb kContentColor = 0xFF1E1E1E;

// The content area: the fill, the mask image tiled at image scale 3.5, and the shell.
class ContentArea : public QWidget {
public:
    explicit ContentArea(QWidget* parent) : QWidget(parent) {
        // It paints every pixel of itself: nothing under it is painted, and a list over it
        // knows its background is not plain.
        setAttribute(Qt::WA_OpaquePaintEvent);
        // A missing image leaves _tile null, so only the fill is painted.
        const QImage mask = Assets::image(QStringLiteral("images/bg_mask.png"));
        if (!mask.isNull()) {
            _tile = QPixmap::fromImage(mask);
            // A device pixel ratio of 3.5 draws the tile smaller: a 350-pixel-wide image covers
            // 100 logical pixels.
            _tile.setDevicePixelRatio(3.5);
        }
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.fillRect(rect(), QColor::fromRgba(kContentColor));
        if (!_tile.isNull()) p.drawTiledPixmap(rect(), _tile);
    }

private:
    QPixmap _tile;
};

// A plain rectangle of one colour, used behind the tab column.
class Fill : public QWidget {
public:
    Fill(QRgb color, QWidget* parent) : QWidget(parent), _color(color) {}

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter(this).fillRect(rect(), QColor::fromRgba(_color));
    }

private:
    QRgb _color;
};

// A tab item's box: primary with radius 6 when selected, the label a marquee that scrolls
// while selected, hovered or pressed.
class TabItemBox : public QWidget {
public:
    TabItemBox(std::function<QString()> text, MouseStateProvider& provider, QWidget* parent)
        : QWidget(parent), _provider(provider) {
        // The gesture detector around it takes the mouse; this box only paints.
        setAttribute(Qt::WA_TransparentForMouseEvents);
        auto* row = new QHBoxLayout(this);
        _label = new MaybeMarqueeText(QString(), XTheme::fontSubTitle(), false, this);
        _label->setTextProvider(std::move(text));
        row->addWidget(_label, 1, Qt::AlignVCenter);
        // Height of 58 units and padding of 48 units left and 24 right, applied now and on each
        // change of units.
        _units = new UnitsBinding(this, [this, row] {
            setFixedHeight(int(_units->px(58)));
            row->setContentsMargins(int(_units->px(48)), 0, int(_units->px(24)), 0);
        });
        setFixedHeight(int(_units->px(58)));
        row->setContentsMargins(int(_units->px(48)), 0, int(_units->px(24)), 0);
        // Any hover or press change re-styles, so the marquee starts or stops.
        QObject::connect(&provider, &MouseStateProvider::changed, this, [this] { restyle(); });
    }
    void setSelected(bool on) {
        // _styled makes the first call restyle even when on equals the default false.
        if (on == _selected && _styled) return;
        _selected = on;
        restyle();
    }
    bool selected() const { return _selected; }
    MaybeMarqueeText* label() const { return _label; }

protected:
    void paintEvent(QPaintEvent*) override {
        // An unselected item paints nothing itself; the hover background comes from the detector.
        if (!_selected) return;
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        QPainterPath path;
        const double r = _units->px(6);
        path.addRoundedRect(QRectF(rect()), r, r);
        p.fillPath(path, QColor::fromRgba(XColors::primary()));
    }

private:
    void restyle() {
        _styled = true;
        _label->setStyle(_selected ? XTheme::fontPriorityTitle(XColors::onPrimary())
                                   : XTheme::fontSubTitle());
        // The marquee runs while the item is selected, hovered or pressed.
        _label->setEnableMarquee(_selected || _provider.state() != MouseState::normal);
        // Repaints so the selected fill appears or goes.
        update();
    }
    MouseStateProvider& _provider;
    MaybeMarqueeText* _label;
    UnitsBinding* _units;
    bool _selected = false;
    bool _styled = false;
};

}  // namespace

FullMainPage::FullMainPage(StatefulShell* shell, QWidget* parent) : QWidget(parent), _shell(shell) {
    setObjectName(QStringLiteral("FullMainPage"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    // 1. The tray: registered for the page's lifetime, the icon added.
    _tray = std::make_unique<TrayController>(FullMainPage::tag(), F::selfWindowTitle());
    _tray->_addTrayIcon();
    // 2. The view model, started through the page-state view's guard.
    _pageState = new PageStateView(*this, std::make_unique<FullMainPageViewModel>(), this);
    layout->addWidget(_pageState);
    // After start the gate is open; if the view model is normal by then, the body is built within
    // this call.
    _pageState->start();
    // 3. The agreement, after the page's first frame.
    AgreementDialog::showIfNeeded(this);
}

FullMainPage::~FullMainPage() {
    // The views go first (the shell, handed over by the router, lives in them).
    delete _pageState;
}

FullMainPageViewModel* FullMainPage::viewModel() const {
    // Null while _pageState is unset; the cast relies on the view model being the
    // FullMainPageViewModel made in the constructor.
    return _pageState ? static_cast<FullMainPageViewModel*>(_pageState->viewModel()) : nullptr;
}

QWidget* FullMainPage::buildBody(QWidget* parent) {
    auto* body = new QWidget(parent);
    auto* column = new QVBoxLayout(body);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    // The title is the product name; the bar is draggable and shows minimise and maximise buttons.
    _actionBar = new ActionBar({F::productName(), true, true, true}, body);
    column->addWidget(_actionBar);
    auto* row = new QHBoxLayout;
    row->setSpacing(0);
    column->addLayout(row, 1);
    QWidget* tabs = _buildTab(body);
    row->addWidget(tabs);
    auto* content = new ContentArea(body);
    content->setObjectName(QStringLiteral("content"));
    auto* contentLayout = new QVBoxLayout(content);
    contentLayout->setContentsMargins(0, 0, 0, 0);
    // Adding the shell to the content layout reparents it into the body, so it goes with the body.
    if (_shell) contentLayout->addWidget(_shell);
    row->addWidget(content, 1);
    // The tab column is 358 units wide, e.g. 214 pixels at 0.6 pixels per unit, since 214.8
    // truncates to 214.
    auto binding = std::make_shared<UnitsBinding*>(nullptr);
    *binding = new UnitsBinding(tabs, [tabs, binding] {
        if (*binding) tabs->setFixedWidth(int((*binding)->px(358)));
    });
    tabs->setFixedWidth(int((*binding)->px(358)));
    return body;
}

QWidget* FullMainPage::_buildTab(QWidget* parent) {
    auto* column = new Fill(kColumnColor, parent);
    column->setObjectName(QStringLiteral("tabColumn"));
    auto* outer = new QVBoxLayout(column);
    outer->setContentsMargins(0, 0, 0, 0);
    auto* scroll = new QScrollArea(column);
    scroll->setFrameShape(QFrame::NoFrame);
    // The inner list fills the scroll width; horizontal scrolling is off, so only vertical
    // scrolling remains.
    scroll->setWidgetResizable(true);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // Transparent so the column's fill shows through.
    scroll->setStyleSheet(QStringLiteral("background: transparent;"));
    outer->addWidget(scroll);
    auto* inner = new QWidget;
    inner->setObjectName(QStringLiteral("tabInner"));
    auto* list = new QVBoxLayout(inner);
    list->setSpacing(0);
    // Items stack from the top, and the stretch at the end takes the leftover height.
    list->setAlignment(Qt::AlignTop);
    list->addWidget(_buildTabGroupTitle(
        QStringLiteral("images/ic_game.svg"), [] { return S::current.str_game(); }, inner));
    list->addWidget(_buildTabItem(
        FullPageTab::game, [] { return S::current.str_my_games(); }, inner));
    // Video tabs exist only when the flavour shows the section; otherwise tabItem returns null for
    // them.
    if (F::showVideoSection()) {
        list->addWidget(_buildTabGroupTitle(
            QStringLiteral("images/ic_video.svg"), [] { return S::current.str_video(); }, inner));
        list->addWidget(_buildTabItem(
            FullPageTab::video3d, [] { return S::current.str_3d_video_player(); }, inner));
        list->addWidget(_buildTabItem(
            FullPageTab::videoHarvale, [] { return S::current.str_harvale_video_3d(); }, inner));
    }
    list->addStretch(1);
    scroll->setWidget(inner);
    auto binding = std::make_shared<UnitsBinding*>(nullptr);
    // Padding of 36 units across and 20 units down, re-applied on each change of units.
    const auto apply = [list, binding] {
        if (!*binding) return;
        const auto& u = **binding;
        list->setContentsMargins(int(u.px(36)), int(u.px(20)), int(u.px(36)), int(u.px(20)));
    };
    *binding = new UnitsBinding(inner, apply);
    apply();
    return column;
}

QWidget* FullMainPage::_buildTabGroupTitle(const QString& icon, std::function<QString()> text,
                                           QWidget* parent) {
    auto* row = new QWidget(parent);
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(new SvgIcon(icon, QSizeF(40, 40), SvgIcon::Colouring::asIs, row));
    auto* gap = new QWidget(row);
    layout->addWidget(gap);
    auto* label = new XLabel(XTheme::fontSubTitle(), row);
    label->setTextProvider(std::move(text));
    layout->addWidget(label, 1);
    auto binding = std::make_shared<UnitsBinding*>(nullptr);
    // Row height of 68 units and an 8-unit gap between the icon and the label.
    const auto apply = [row, gap, layout, binding] {
        if (!*binding) return;
        row->setFixedHeight(int((*binding)->px(68)));
        gap->setFixedWidth(int((*binding)->px(8)));
        layout->setSpacing(0);
    };
    *binding = new UnitsBinding(row, apply);
    apply();
    return row;
}

QWidget* FullMainPage::_buildTabItem(FullPageTab tab, std::function<QString()> text,
                                     QWidget* parent) {
    auto* holder = new QWidget(parent);
    holder->setObjectName(QStringLiteral("tab:") + fullPageTabName(tab));
    auto* layout = new QVBoxLayout(holder);
    auto* detector = new MouseGestureDetector(holder);
    // The detector draws the hover background behind the box.
    detector->setShowHoverBackground(true);
    TabItemBox* box = nullptr;
    detector->setChild([&box, text](MouseStateProvider& provider, QWidget* p) -> QWidget* {
        box = new TabItemBox(text, provider, p);
        return box;
    });
    layout->addWidget(detector);
    // The tap may come after the page is gone; the QPointer makes it do nothing then.
    QPointer<FullMainPage> self(this);
    detector->setOnTap([self, tab] {
        if (self) self->tapTab(tab);
    });
    // Marks the box selected when the view model's tab equals this item's tab.
    const auto follow = [this, box, tab] {
        if (auto* vm = viewModel()) box->setSelected(vm->selectTab() == tab);
    };
    follow();
    // viewModel() is null until _pageState is set, which skips both the marking and the
    // connection; the box is the connection's context.
    if (auto* vm = viewModel()) QObject::connect(vm, &BaseViewModel::changed, box, follow);
    auto binding = std::make_shared<UnitsBinding*>(nullptr);
    const auto apply = [layout, binding] {
        if (*binding)
            layout->setContentsMargins(0, int((*binding)->px(5)), 0, int((*binding)->px(5)));
    };
    *binding = new UnitsBinding(holder, apply);
    apply();
    // A rebuilt body overwrites the entry, and QPointer makes a deleted item read as null.
    _tabItems[tab] = holder;
    return holder;
}

QWidget* FullMainPage::tabItem(FullPageTab tab) const {
    const auto it = _tabItems.find(tab);
    return it == _tabItems.end() ? nullptr : it->second.data();
}

void FullMainPage::tapTab(FullPageTab tab) {
    // Only a different tab is stored, so a repeated tap notifies no one.
    if (auto* vm = viewModel(); vm && vm->selectTab() != tab) vm->setSelectTab(tab);
    // The shell always moves, to the branch numbered by the tab's enum position; for example,
    // videoHarvale is branch 2.
    if (_shell) _shell->goBranch(int(tab));
}

}  // namespace tavrel
