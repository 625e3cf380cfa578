#pragma once

#include <QPixmap>
#include <QPointer>
#include <QWidget>
#include <memory>
#include <optional>

#include "manager/mod/game_vo.h"
#include "ui/widget/units.h"

class QVBoxLayout;
class QHBoxLayout;

namespace tavrel {

class GameActions;
class GameBasicInfoWidget;
class GameTavrelInfoWidget;
class GameTavrelStatusWidget;
class HighLightTips;
class MaybeMarqueeText;
class UninstallGameModWidget;

// The panel of the selected game: the background pattern and, for a game, its title line
// (name, source tag, status block), the uninstall link, the basic information and the 3D
// settings. Its parts are made once and shown another game by setGame, so a control whose
// action is in flight stays while the lists change under it.
class LiteGamePanel : public QWidget {
    Q_OBJECT
public:
    // `page` is what the blocks' failure notices check: it outlives every list change.
    LiteGamePanel(std::shared_ptr<GameActions> actions, QWidget* page, QWidget* parent = nullptr);

    // None: only the background.
    void setGame(const std::optional<GameVO>& game);
    const std::optional<GameVO>& game() const { return _game; }
    QWidget* content() const { return _content; }
    MaybeMarqueeText* title() const { return _title; }
    // The source tag, or null for a game of unknown source.
    HighLightTips* sourceTag() const;
    GameTavrelStatusWidget* statusBlock() const { return _status; }
    UninstallGameModWidget* uninstallLink() const { return _uninstall; }
    GameBasicInfoWidget* basicInfoBlock() const { return _basicInfo; }
    GameTavrelInfoWidget* tavrelInfoBlock() const { return _tavrelInfo; }

protected:
    void paintEvent(QPaintEvent*) override;

private:
    void applyMetrics();
    void setSource(GameSource source);

    std::shared_ptr<GameActions> _actions;
    std::optional<GameVO> _game;
    QWidget* _content;
    QVBoxLayout* _column;
    QWidget* _titleLine;
    QHBoxLayout* _nameRow;
    MaybeMarqueeText* _title;
    QPointer<HighLightTips> _tag;
    std::optional<GameSource> _tagSource;
    GameTavrelStatusWidget* _status;
    UninstallGameModWidget* _uninstall;
    GameBasicInfoWidget* _basicInfo;
    GameTavrelInfoWidget* _tavrelInfo;
    QPixmap _tile;
    UnitsBinding* _units;
};

}  // namespace tavrel
