/*
 * Lays out the Lite page's detail panel for one game. `LiteTitleLine` positions the name line and
 * the status block by hand. They sit side by side while the name keeps enough room, and otherwise
 * the status drops below, reported through height-for-width. `LiteGamePanel` builds a column of
 * the title line, an uninstall link row, basic info and mode info, all sharing one block context.
 * The content stays hidden until `setGame` receives a game, which is then passed to every block.
 * Spacing is recomputed from units on each units change, and the background is a dark fill under a
 * tiled mask.
 */
#include "ui/page/lite/lite_game_panel.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QPainter>
#include <QVBoxLayout>
#include <algorithm>

#include "generated/l10n.h"
#include "ui/page/game/game_actions.h"
#include "ui/page/game/game_basic_info_widget.h"
#include "ui/page/game/game_tavrel_info_widget.h"
#include "ui/page/game/game_tavrel_status_widget.h"
#include "ui/theme/assets.h"
#include "ui/theme/brand_theme.h"
#include "ui/theme/font.h"
#include "ui/widget/highlight_tips.h"
#include "ui/widget/marquee_text.h"

namespace tavrel {

namespace {
constexpr QRgb kPanelColor = 0xFF1E1E1E;
constexpr QRgb kThirdPartyColor = 0xFFD2FF3F;
}  // namespace

// ---- LiteTitleLine ----

LiteTitleLine::LiteTitleLine(QWidget* nameLine, QWidget* tag, QWidget* status, QWidget* parent)
    : QWidget(parent), _name(nameLine), _tag(tag), _status(status) {
    // The title line has no layout: it takes over the name line and the status block and positions
    // them itself in `place`. The tag stays inside the name line.
    _name->setParent(this);
    _status->setParent(this);
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
}

// The tag's width changes `nameNeeds`, so the hint and the placement are refreshed.
void LiteTitleLine::setTag(QWidget* tag) {
    _tag = tag;
    updateGeometry();
    place();
}

void LiteTitleLine::setMetrics(int lineHeight, int gap, int nameRoom) {
    _lineHeight = lineHeight;
    _gap = gap;
    _nameRoom = nameRoom;
    updateGeometry();
    place();
}

// The room the name asks for beside the status: its full hint, capped at the tag plus `nameRoom`.
// For example, hint 500, tag 80 and room 240 give 320.
int LiteTitleLine::nameNeeds() const {
    const int tag = _tag && !_tag->isHidden() ? _tag->sizeHint().width() : 0;
    return std::min(_name->sizeHint().width(), tag + _nameRoom);
}

// A hidden status never wraps. Example: width 600, status 300, gap 8 leaves 292 < 320, so the line
// wraps.
bool LiteTitleLine::wrapsAt(int width) const {
    if (_status->isHidden()) return false;
    return width - _status->sizeHint().width() - _gap < nameNeeds();
}

QSize LiteTitleLine::sizeHint() const {
    const QSize status = _status->isHidden() ? QSize() : _status->sizeHint();
    return QSize(_name->sizeHint().width() + _gap + status.width(),
                 std::max(_lineHeight, status.height()));
}

QSize LiteTitleLine::minimumSizeHint() const {
    const QSize status = _status->isHidden() ? QSize() : _status->sizeHint();
    return QSize(std::max(nameNeeds(), status.width()), _lineHeight);
}

// Wrapped, the height is line + gap + status, e.g. 66 + 8 + 48 = 122; otherwise it is the taller
// of the two.
int LiteTitleLine::heightForWidth(int width) const {
    const int status = _status->isHidden() ? 0 : _status->sizeHint().height();
    if (wrapsAt(width)) return _lineHeight + _gap + status;
    return std::max(_lineHeight, status);
}

bool LiteTitleLine::event(QEvent* e) {
    // A part's hint changed (another game, another variant of the block, the units).
    if (e->type() == QEvent::LayoutRequest) {
        updateGeometry();
        place();
    }
    return QWidget::event(e);
}

void LiteTitleLine::resizeEvent(QResizeEvent* e) {
    QWidget::resizeEvent(e);
    place();
}

void LiteTitleLine::place() {
    const int w = width();
    const QSize status = _status->isHidden() ? QSize() : _status->sizeHint();
    // The status is never wider than the line itself.
    const int statusWidth = std::min(w, status.width());
    // Wrapped: the name takes the full width on top, and the status is right-aligned below it.
    if (wrapsAt(w)) {
        _name->setGeometry(0, 0, w, _lineHeight);
        _status->setGeometry(w - statusWidth, _lineHeight + _gap, statusWidth, status.height());
        return;
    }
    const int row = std::max(_lineHeight, status.height());
    // Side by side: the name takes what the status and one gap leave, and both are centred in the
    // taller height.
    const int nameWidth = std::max(0, w - statusWidth - (statusWidth > 0 ? _gap : 0));
    _name->setGeometry(0, (row - _lineHeight) / 2, nameWidth, _lineHeight);
    _status->setGeometry(w - statusWidth, (row - status.height()) / 2, statusWidth,
                         status.height());
}

// ---- LiteGamePanel ----

LiteGamePanel::LiteGamePanel(std::shared_ptr<GameActions> actions, QWidget* page, QWidget* parent)
    : QWidget(parent), _actions(std::move(actions)) {
    setObjectName(QStringLiteral("gamePanel"));
    const QImage mask = Assets::image(QStringLiteral("images/bg_mask.png"));
    if (!mask.isNull()) {
        _tile = QPixmap::fromImage(mask);
        _tile.setDevicePixelRatio(3.5);
    }
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    _content = new QWidget(this);
    _content->setObjectName(QStringLiteral("gamePanelContent"));
    outer->addWidget(_content);
    _column = new QVBoxLayout(_content);
    _column->setSpacing(0);

    // The title is followed by a stretch; `setSource` puts the tag between them.
    auto* nameLine = new QWidget(_content);
    _nameRow = new QHBoxLayout(nameLine);
    _nameRow->setContentsMargins(0, 0, 0, 0);
    _title = new MaybeMarqueeText(QString(), XFonts::t40(), true, nameLine);
    _title->setObjectName(QStringLiteral("gameTitle"));
    _nameRow->addWidget(_title, 0);
    _nameRow->addStretch(1);
    // Every block shares this context, so all of them act through the same actions object and
    // page.
    const GameBlockContext context{_actions, currentGameBlockEdition(), page};
    _status = new GameTavrelStatusWidget(context, _content);
    // There is no tag yet; `setSource` supplies it.
    _titleLine = new LiteTitleLine(nameLine, nullptr, _status, _content);
    _titleLine->setObjectName(QStringLiteral("titleLine"));
    _column->addWidget(_titleLine);
    auto* linkRow = new QHBoxLayout;
    linkRow->addStretch(1);
    _uninstall = new UninstallGameModWidget(context, _content);
    linkRow->addWidget(_uninstall);
    _column->addLayout(linkRow);
    _basicInfo = new GameBasicInfoWidget(context, _content);
    _column->addWidget(_basicInfo);
    _tavrelInfo = new GameTavrelInfoWidget(context, _content);
    _column->addWidget(_tavrelInfo);
    _column->addStretch(1);
    // The content stays hidden until `setGame` receives a game.
    _content->hide();

    // Metrics are applied once now and again on each units change.
    _units = new UnitsBinding(this, [this] { applyMetrics(); });
    applyMetrics();
}

HighLightTips* LiteGamePanel::sourceTag() const { return _tag; }

void LiteGamePanel::applyMetrics() {
    const auto px = [this](double u) { return int(_units->px(u)); };
    _column->setContentsMargins(px(48), px(36), px(48), px(24));
    // The name keeps 12 pixels clear after its text (what a scrolling text needs); that is
    // the gap before the tag, and a spacing on top would leave the name short of them.
    _nameRow->setSpacing(0);
    // The source tag and the status block's first button stay apart; beside the block the
    // name shrinks (and scrolls) down to room for a few letters, else it stands above it.
    _titleLine->setMetrics(px(66), px(8), px(240));
    _column->setSpacing(px(24));
}

void LiteGamePanel::setSource(GameSource source) {
    // The same source keeps the existing tag; another source replaces it.
    if (_tagSource == source) return;
    _tagSource = source;
    delete _tag;
    // An unknown source gets no new tag.
    if (source == GameSource::unknown) return;
    const bool official = source == GameSource::official;
    _tag = new HighLightTips(official ? S::current.str_official() : S::current.str_third_parties(),
                             official ? XColors::primary() : kThirdPartyColor,
                             official ? XColors::onPrimary() : 0xFF000000, true, std::nullopt,
                             _title->parentWidget());
    _tag->setObjectName(QStringLiteral("sourceTag"));
    // The text provider reads the string from `S::current` each time it is asked.
    if (official)
        _tag->setTextProvider([] { return S::current.str_official(); });
    else
        _tag->setTextProvider([] { return S::current.str_third_parties(); });
    // Index 1 is right after the title and before the stretch.
    _nameRow->insertWidget(1, _tag, 0, Qt::AlignVCenter);
    _titleLine->setTag(_tag);
}

void LiteGamePanel::setGame(const std::optional<GameVO>& game) {
    // A game equal to the current one is ignored; an empty one hides the content without clearing
    // the blocks.
    if (game == _game) return;
    _game = game;
    if (!game) {
        _content->hide();
        return;
    }
    // A catalogue name is plain text: the marquee draws it as it stands.
    _title->setText(game->gameName);
    setSource(game->gameSource);
    _status->setGame(*game);
    _uninstall->setGame(*game);
    _basicInfo->setGame(*game);
    _tavrelInfo->setGame(*game);
    _content->show();
}

void LiteGamePanel::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.fillRect(rect(), QColor::fromRgba(kPanelColor));
    // The mask is tiled over the solid fill when it loaded.
    if (!_tile.isNull()) p.drawTiledPixmap(rect(), _tile);
}

}  // namespace tavrel
