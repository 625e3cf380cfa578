/*
 * Builds the detail page of one game. GameDetailPage creates its view model and gives it to a
 * PageStateView, which builds the GameDetailBody through `buildBody`. The body shows a header with
 * the name and a back control over a scrolling column: the banner, which carries the status and
 * uninstall blocks, then the basic-information and 3D-information blocks. Every change of the view
 * model reaches the four blocks through `follow`. When the view model reports that the game is
 * gone, the page pops itself on a later turn of the event loop.
 */
#include "ui/page/game/game_detail_page.h"

#include <QHBoxLayout>
#include <QLinearGradient>
#include <QPainter>
#include <QScrollArea>
#include <QTimer>
#include <QVBoxLayout>
#include <cmath>

#include "generated/l10n.h"
#include "ui/image/net_image_cache.h"
#include "ui/page/game/game_basic_info_widget.h"
#include "ui/page/game/game_block.h"
#include "ui/page/game/game_tavrel_info_widget.h"
#include "ui/page/game/game_tavrel_status_widget.h"
#include "ui/router/navigator.h"
#include "ui/theme/font.h"
#include "ui/widget/mouse_gesture_detector.h"
#include "ui/widget/mouse_state.h"
#include "ui/widget/svg_icon.h"
#include "ui/widget/x_label.h"
#include "utils/async/async.h"
#include "utils/log/xlog.h"

