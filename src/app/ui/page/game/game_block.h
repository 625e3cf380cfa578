#pragma once

#include <QCoroTask>
#include <QPointer>
#include <QWidget>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "manager/mod/game_vo.h"
#include "ui/page/game/game_block_rules.h"
#include "ui/widget/text_source.h"
#include "ui/widget/units.h"

class QLayout;

namespace tavrel {

class GameActions;

// Which edition's look a block has: the full edition offers the 2D/3D mode menu and a
// launch beside the install button.
enum class GameBlockEdition { lite, full };
// The edition this process runs (from the edition settings).
GameBlockEdition currentGameBlockEdition();

// What a page gives its game blocks. The blocks call the managers only through `actions`
// (the mode menu and the attention map read its managers). Failures are told by toasts over
// `page` while it is alive and visible; the block that started the action may have been
// replaced or removed by then.
struct GameBlockContext {
    std::shared_ptr<GameActions> actions;  // null: the controls do nothing
    GameBlockEdition edition = GameBlockEdition::lite;
    QPointer<QWidget> page;
};

// The text of an accessor in the current language, re-read after each load of the messages.
TextSource::Provider blockText(GameBlockRules::Text text);
// Units to whole pixels.
int blockPx(double px);

// Shows a failure toast over the context's page when that is still shown; else nothing.
void showBlockToast(const QPointer<QWidget>& page, GameBlockRules::Text text);

// One of the actions that answer true on success.
using BoolGameAction = QCoro::Task<std::optional<bool>> (GameActions::*)(GameVO);
// Starts `action` on `game` without waiting; when it answers false (not none: none means the
// game was busy and nothing was called) `failure` is shown over the page, if still shown.
// The block that started it is not touched afterwards.
void startBlockAction(const GameBlockContext& context, BoolGameAction action, const GameVO& game,
                      GameBlockRules::Text failure);

// A rounded box in one fill (the blocks' grey and dark boxes), optionally with the red
// update mark over its top right corner. Sizes in units.
class BlockBox : public QWidget {
    Q_OBJECT
public:
    static constexpr double kDotUnits = 12;
    static constexpr double kDotInsetUnits = 5;

    BlockBox(QRgb fill, double radiusUnits, QWidget* parent);
    void setUpdateMark(bool on);
    bool updateMark() const { return _mark; }
    // Where the mark is drawn, in this widget's coordinates.
    QRectF markRect() const;

protected:
    void paintEvent(QPaintEvent*) override;

private:
    QRgb _fill;
    double _radius;
    bool _mark = false;
    UnitsBinding* _units;
};

// A game block: a stable widget that shows one game. setGame() with an equal record does
// nothing; a different one rebuilds the content in place (the widget itself stays, so a
// page that keeps its blocks keeps their positions and popups).
class GameBlock : public QWidget {
    Q_OBJECT
public:
    GameBlock(GameBlockContext context, QWidget* parent);

    void setGame(const GameVO& game);
    const std::optional<GameVO>& game() const { return _game; }
    const GameBlockContext& context() const { return _context; }
    // How many times the content was built (tests: an equal record builds nothing).
    int buildCount() const { return _builds; }

protected:
    // Builds the content for `game` into the empty `content` widget.
    virtual void build(QWidget* content, const GameVO& game) = 0;
    // Called before a rebuild for a record of another game (popups of the old game close).
    virtual void gameChanging(const GameVO& from, const GameVO& to) {}
    // Rebuild with the same record (e.g. the attention map changed).
    void rebuild();
    double px(double units) const { return _units->px(units); }
    // Sizes that follow the units: `apply` runs now and after each change of the factor,
    // while the content it belongs to lives.
    void onUnits(QObject* owner, std::function<void()> apply);

private:
    GameBlockContext _context;
    std::optional<GameVO> _game;
    QWidget* _content = nullptr;
    UnitsBinding* _units;
    int _builds = 0;
    struct Applier {
        QPointer<QObject> owner;
        std::function<void()> apply;
    };
    std::vector<Applier> _appliers;
};

}  // namespace tavrel
