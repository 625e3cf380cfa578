/*
 * Holds the helpers every game block shares: the edition choice, text providers read on each call,
 * unit rounding, failure toasts and a fire-and-forget runner for bool actions. It also holds
 * `BlockBox`, a filled rounded box with an optional red mark. `GameBlock` keeps one content widget
 * and replaces it on each `rebuild`. It keeps a list of unit appliers tied to the widgets that own
 * them; appliers whose owner is gone are dropped before they would run again.
 */
#include "ui/page/game/game_block.h"

#include <QPainter>
#include <QVBoxLayout>
#include <cmath>

#include "edition/flavors.h"
#include "ui/page/game/game_actions.h"
#include "ui/theme/font.h"
#include "ui/widget/toast.h"
#include "ui/widget/x_label.h"
#include "utils/async/async.h"

namespace tavrel {

GameBlockEdition currentGameBlockEdition() {
    return F::canSelectPreferMode() ? GameBlockEdition::full : GameBlockEdition::lite;
}

TextSource::Provider blockText(GameBlockRules::Text text) {
    // The accessor itself is kept, not its text, and is called on `S::current` each time the text
    // is read.
    return [text] { return (S::current.*text)(); };
}

// Rounds half away from zero: 2.5 gives 3.
int blockPx(double px) { return int(std::lround(px)); }

void showBlockToast(const QPointer<QWidget>& page, GameBlockRules::Text text) {
    if (!page || !page->isVisible()) return;
    auto* label = new XLabel(XTheme::fontMinorInfo());
    label->setTextFormat(Qt::PlainText);
    label->setTextProvider(blockText(text));
    label->setWordWrap(true);
    ToastHelper::simpleShow(page, label);
}

namespace {
// The `shared_ptr` keeps the `GameActions` alive through the await. `page` is checked only after
// it, since the page can go away meanwhile.
QCoro::Task<> runBoolAction(std::shared_ptr<GameActions> actions, QPointer<QWidget> page,
                            BoolGameAction action, GameVO game, GameBlockRules::Text failure) {
    auto task = ((*actions).*action)(std::move(game));
    const std::optional<bool> ok = co_await task;
    // None (busy, nothing called) and true both end silently.
    if (!page || !ok || *ok) co_return;
    showBlockToast(page, failure);
}
}  // namespace

void startBlockAction(const GameBlockContext& context, BoolGameAction action, const GameVO& game,
                      GameBlockRules::Text failure) {
    // With no actions the press does nothing and no coroutine starts.
    if (!context.actions) return;
    fireAndForget(runBoolAction(context.actions, context.page, action, game, failure),
                  QStringLiteral("GameBlock"));
}

// ---- BlockBox ----

BlockBox::BlockBox(QRgb fill, double radiusUnits, QWidget* parent)
    : QWidget(parent), _fill(fill), _radius(radiusUnits) {
    _units = new UnitsBinding(this, [this] { update(); });
}

void BlockBox::setUpdateMark(bool on) {
    _mark = on;
    update();
}

QRectF BlockBox::markRect() const {
    const double d = _units->px(kDotUnits), in = _units->px(kDotInsetUnits);
    // Example: with units equal to pixels and a width of 200, the mark is the 12 by 12 square at
    // (183, 5).
    return QRectF(width() - in - d, in, d, d);
}

void BlockBox::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor::fromRgba(_fill));
    const double r = _units->px(_radius);
    p.drawRoundedRect(QRectF(rect()), r, r);
    if (_mark) {
        // The mark is painted after the fill, on top of it.
        p.setBrush(QColor::fromRgba(GameBlockRules::kRed));
        p.drawEllipse(markRect());
    }
}

GameBlock::GameBlock(GameBlockContext context, QWidget* parent)
    : QWidget(parent), _context(std::move(context)) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    _units = new UnitsBinding(this, [this] {
        // Appliers whose owner widget is already deleted are dropped first.
        std::erase_if(_appliers, [](const Applier& a) { return !a.owner; });
        // Appliers may add appliers (a rebuild); run the ones there are now.
        const auto now = _appliers;
        for (const auto& a : now)
            if (a.owner) a.apply();
    });
}

void GameBlock::setGame(const GameVO& game) {
    // An equal record leaves the content and `buildCount` untouched.
    if (_game && *_game == game) return;
    // Runs before `_game` is replaced, so `from` is still the old record.
    if (_game && _game->gameId != game.gameId) gameChanging(*_game, game);
    _game = game;
    rebuild();
}

void GameBlock::rebuild() {
    // Nothing is built before the first `setGame`.
    if (!_game) return;
    if (_content) {
        // A tap inside the old content may be what led here: it goes once its event is done.
        _content->hide();
        _content->deleteLater();
    }
    std::erase_if(_appliers, [](const Applier& a) { return !a.owner; });
    _content = new QWidget(this);
    layout()->addWidget(_content);
    // Counted before `build`, once per content made.
    ++_builds;
    build(_content, *_game);
    _content->show();
}

void GameBlock::onUnits(QObject* owner, std::function<void()> apply) {
    // Runs once now, so the sizes hold from the moment `build` returns.
    apply();
    _appliers.push_back({QPointer<QObject>(owner), std::move(apply)});
}

}  // namespace tavrel