namespace tavrel {

namespace {
const QString kTag = QStringLiteral("GameDetailPage");
constexpr double kSidePadding = 36;
constexpr QRgb kBackColor = 0x99FFFFFF;

// Unit values are rounded to whole pixels, as layouts need ints.
int px(const UnitsBinding* u, double units) { return int(std::lround(u->px(units))); }

void bindUnits(QWidget* owner, std::function<void(const UnitsBinding&)> apply) {
    // The shared holder lets the callback reach the binding it belongs to. The callback checks the
    // holder, so a call before the pointer is stored does nothing, and `apply` runs once right
    // away.
    auto holder = std::make_shared<UnitsBinding*>(nullptr);
    *holder = new UnitsBinding(owner, [holder, apply] {
        if (*holder) apply(**holder);
    });
    apply(**holder);
}
}  // namespace

// ---- banner -------------------------------------------------------------------------------

GameBanner::GameBanner(const GameVO& game, QWidget* status, QWidget* uninstall, QWidget* parent)
    : QWidget(parent),
      _source(game.backgroundImage ? *game.backgroundImage : QString()),
      _hasImage(!_source.isEmpty()),
      _status(status),
      _uninstall(uninstall) {
    setObjectName(QStringLiteral("GameBanner"));
    // The blocks come without a parent; the banner takes them, and Qt deletes them with it.
    if (status) status->setParent(this);
    if (uninstall) uninstall->setParent(this);
    if (!_hasImage) {
        auto* row = new QHBoxLayout(this);
        row->setContentsMargins(0, 0, 0, 0);
        if (status) row->addWidget(status, 0, Qt::AlignLeft | Qt::AlignVCenter);
        row->addStretch(1);
        if (uninstall) row->addWidget(uninstall, 0, Qt::AlignRight | Qt::AlignVCenter);
    } else {
        QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
        // With an image, height depends on width, so the enclosing layout asks `heightForWidth`.
        policy.setHeightForWidth(true);
        setSizePolicy(policy);
    }
    _units = new UnitsBinding(this, [this] {
        updateGeometry();
        place();
        request();
    });
    // Over the image the blocks are placed by hand: again whenever their content changes.
    if (_hasImage) {
        if (status) status->installEventFilter(this);
        if (uninstall) uninstall->installEventFilter(this);
    }
}

bool GameBanner::eventFilter(QObject* watched, QEvent* event) {
    // The event is passed on, so the blocks' own layouts still run.
    if (event->type() == QEvent::LayoutRequest) place();
    return QWidget::eventFilter(watched, event);
}

int GameBanner::boxHeight(int widthPx, double pxPerUnit) {
    // The box's aspect is the available width over the available height clamped to
    // [1532/500, 1532/250]; in the page's scrolling column the height is unbounded, so the
    // aspect is the smallest, and the box is at most 750 units high.
    const double h = std::min(widthPx / kMinAspect, kMaxHeightUnits * pxPerUnit);
    return int(std::lround(h));
}

int GameBanner::heightForWidth(int width) const {
    if (!_hasImage) return QWidget::heightForWidth(width);
    return boxHeight(width, _units->px(1));
}

QSize GameBanner::sizeHint() const {
    if (!_hasImage) return QWidget::sizeHint();
    // At least 1, so an unshown banner still reports a non-zero hint.
    const int w = std::max(width(), 1);
    return QSize(w, heightForWidth(w));
}

void GameBanner::resizeEvent(QResizeEvent* e) {
    QWidget::resizeEvent(e);
    if (_hasImage) {
        const int h = heightForWidth(width());
        // The height is fixed to follow the width, so the layout cannot stretch the box away from
        // its aspect.
        if (h != height()) setFixedHeight(h);
    }
    place();
    request();
}

void GameBanner::place() {
    if (!_hasImage) return;
    // 24 units in from the sides and 16 up from the bottom; the status block is cut to the width
    // left between the margins, the uninstall block right-aligned at its hinted width.
    const int m = px(_units, 24), bottom = px(_units, 16);
    if (_status) {
        const QSize s = _status->sizeHint();
        _status->setGeometry(m, height() - bottom - s.height(),
                             std::min(s.width(), std::max(0, width() - 2 * m)), s.height());
    }
    if (_uninstall) {
        const QSize s = _uninstall->sizeHint();
        _uninstall->setGeometry(width() - m - s.width(), height() - bottom - s.height(), s.width(),
                                s.height());
    }
}

void GameBanner::request() {
    // Nothing is fetched before the banner has a width.
    if (!_hasImage || width() <= 0) return;
    const qreal dpr = devicePixelRatioF();
    const int w = int(std::lround(width() * dpr));
    // One fetch per width in device pixels; a resize that rounds to the same width asks nothing
    // new.
    if (w == _requestedWidth) return;
    _requestedWidth = w;
    QPointer<GameBanner> self(this);
    // Scaled to the width: covering a one-pixel-high box is fitting the width.
    ui::NetImageCache::shared().load(this, _source, QSize(w, 1), [self](const QPixmap& pixmap) {
        if (!self) return;
        self->_image = pixmap;
        self->update();
    });
}

void GameBanner::paintEvent(QPaintEvent*) {
    if (!_hasImage) return;
    QPainter p(this);
    const QRectF box(rect());
    if (_image.isNull()) {
        // Until the picture arrives, the box is filled with one colour.
        p.fillRect(box, QColor::fromRgba(kStandIn));
    } else {
        p.setRenderHint(QPainter::SmoothPixmapTransform);
        // The image keeps its aspect at the full width and is centred on the height. For a
        // 2000x1000 image in a 1000x326 box: h = 500, drawn from y = -87, with 87 pixels cut above
        // and below.
        const double h = box.width() * _image.height() / std::max(1, _image.width());
        p.setClipRect(box);
        p.drawPixmap(QRectF(0, (box.height() - h) / 2, box.width(), h), _image,
                     QRectF(_image.rect()));
    }
    // A black-to-clear band at most 100 units high darkens the bottom so the blocks over it stay
    // readable.
    const double band = std::min(box.height(), _units->px(100));
    QLinearGradient shade(QPointF(0, box.bottom()), QPointF(0, box.bottom() - band));
    shade.setColorAt(0, QColor(0, 0, 0, 255));
    shade.setColorAt(1, QColor(0, 0, 0, 0));
    p.fillRect(QRectF(0, box.bottom() - band, box.width(), band), shade);
}

// ---- body ---------------------------------------------------------------------------------

namespace {
// The back control: the arrow and "Back" in white at 60 %, white while hovered or pressed.
MouseGestureDetector* makeBack(QWidget* parent, std::function<void()> onTap) {
    auto* detector = new MouseGestureDetector(parent);
    detector->setObjectName(QStringLiteral("backControl"));
    auto* row = new QWidget(detector);
    // The detector takes the clicks for the whole row.
    row->setAttribute(Qt::WA_TransparentForMouseEvents);
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    auto* box = new QWidget(row);
    auto* boxLayout = new QHBoxLayout(box);
    boxLayout->setContentsMargins(0, 0, 0, 0);
    auto* icon = new SvgIcon(QStringLiteral("images/ic_back.svg"), QSizeF(32, 32),
                             SvgIcon::Colouring::tint, box);
    boxLayout->addWidget(icon, 0, Qt::AlignCenter);
    layout->addWidget(box);
    auto* text = new XLabel(XTheme::fontMinorInfo(kBackColor), row);
    text->setTextFormat(Qt::PlainText);
    text->setTextProvider([] { return S::current.str_back(); });
    layout->addWidget(text);
    detector->setChild(row);
    // Icon tint and text colour are picked from the detector's state; they are set once and again
    // on each change.
    const auto restyle = [detector, icon, text] {
        const QRgb c = MouseStateColorExt::getColor(detector->state(), kBackColor, 1);
        icon->setTint(QColor::fromRgba(c));
        text->setStyle(XTheme::fontMinorInfo(c));
    };
    restyle();
    QObject::connect(&detector->provider(), &MouseStateProvider::changed, detector, restyle);
    detector->setOnTap(std::move(onTap));
    // The icon's box is 48 units square around the 32-unit icon.
    bindUnits(box, [box](const UnitsBinding& u) { box->setFixedSize(px(&u, 48), px(&u, 48)); });
    return detector;
}
}  // namespace

GameDetailBody::GameDetailBody(GameDetailPage* page, GameDetailPageViewModel* viewModel,
                               QWidget* parent)
    : QWidget(parent), _vm(viewModel) {
    setObjectName(QStringLiteral("GameDetailBody"));
    // Without a view model or a record, a default GameVO fills the header and banner.
    const GameVO game = viewModel && viewModel->game() ? *viewModel->game() : GameVO{};
    auto* column = new QVBoxLayout(this);
    auto* header = new QHBoxLayout;
    // The name and the banner's image are those of the record found when the page opened.
    _name = new XLabel(game.gameName.toUpper(), XFonts::tBarlowCondensedBold(24), this);
    _name->setObjectName(QStringLiteral("detailName"));
    _name->setTextFormat(Qt::PlainText);
    header->addWidget(_name, 1);
    // The back control may be tapped after the page is gone; the guard stops the pop then.
    QPointer<GameDetailPage> guard(page);
    _back = makeBack(this, [guard] {
        if (guard) guard->popBack();
    });
    header->addWidget(_back, 0, Qt::AlignRight | Qt::AlignVCenter);
    column->addLayout(header);

    auto* scroller = new QScrollArea(this);
    scroller->setFrameShape(QFrame::NoFrame);
    scroller->setWidgetResizable(true);
    scroller->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroller->viewport()->setAutoFillBackground(false);
    auto* content = new QWidget;
    content->setAutoFillBackground(false);
    auto* blocks = new QVBoxLayout(content);
    blocks->setContentsMargins(0, 0, 0, 0);

    // The blocks: the page's actions, the full edition's look, toasts over this page (none
    // once it is gone, so an action that ends after the page left shows nothing).
    GameBlockContext context{viewModel ? viewModel->actions() : nullptr, currentGameBlockEdition(),
                             QPointer<QWidget>(page)};
    _status = new GameTavrelStatusWidget(context);
    _uninstall = new UninstallGameModWidget(context);
    // The banner takes the status and uninstall blocks, which are created without a parent.
    _banner = new GameBanner(game, _status, _uninstall, content);
    blocks->addWidget(_banner);
    _basic = new GameBasicInfoWidget(context, content);
    blocks->addWidget(_basic);
    _info = new GameTavrelInfoWidget(context, content);
    blocks->addWidget(_info);
    auto* tail = new QWidget(content);
    blocks->addWidget(tail);
    blocks->addStretch(1);
    scroller->setWidget(content);
    column->addWidget(scroller, 1);

    // Margins and spacing follow the units: 36 at the sides, 24 on top, 16 between header and
    // scroller, 24 between blocks, and a 24-unit tail under the last block.
    bindUnits(this, [column, blocks, tail](const UnitsBinding& u) {
        column->setContentsMargins(px(&u, kSidePadding), px(&u, 24), px(&u, kSidePadding), 0);
        column->setSpacing(px(&u, 16));
        blocks->setSpacing(px(&u, 24));
        tail->setFixedHeight(px(&u, 24));
    });
    if (_vm) connect(_vm, &BaseViewModel::changed, this, [this] { follow(); });
    // Called once here so the blocks show the current record before any change arrives.
    follow();
}

void GameDetailBody::follow() {
    // The blocks follow every record of the game; the name and banner stay as first built.
    if (!_vm || !_vm->game()) return;
    const GameVO& game = *_vm->game();
    _status->setGame(game);
    _uninstall->setGame(game);
    _basic->setGame(game);
    _info->setGame(game);
}

// ---- page ---------------------------------------------------------------------------------

GameDetailPage::GameDetailPage(const DetailRouteArgs& args, GameManagers managers, QWidget* parent)
    : QWidget(parent), _managers(managers) {
    setObjectName(QStringLiteral("GameDetailPage"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    auto vm =
        std::make_unique<GameDetailPageViewModel>(args.gameId, args.appId, args.platform, managers);
    // The raw pointer is kept for the connection, since ownership moves into the page state view.
    GameDetailPageViewModel* raw = vm.get();
    _pageState = new PageStateView(*this, std::move(vm), this);
    column->addWidget(_pageState);
    QPointer<GameDetailPage> self(this);
    connect(raw, &GameDetailPageViewModel::gameVanished, this, [self] {
        if (!self) return;
        TdLog::d(kTag, QStringLiteral("the game is gone, back to the library"));
        // Not from inside the repository's notification: the page may go with the pop.
        QTimer::singleShot(0, self, [self] {
            if (self) self->popBack();
        });
    });
    // Started after the connection, so a vanish reported while starting is caught.
    _pageState->start();
}

GameDetailPage::~GameDetailPage() {
    // The view model is disposed while `_pageState`, which was given it, still exists.
    if (auto* vm = viewModel()) vm->dispose();
    // Deleted here, before the QWidget base deletes the remaining children, while `_managers` and
    // the rest of the page still exist.
    delete _pageState;
}

GameDetailPageViewModel* GameDetailPage::viewModel() const {
    // The cast relies on the view model given to `_pageState` in the constructor being a
    // GameDetailPageViewModel.
    return _pageState ? static_cast<GameDetailPageViewModel*>(_pageState->viewModel()) : nullptr;
}

GameDetailBody* GameDetailPage::body() const {
    // Null when the page state view shows something other than the body.
    return _pageState ? qobject_cast<GameDetailBody*>(_pageState->currentView()) : nullptr;
}

QWidget* GameDetailPage::buildBody(QWidget* parent) {
    // Each call builds a new body bound to the current view model.
    return new GameDetailBody(this, viewModel(), parent);
}

void GameDetailPage::popBack() {
    // A set `_pop` takes the place of the navigator.
    if (_pop) {
        _pop();
        return;
    }
    // Without a navigator above the page, nothing happens.
    if (Navigator* navigator = Navigator::of(this)) navigator->pop();
}

}  // namespace tavrel
