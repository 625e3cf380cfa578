/*
 * Builds the "game basic information" block and the uninstall link. `GameBasicInfoWidget::build`
 * lays out a heading and a rounded box. The box holds a grid of title-over-value columns (install
 * status, the launcher channel when the game is on the PC, the store button), with the install
 * path under it. The local record is looked up in the local apps manager's `selectedApps` list,
 * and a subscription rebuilds the block only when that record changes. `GameStoreButton` opens the
 * store page without awaiting it and paints a white glow for Steam from its mouse state.
 * `UninstallGameModWidget` starts `deleteModForGame` through `startBlockAction`.
 */
#include "ui/page/game/game_basic_info_widget.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QPainter>
#include <QVBoxLayout>
#include <cmath>

#include "manager/local_apps/local_apps_repo.h"
#include "manager/local_apps/platform_game_launcher.h"
#include "ui/page/game/game_actions.h"
#include "ui/theme/font.h"
#include "ui/widget/marquee_text.h"
#include "ui/widget/svg_icon.h"
#include "ui/widget/x_label.h"
#include "utils/async/async.h"

namespace tavrel {

using namespace GameBlockRules;

namespace {

// Label passed to `fireAndForget` for the store launches started here.
const QString kTag = QStringLiteral("GameBasicInfo");

XLabel* title(Text t, QWidget* parent) {
    auto* l = new XLabel(XTheme::fontPriorityTitle(), parent);
    l->setTextFormat(Qt::PlainText);
    l->setTextProvider(blockText(t));
    return l;
}

// A value line: plain text, cut with an ellipsis when it does not fit (never wider).
MaybeMarqueeText* value(const QString& text, QWidget* parent) {
    auto* v = new MaybeMarqueeText(text, XTheme::fontInfo(kWhite60), false, parent);
    // An ignored horizontal policy lets the grid's column stretch, not the text's length, set the
    // value's width.
    v->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    return v;
}

// Platforms with no picture get an empty string, and `build` leaves the store button out for them.
QString storeImage(GamePlatformType p) {
    switch (p) {
    case GamePlatformType::steam:
        return QStringLiteral("images/ic_steam.png");
    case GamePlatformType::epic:
        return QStringLiteral("images/ic_epic.png");
    case GamePlatformType::plorix:
        return QStringLiteral("images/ic_plorix.png");
    default:
        return QString();
    }
}

// The launch coroutine is handed to `fireAndForget`, so a tap never waits on the launcher; other
// platforms do nothing.
void openStore(GamePlatformType platform, const QString& id) {
    switch (platform) {
    case GamePlatformType::steam:
        fireAndForget(PlatformGameLauncher::launchSteamShop(id), kTag);
        break;
    case GamePlatformType::epic:
        fireAndForget(PlatformGameLauncher::launchEpicShop(id), kTag);
        break;
    case GamePlatformType::plorix:
        fireAndForget(PlatformGameLauncher::launchPlorixShop(id), kTag);
        break;
    default:
        break;
    }
}

}  // namespace

// ---- GameStoreButton ----

GameStoreButton::GameStoreButton(const GameVO& game, QWidget* parent)
    : MouseGestureDetector(parent), _platform(game.platform) {
    setChild(new RasterIcon(storeImage(_platform), QSizeF(32, 32)));
    // Mouse events pass through the picture to the detector, which tracks hover and tap.
    child()->setAttribute(Qt::WA_TransparentForMouseEvents);
    setShowHoverBackground(_platform != GamePlatformType::steam);
    // The id is read once here and copied into the tap handler; a new record reaches the button
    // only when `build` makes a new one.
    const std::optional<QString> id = storeIdOf(game);
    const GamePlatformType platform = _platform;
    // A tap is tracked either way (the tints); without the ids it opens nothing.
    setOnTap([platform, id] {
        if (id) openStore(platform, *id);
    });
    setCursor(Qt::PointingHandCursor);
    // The glow depends on the mouse state, so every state change repaints.
    connect(&provider(), &MouseStateProvider::changed, this, [this] { update(); });
    // Qualified, so this class's version sets the first margins and size.
    GameStoreButton::unitsChanged();
}

int GameStoreButton::glowAlpha() const {
    // Only Steam glows, with 0x33 on hover, 0x66 while pressed and 0 otherwise.
    if (_platform != GamePlatformType::steam) return 0;
    switch (state()) {
    case MouseState::hover:
        return 0x33;
    case MouseState::tap:
        return 0x66;
    default:
        return 0;
    }
}

void GameStoreButton::unitsChanged() {
    // Room for the glow around the picture.
    const int glow = blockPx(px(8));
    setContentsMargins(glow, glow, glow, glow);
    setFixedSize(blockPx(px(32)) + 2 * glow, blockPx(px(32)) + 2 * glow);
    update();
}

void GameStoreButton::paintEvent(QPaintEvent* e) {
    MouseGestureDetector::paintEvent(e);
    const int alpha = glowAlpha();
    // At rest nothing beyond the base painting is drawn.
    if (alpha == 0) return;
    // A soft white glow: the rounded box spread by 1 unit, faded out over a 7-unit blur.
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF core = QRectF(contentsRect()).adjusted(-px(1), -px(1), px(1), px(1));
    const double blur = px(7);
    const int steps = 7;
    // Eight rounded rects go from the widest and faintest (i = 7) to the core (i = 0). Each
    // layer's alpha is `alpha * (1 - i/8) / 2`, so on hover (51) the outer layer gets int(3.19) =
    // 3 and the core 25. The layers overlap, so the centre builds up the most.
    for (int i = steps; i >= 0; --i) {
        const double grow = blur * i / steps;
        QColor c(255, 255, 255, int(alpha * (1.0 - double(i) / (steps + 1)) / 2));
        p.setPen(Qt::NoPen);
        p.setBrush(c);
        // The radius grows with the rect, so the corners stay concentric.
        const double r = px(16) + grow;
        p.drawRoundedRect(core.adjusted(-grow, -grow, grow, grow), r, r);
    }
}

// ---- GameBasicInfoWidget ----

GameBasicInfoWidget::GameBasicInfoWidget(GameBlockContext context, QWidget* parent)
    : GameBlock(std::move(context), parent) {
    if (const auto& actions = this->context().actions) {
        // With no actions there is no subscription and the block never follows the list. Otherwise
        // only a change to this game's own record rebuilds, not every change to the list.
        _appsSubscription = actions->managers().localApps.selectedApps.listen([this](const auto&) {
            if (game() && currentRecord(*game()) != _record) rebuild();
        });
    }
}

// Returns the first entry with the game's app id on the game's own launcher; null entries are
// skipped. Example: for a Steam game with app id 42, an Epic record with id 42 is passed over.
LocalAppPtr GameBasicInfoWidget::localRecordOf(const GameVO& game,
                                               const std::vector<LocalAppPtr>& apps) {
    if (!game.localAppId) return nullptr;
    for (const auto& a : apps) {
        if (a && a->appId == *game.localAppId &&
            gamePlatformOfLocalApp(a->platformType) == game.platform)
            return a;
    }
    return nullptr;
}

LocalAppPtr GameBasicInfoWidget::currentRecord(const GameVO& game) const {
    const auto& actions = context().actions;
    // Null when there are no actions or the list has not been loaded.
    if (!actions) return nullptr;
    const auto& list = actions->managers().localApps.selectedApps.value();
    return list ? localRecordOf(game, *list) : nullptr;
}

QString GameBasicInfoWidget::installStatusText() const {
    return _status ? _status->text() : QString();
}

void GameBasicInfoWidget::build(QWidget* content, const GameVO& game) {
    // The record is kept so the subscription can tell later whether it changed.
    _record = currentRecord(game);
    // The old content's widgets are on their way out, so the accessors start empty until this
    // build sets them.
    _channel = _path = nullptr;
    _store = nullptr;
    // Every state except `appNotInstall` counts as on the PC and gets the channel column and the
    // path.
    const bool onPc = game.tavrelState != TavrelState::appNotInstall;

    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(0, 0, 0, 0);
    auto* heading = new XLabel(XTheme::fontInfo(kWhite60), content);
    heading->setTextFormat(Qt::PlainText);
    heading->setTextProvider(blockText(&S::str_game_info));
    column->addWidget(heading);

    auto* box = new BlockBox(0x4D000000, 6, content);
    auto* inner = new QVBoxLayout(box);
    auto* grid = new QGridLayout;
    inner->addLayout(grid);
    int col = 0;
    // Weights 2, 2 and 1: with all three columns the store column gets a fifth of the spare width;
    // without the channel it gets a third.
    const auto addColumn = [&](Text titleText, QWidget* valueWidget, int weight) {
        grid->addWidget(title(titleText, box), 0, col);
        grid->addWidget(valueWidget, 1, col);
        grid->setColumnStretch(col, weight);
        ++col;
    };
    _status = value(QString(), box);
    _status->setTextProvider(onPc ? blockText(&S::str_installed)
                                  : blockText(&S::str_not_installed));
    addColumn(&S::str_game_install_status, _status, 2);
    if (onPc) {
        // Without a matching record the channel and path show empty text.
        _channel = value(_record ? LocalAppExt::platformName(*_record) : QString(), box);
        addColumn(&S::str_install_channel, _channel, 2);
    }
    auto* storeRow = new QWidget(box);
    auto* sr = new QHBoxLayout(storeRow);
    sr->setContentsMargins(0, 0, 0, 0);
    if (!storeImage(game.platform).isEmpty()) {
        _store = new GameStoreButton(game, storeRow);
        sr->addWidget(_store);
    }
    sr->addStretch(1);
    addColumn(&S::str_store_url, storeRow, 1);

    QWidget* pathTitle = nullptr;
    if (onPc) {
        pathTitle = title(&S::str_install_path, box);
        inner->addWidget(pathTitle);
        _path = value(_record ? LocalAppExt::shownInstallPath(*_record) : QString(), box);
        inner->addWidget(_path);
    }
    column->addWidget(box);
    // Spacings and margins follow the units factor: they are set now and again on each change
    // while `content` lives.
    onUnits(content, [this, column, inner, grid, pathTitle] {
        column->setSpacing(blockPx(px(16)));
        const int m = blockPx(px(24));
        inner->setContentsMargins(m, m, m, m);
        inner->setSpacing(blockPx(px(12)));
        grid->setHorizontalSpacing(m);
        grid->setVerticalSpacing(blockPx(px(12)));
        // Item 0 of `inner` is the grid.
        if (pathTitle) inner->setStretch(0, 0);
    });
    (void)sr;
}

// ---- UninstallGameModWidget ----

UninstallGameModWidget::UninstallGameModWidget(GameBlockContext context, QWidget* parent)
    : GameBlock(std::move(context), parent) {}

QRgb UninstallGameModWidget::textColor() const {
    // Without a link the colour is that of the normal state.
    return MouseStateColorExt::getColor(_link ? _link->state() : MouseState::normal, kWhite60, 0.5);
}

void UninstallGameModWidget::build(QWidget* content, const GameVO& game) {
    _link = nullptr;
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(0, 0, 0, 0);
    // Without the link the content is just an empty column.
    if (!showsUninstall(game.tavrelState)) return;
    _link = new MouseGestureDetector(content);
    auto* rowWidget = new QWidget(_link);
    // The row lets events through to the link, which owns the hover state and the tap.
    rowWidget->setAttribute(Qt::WA_TransparentForMouseEvents);
    auto* row = new QHBoxLayout(rowWidget);
    row->setContentsMargins(0, 0, 0, 0);
    row->addWidget(new SvgIcon(QStringLiteral("images/ic_delete.svg"), QSizeF(24, 24),
                               SvgIcon::Colouring::asIs, rowWidget));
    auto* text = new XLabel(XTheme::fontSubPriorityInfo(textColor()), rowWidget);
    text->setTextFormat(Qt::PlainText);
    text->setTextProvider(blockText(&S::str_uninstall_3d));
    row->addWidget(text);
    _link->setChild(rowWidget);
    _link->setCursor(Qt::PointingHandCursor);
    // The label's colour is restyled on each hover or press change.
    connect(&_link->provider(), &MouseStateProvider::changed, text,
            [this, text] { text->setStyle(XTheme::fontSubPriorityInfo(textColor())); });
    // Fixed at build time. The tap captures a copy of the context and the game, so it never
    // reaches back into this widget; a new record rebuilds with a new value.
    const bool inert = uninstallInert(game.tavrelState);
    _link->setOnTap([ctx = context(), game, inert] {
        if (inert) return;
        // A toast appears only when the action answers false; a busy game gives none and shows
        // nothing.
        startBlockAction(ctx, &GameActions::deleteModForGame, game,
                         &S::str_3d_component_uninstall_failed);
    });
    column->addWidget(_link, 0, Qt::AlignLeft);
    onUnits(content, [this, column, row] {
        column->setContentsMargins(0, blockPx(px(24)), 0, 0);
        row->setSpacing(blockPx(px(8)));
    });
}

}  // namespace tavrel
