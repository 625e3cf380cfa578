#pragma once

#include <QPointer>
#include <QWidget>
#include <optional>

#include "ui/page/game/game_block.h"
#include "utils/observable.h"

namespace tavrel {

class BaseButton;

// The 2D/3D mode menu of the full edition: a popup window of the block's top-level window,
// two items, the current one marked. Choosing one sets the game's preference (not awaited)
// and closes the menu. It holds its own copy of the record, so a block rebuilt or gone
// under it leaves it nothing dangling.
class GameModeMenu : public QWidget {
    Q_OBJECT
public:
    GameModeMenu(std::shared_ptr<GameActions> actions, const GameVO& game, QWidget* window);

    void setGame(const GameVO& game);
    const GameVO& game() const { return _game; }
    // The items, 2D first.
    QWidget* item2D() const { return _items[0]; }
    QWidget* item3D() const { return _items[1]; }
    bool is3DCurrent() const { return _game.preferMode == PreferMode::mode3D; }
    void choose(bool prefer3D);

protected:
    void paintEvent(QPaintEvent*) override;

private:
    void restyle();
    std::shared_ptr<GameActions> _actions;
    GameVO _game;
    QWidget* _items[2] = {nullptr, nullptr};
    UnitsBinding* _units;
};

// The action area of one game: launch, install, the installing progress, the mode menu
// (full edition) and the one-line status. Its view follows GameBlockRules::statusVariantOf;
// a game whose placement needs attention shows it as its status and offers no 3D launch.
class GameTavrelStatusWidget : public GameBlock {
    Q_OBJECT
public:
    GameTavrelStatusWidget(GameBlockContext context, QWidget* parent = nullptr);
    ~GameTavrelStatusWidget() override;

    GameBlockRules::StatusVariant variant() const { return _variant; }
    // The controls of the current view, null where it has none.
    BaseButton* launchButton() const { return _launch; }
    BaseButton* installButton() const { return _install; }
    BaseButton* progressButton() const { return _progress; }
    BaseButton* modeAnchor() const { return _anchor; }
    BaseButton* clearButton() const { return _clear; }  // shown while attention is needed
    BlockBox* statusBox() const { return _box; }
    QString statusText() const;
    bool launchEnabled() const { return _launchEnabled; }
    GameModeMenu* modeMenu() const { return _menu; }

    void toggleModeMenu();
    void closeModeMenu();

protected:
    void build(QWidget* content, const GameVO& game) override;
    void gameChanging(const GameVO& from, const GameVO& to) override;

private:
    BaseButton* launchButtonFor(const GameVO& game, bool enable, QWidget* parent);
    bool attentionOf(const GameVO& game) const;

    GameBlockRules::StatusVariant _variant = GameBlockRules::StatusVariant::notSupported;
    BaseButton* _launch = nullptr;
    BaseButton* _install = nullptr;
    BaseButton* _progress = nullptr;
    BaseButton* _anchor = nullptr;
    BaseButton* _clear = nullptr;
    BlockBox* _box = nullptr;
    QWidget* _statusText = nullptr;
    bool _launchEnabled = false;
    bool _attention = false;
    PlacementAttention _why = PlacementAttention::none;  // why the placement needs attention
    QPointer<GameModeMenu> _menu;
    Subscription _attentionSubscription;
};

}  // namespace tavrel
