/*
 * Builds the Lite page: an action bar above a PageStateView, which asks this page, as its
 * PageViews, for a loading view and a body. Both views split a row with splitRow: a left column, a
 * one-pixel divider and a right part. The body puts the list column beside the LiteGamePanel; the
 * loading view puts a spinner beside a skeleton of the panel. Each change of the view model runs
 * onViewModelChanged. It switches the reload control between spinner and button, rebuilds the list
 * only when the displayed list object changes, and hands the selection to the panel. Sizes follow
 * the units through bindMetrics.
 */
#include "ui/page/lite/lite_main_page.h"

#include <QHBoxLayout>
#include <QPainter>
#include <QStackedWidget>
#include <QVBoxLayout>

#include "edition/flavors.h"
#include "generated/l10n.h"
#include "ui/app_main.h"
#include "ui/page/common/action_bar.h"
#include "ui/page/lite/lite_game_list.h"
#include "ui/page/lite/lite_game_panel.h"
#include "ui/theme/brand_theme.h"
#include "ui/theme/font.h"
#include "ui/tray/tray_controller.h"
#include "ui/widget/icon_box.h"
#include "ui/widget/ota/ota_bar.h"
#include "ui/widget/search_bar.h"
#include "ui/widget/svg_icon.h"
#include "ui/widget/toast.h"
#include "ui/widget/units.h"
#include "ui/widget/x_label.h"
#include "utils/async/async.h"
#include "utils/log/xlog.h"

