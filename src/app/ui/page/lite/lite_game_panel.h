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

// The panel's title line: the name line (the name and its source tag) and, at the right,
// the status block at its full width. Beside the block the name shrinks to the room left
// (and scrolls); when that is less than its whole text or `nameRoom` beside the tag, the
// block goes below the name line instead of squeezing both: the name keeps some of its
// letters and the block's buttons their labels.
class LiteTitleLine : public QWidget {
    Q_OBJECT
public:
    LiteTitleLine(QWidget* nameLine, QWidget* tag, QWidget* status, QWidget* parent = nullptr);
    void setTag(QWidget* tag);
    void setMetrics(int lineHeight, int gap, int nameRoom);
    // Whether the status block stands below the name line at the current width.
    bool wrapped() const { return wrapsAt(width()); }

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;

protected:
    bool event(QEvent* e) override;
    void resizeEvent(QResizeEvent* e) override;

private:
    bool wrapsAt(int width) const;
    int nameNeeds() const;
    void place();

    QWidget* _name;
    QPointer<QWidget> _tag;
    QWidget* _status;
    int _lineHeight = 0, _gap = 0, _nameRoom = 0;
};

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
    LiteTitleLine* titleLine() const { return _titleLine; }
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
    LiteTitleLine* _titleLine;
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