namespace tavrel {

namespace {

// Tag for this file's log lines and for the reload coroutine started with fireAndForget.
const QString kTag = QStringLiteral("LiteMainPage");
// Stretch factors of splitRow's left and right parts: spare width is shared 447 to 980, about 31%
// to the left column.
constexpr int kLeftFlex = 447;
constexpr int kRightFlex = 980;
// ARGB: white with alpha 0x1A, a faint line on the black page.
constexpr QRgb kDivider = 0x1AFFFFFF;
constexpr QRgb kSkeletonBar = 0xFF2A2A2A;

// Calls `apply` with the owner's units now and whenever they change.
void bindMetrics(QWidget* owner, std::function<void(const Units&)> apply) {
    // The binding's callback needs the binding it belongs to, which does not exist yet when the
    // lambda is built; the shared holder is filled right after, and the null check covers any call
    // before that.
    auto holder = std::make_shared<UnitsBinding*>(nullptr);
    *holder = new UnitsBinding(owner, [holder, apply] {
        if (*holder) apply((*holder)->units());
    });
    // The first apply runs here, so the widths and margins are set before the first change of
    // units.
    apply((*holder)->units());
}

// Paints its whole rect in one ARGB colour; mouse events pass through it to what lies beneath.
class Fill : public QWidget {
public:
    Fill(QRgb color, QWidget* parent) : QWidget(parent), _color(color) {
        setAttribute(Qt::WA_TransparentForMouseEvents);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter(this).fillRect(rect(), QColor::fromRgba(_color));
    }

private:
    QRgb _color;
};

QWidget* divider(QWidget* parent) {
    // Width is fixed to one pixel; the height comes from the row layout it is placed in.
    auto* line = new Fill(kDivider, parent);
    line->setObjectName(QStringLiteral("divider"));
    line->setFixedWidth(1);
    return line;
}

// A vector picture at a width in units, its height from the picture's own proportions.
QWidget* pictureAtWidth(const QString& asset, double widthUnits, double naturalW, double naturalH,
                        QWidget* parent) {
    // Example: 919 units wide with a natural size of 919×150 gives 919 * 150 / 919 = 150 units
    // high.
    return new SvgIcon(asset, QSizeF(widthUnits, widthUnits * naturalH / naturalW),
                       SvgIcon::Colouring::asIs, parent);
}

XLabel* plainLabel(TextSource::Provider text, const TextStyle& style, QWidget* parent) {
    auto* label = new XLabel(style, parent);
    // Plain text keeps game names and translated strings from being read as rich text.
    label->setTextFormat(Qt::PlainText);
    label->setTextProvider(std::move(text));
    return label;
}

}  // namespace

LiteMainPage::LiteMainPage(GameManagers managers, QWidget* parent)
    : QWidget(parent), _actions(std::make_shared<GameActions>(managers)) {
    setObjectName(QStringLiteral("LiteMainPage"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    // Of the window buttons only close (to the tray) remains.
    _actionBar = new ActionBar({F::productName(), false, false, false}, this);
    layout->addWidget(_actionBar);
    auto vm = std::make_unique<LiteMainPageViewModel>(managers);
    // The raw pointer is taken before ownership moves into the PageStateView, so the connect below
    // can still reach the model.
    LiteMainPageViewModel* model = vm.get();
    _pageState = new PageStateView(*this, std::move(vm), this);
    layout->addWidget(_pageState, 1);
    // After the page-state view's own listener: the body of a new state exists by then.
    connect(model, &BaseViewModel::changed, this, &LiteMainPage::onViewModelChanged);
    // Started only after both listeners are connected, so the first state change reaches the page.
    _pageState->start();
    _tray = std::make_unique<TrayController>(LiteMainPage::tag(), F::selfWindowTitle());
    _tray->_addTrayIcon();
}

LiteMainPage::~LiteMainPage() {
    // The tray goes first.
    _tray.reset();
    if (auto* vm = viewModel()) {
        // Cut before dispose, so notices sent during teardown never reach onViewModelChanged on a
        // page being destroyed.
        disconnect(vm, nullptr, this, nullptr);
        vm->dispose();
    }
    // The page-state view holds a reference to this page and the body uses members such as _clock,
    // so it is deleted here, while those members still exist, rather than later with the QWidget
    // children.
    delete _pageState;
    _pageState = nullptr;
}

LiteMainPageViewModel* LiteMainPage::viewModel() const {
    // The static_cast holds because the constructor gave the PageStateView a
    // LiteMainPageViewModel.
    return _pageState ? static_cast<LiteMainPageViewModel*>(_pageState->viewModel()) : nullptr;
}

LiteGameListView* LiteMainPage::listView() const { return _list; }
TavrelSearchBar* LiteMainPage::searchBar() const { return _search; }
LiteGamePanel* LiteMainPage::panel() const { return _panel; }

void LiteMainPage::paintEvent(QPaintEvent*) { QPainter(this).fillRect(rect(), Qt::black); }

// `parent` is unused. The row layout goes onto `left`'s parent widget, which is then returned. So
// `left` must already be a child of the holder (view or body), and that holder must have no layout
// of its own.
QWidget* LiteMainPage::splitRow(QWidget* parent, QWidget* left, QWidget* right) {
    (void)parent;
    auto* row = new QHBoxLayout;
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);
    row->addWidget(left, kLeftFlex);
    row->addWidget(divider(left->parentWidget()));
    row->addWidget(right, kRightFlex);
    auto* holder = left->parentWidget();
    holder->setLayout(row);
    return holder;
}

QWidget* LiteMainPage::buildLoading(QWidget* parent) {
    auto* view = new QWidget(parent);
    view->setObjectName(QStringLiteral("loadingView"));
    auto* left = new QWidget(view);
    // The left column: the spinner and the loading text, 120 units down from the top.
    auto* column = new QVBoxLayout(left);
    auto* spinner = new Spinner(_clock, 48, left);
    spinner->setObjectName(QStringLiteral("loadingSpinner"));
    column->addWidget(spinner, 0, Qt::AlignHCenter);
    auto* text = plainLabel([] { return S::current.str_loading(); }, XTheme::fontSubInfo(), left);
    text->setObjectName(QStringLiteral("loadingText"));
    text->setAlignment(Qt::AlignHCenter);
    column->addWidget(text, 0, Qt::AlignHCenter);
    column->addStretch(1);
    bindMetrics(left, [column](const Units& u) {
        column->setContentsMargins(0, int(u.px(120)), 0, 0);
        column->setSpacing(int(u.px(16)));
    });
    // The right part shows the panel's outline while the lists load.
    splitRow(view, left, _buildSkeleton(view));
    return view;
}

QWidget* LiteMainPage::_buildSkeleton(QWidget* parent) {
    auto* skeleton = new QWidget(parent);
    skeleton->setObjectName(QStringLiteral("skeleton"));
    auto* column = new QVBoxLayout(skeleton);
    column->setAlignment(Qt::AlignTop | Qt::AlignLeft);
    // A full-width bar and, in the row below, a 166-unit bar pushed to the right by a stretch.
    auto* wide = new Fill(kSkeletonBar, skeleton);
    column->addWidget(wide);
    auto* row = new QHBoxLayout;
    row->addStretch(1);
    auto* narrow = new Fill(kSkeletonBar, skeleton);
    row->addWidget(narrow);
    column->addLayout(row);
    // White at alpha 0x99, for the two section headings.
    const TextStyle heading = XTheme::fontInfo(0x99FFFFFF);
    column->addWidget(plainLabel([] { return S::current.str_game_info(); }, heading, skeleton));
    column->addWidget(
        pictureAtWidth(QStringLiteral("images/bg_skeleton_0.svg"), 919, 919, 150, skeleton));
    column->addWidget(plainLabel([] { return S::current.str_3d_settings(); }, heading, skeleton));
    column->addWidget(
        pictureAtWidth(QStringLiteral("images/bg_skeleton_1.svg"), 919, 919, 340, skeleton));
    column->addStretch(1);
    bindMetrics(skeleton, [column, wide, narrow](const Units& u) {
        column->setContentsMargins(int(u.px(48)), int(u.px(36)), int(u.px(48)), int(u.px(24)));
        column->setSpacing(int(u.px(20)));
        wide->setFixedHeight(int(u.px(48)));
        narrow->setFixedSize(int(u.px(166)), int(u.px(48)));
    });
    return skeleton;
}

QWidget* LiteMainPage::buildBody(QWidget* parent) {
    auto* body = new QWidget(parent);
    body->setObjectName(QStringLiteral("body"));
    QWidget* list = _buildGameListWidget(body);
    QWidget* panel = _buildGameDetailWidget(body);
    splitRow(body, list, panel);
    // The new body shows the lists as they are now.
    _hasShownList = false;
    _reloadShowsSpinner.reset();
    // Called directly because the view model may not change again while this body is shown.
    onViewModelChanged();
    return body;
}

QWidget* LiteMainPage::_buildGameListWidget(QWidget* parent) {
    auto* column = new QWidget(parent);
    column->setObjectName(QStringLiteral("listColumn"));
    auto* outer = new QVBoxLayout(column);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);
    auto* inner = new QVBoxLayout;
    outer->addLayout(inner, 1);

    auto* searchRow = new QHBoxLayout;
    searchRow->setContentsMargins(0, 0, 0, 0);
    QPointer<LiteMainPage> self(this);
    _search = new TavrelSearchBar(
        [self](const QString& text) {
            // The callback owns no page; the QPointer turns a search after the page's deletion
            // into a no-op.
            if (self && self->viewModel()) self->viewModel()->filter(text);
        },
        [] { return S::current.str_searching_game(); }, column);
    searchRow->addWidget(_search, 1);
    // One line at start-up naming the page and a text it shows, in the language it shows.
    TdLog::d(QStringLiteral("LiteMainPage"),
             QStringLiteral("LiteMainPage shows ") + S::current.str_searching_game());
    _reload = _buildLoadingIcon(column);
    searchRow->addWidget(_reload, 0, Qt::AlignVCenter);
    inner->addLayout(searchRow);

    _listStack = new QStackedWidget(column);
    _list = new LiteGameListView(_selectedGameId, _listStack);
    connect(_list, &QAbstractItemView::clicked, this, [this](const QModelIndex& index) {
        // Maps the clicked row to its game; the view model's selectItem then notifies, and
        // onViewModelChanged updates the list and the panel.
        const GameVO* game = _list ? _list->gameModel()->gameAt(index.row()) : nullptr;
        if (game && viewModel()) viewModel()->selectItem(game->gameId);
    });
    // The stack shows either the list or the empty notice; onViewModelChanged picks one by the
    // list's size.
    _listStack->addWidget(_list);
    _empty = new QWidget(_listStack);
    _empty->setObjectName(QStringLiteral("emptyNotice"));
    auto* emptyColumn = new QVBoxLayout(_empty);
    emptyColumn->addStretch(1);
    emptyColumn->addWidget(new SvgIcon(QStringLiteral("images/ic_empty.svg"), QSizeF(100, 100),
                                       SvgIcon::Colouring::asIs, _empty),
                           0, Qt::AlignHCenter);
    auto* emptyText =
        plainLabel([] { return S::current.str_no_games(); }, XTheme::fontSubInfo(), _empty);
    emptyText->setObjectName(QStringLiteral("emptyText"));
    emptyColumn->addWidget(emptyText, 0, Qt::AlignHCenter);
    emptyColumn->addStretch(1);
    _listStack->addWidget(_empty);
    inner->addWidget(_listStack, 1);
    // Added to the outer layout, so the update bar spans the column without the inner margins.
    outer->addWidget(new OtaBar(column));
    bindMetrics(column, [inner, searchRow](const Units& u) {
        inner->setContentsMargins(int(u.px(24)), int(u.px(24)), int(u.px(16)), int(u.px(12)));
        inner->setSpacing(int(u.px(16)));
        searchRow->setSpacing(int(u.px(12)));
    });
    return column;
}

// An empty 48-unit box with a layout; refreshReloadControl puts the spinner or the button into it.
QWidget* LiteMainPage::_buildLoadingIcon(QWidget* parent) {
    auto* box = new QWidget(parent);
    box->setObjectName(QStringLiteral("reloadControl"));
    auto* layout = new QHBoxLayout(box);
    layout->setContentsMargins(0, 0, 0, 0);
    bindMetrics(box, [box](const Units& u) { box->setFixedSize(int(u.px(48)), int(u.px(48))); });
    return box;
}

void LiteMainPage::refreshReloadControl() {
    LiteMainPageViewModel* vm = viewModel();
    if (!_reload || !vm) return;
    const bool spinning = vm->isAutoLoading();
    // The optional is empty after construction and after buildBody, so it never equals a bool, and
    // the first call always builds the content.
    if (_reloadShowsSpinner == spinning) return;
    _reloadShowsSpinner = spinning;
    // Every direct child widget is removed. Hiding first takes it off screen at once (a Spinner
    // also leaves its clock), and deleteLater frees it outside this call.
    for (QWidget* w : _reload->findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
        w->hide();
        w->deleteLater();
    }
    QWidget* content = nullptr;
    if (spinning) {
        // The periodic run is under way: a turning spinner that takes no clicks.
        content = new Spinner(_clock, 32, _reload);
        content->setObjectName(QStringLiteral("reloadSpinner"));
    } else {
        QPointer<LiteMainPage> self(this);
        content = new IconBox(
            QStringLiteral("images/ic_loading.svg"), 32, 48,
            [self] {
                // The tap goes through the page's reload, which refuses while the periodic run is
                // active.
                if (self) self->reload();
            },
            _reload);
        content->setObjectName(QStringLiteral("reloadButton"));
    }
    _reload->layout()->addWidget(content);
    content->show();
}

void LiteMainPage::reload() {
    LiteMainPageViewModel* vm = viewModel();
    // Also guards reloadAndReport, which calls viewModel() without a null check.
    if (!vm || vm->isAutoLoading()) return;
    fireAndForget(reloadAndReport(), kTag);
}

QCoro::Task<> LiteMainPage::reloadAndReport() {
    // The control that was tapped goes with the body when the loading view comes; the page
    // is what decides whether a notice may still appear.
    QPointer<LiteMainPage> self(this);
    auto load = viewModel()->load();
    // The load puts the page into its loading state, which replaces the body, so the page may be
    // gone when the await resumes.
    const ModResultEnum result = co_await load;
    if (!self) co_return;
    TextSource::Provider text;
    // Only a network error or a failed data load produces a notice; every other result ends here
    // silently.
    if (result == ModResultEnum::networkError)
        text = [] { return S::current.str_network_load_failed(); };
    else if (result == ModResultEnum::jsonLoadFailed)
        text = [] { return S::current.str_data_load_failed(); };
    if (!text) co_return;
    auto* label = plainLabel(std::move(text), XTheme::fontMinorInfo(), nullptr);
    label->setObjectName(QStringLiteral("toastText"));
    ToastHelper::simpleShow(self, label);
}

QWidget* LiteMainPage::_buildGameDetailWidget(QWidget* parent) {
    // The page itself is passed as `page`, the object the panel's failure notices check.
    _panel = new LiteGamePanel(_actions, this, parent);
    return _panel;
}

void LiteMainPage::onViewModelChanged() {
    LiteMainPageViewModel* vm = viewModel();
    if (!vm) return;
    refreshReloadControl();
    // The list and the rest exist only while a body is shown.
    if (!_list) return;
    const auto& displayed = vm->displayedGames();
    // Worked out before the stored id is overwritten on the next line.
    const bool selectionMoved = _selectedGameId != vm->selectedGameId();
    _selectedGameId = vm->selectedGameId();
    // GameList is a shared_ptr, so this compares list objects, not their games. Example: clearing
    // the search switches displayedGames from the filtered list back to the whole list, a
    // different object, and the list is rebuilt.
    if (!_hasShownList || displayed != _shownList) {
        _hasShownList = true;
        _shownList = displayed;
        ++_listBuilds;
        _list->gameModel()->setGames(displayed);
        // A null list counts as empty and shows the notice.
        const std::size_t size = displayed ? displayed->size() : 0;
        TdLog::d(kTag, QStringLiteral("_buildGameListWidget size ") + QString::number(size));
        _listStack->setCurrentWidget(size ? static_cast<QWidget*>(_list) : _empty.data());
        // Reported only when the list has rows.
        if (size) markFirstContentFrame();
        _list->selectionMoved();
    } else if (selectionMoved) {
        // The same list is kept and only the highlight is moved.
        _list->selectionMoved();
    }
    // Taken from the whole list by id; with no selection (-1) the panel gets none and shows only
    // its background.
    if (_panel) _panel->setGame(vm->getSelectItem());
}

}  // namespace tavrel
