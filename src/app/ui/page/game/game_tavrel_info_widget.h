#pragma once

#include <QPointer>
#include <QWidget>
#include <functional>

#include "ui/page/game/game_block.h"
#include "ui/theme/font.h"
#include "ui/widget/mouse_gesture_detector.h"

namespace tavrel {

class SvgIcon;

// A text link: the text underlined by a one-pixel line of its own colour, which is the base
// colour lightened by the pointer (step 0.5: lighter on hover, white while pressed). A tap
// runs `onTap`.
class GameLink : public MouseGestureDetector {
    Q_OBJECT
public:
    GameLink(GameBlockRules::Text text, TextStyle style, std::function<QRgb()> baseColor,
             bool hoverBackground, std::function<void()> onTap, QWidget* parent = nullptr);
    QString text() const;
    // The colour now drawn (text and underline).
    QRgb currentColor() const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent* e) override;
    // Its size follows its text's at the new units: a grown window gives the whole text.
    void unitsChanged() override;

private:
    QFont font() const;
    GameBlockRules::Text _text;
    TextStyle _style;
    std::function<QRgb()> _base;
};

// The bubble of an info tip: a child of the top-level window, beside its icon, in
// 0xE6222222 with a tail pointing at the icon.
class GameTipBubble : public QWidget {
    Q_OBJECT
public:
    static constexpr double kTailLength = 7;
    static constexpr double kTailBase = 14;
    static constexpr double kMargin = 12;

    GameTipBubble(QWidget* content, double maxContentWidthUnits, QWidget* window);
    QWidget* content() const { return _content; }
    // Places the bubble to the right of `anchor`, its tail at the anchor's middle.
    void placeBeside(QWidget* anchor);

signals:
    void hoverChanged(bool inside);

protected:
    void paintEvent(QPaintEvent*) override;
    void enterEvent(QEnterEvent* e) override;
    void leaveEvent(QEvent* e) override;

private:
    QWidget* _content;
    double _maxContent;
    UnitsBinding* _units;
};

// The info icon (32 units, hover background) with its tip. The pointer entering the icon,
// or a click on it, opens the bubble; the icon and the open bubble are one hover region:
// leaving one for the other keeps it open, and it closes only when the pointer has been
// outside both for kGraceMs, so the links inside it can be reached and clicked.
class GameInfoTip : public MouseGestureDetector {
    Q_OBJECT
public:
    static constexpr int kGraceMs = 300;
    using ContentBuilder = std::function<QWidget*(QWidget* parent)>;

    GameInfoTip(ContentBuilder content, double maxContentWidthUnits, QWidget* parent = nullptr);
    ~GameInfoTip() override;

    void open();
    void close();
    bool isOpen() const { return _bubble != nullptr; }
    GameTipBubble* bubble() const { return _bubble; }

protected:
    void enterEvent(QEnterEvent* e) override;
    void leaveEvent(QEvent* e) override;
    void hideEvent(QHideEvent* e) override;
    void unitsChanged() override;

private:
    void hoverChanged();
    ContentBuilder _build;
    double _maxContent;
    SvgIcon* _icon;
    QPointer<GameTipBubble> _bubble;
    bool _iconHover = false;
    bool _bubbleHover = false;
    int _closeTicket = 0;
};

// The configuration chip: the state text with its icon on a tinted rounded fill. In the
// state that can be updated it is a button (hover background; tap updates).
class GameConfigChip : public MouseGestureDetector {
    Q_OBJECT
public:
    GameConfigChip(const GameVO& game, std::function<void()> onTap, QWidget* parent = nullptr);
    QRgb color() const;
    QString text() const;

protected:
    void paintEvent(QPaintEvent* e) override;
    void unitsChanged() override;

private:
    GameBlockRules::ConfigChip _chip;
    QWidget* _row;
};

// The "3D Related Settings" block: component state with update and reinstall links,
// configuration state with its chip, tips and repair link, and the in-game keys; for a
// native 3D game only the configuration section and its own guide. Empty when the catalogue
// does not hold the game.
class GameTavrelInfoWidget : public GameBlock {
    Q_OBJECT
public:
    static inline const QString kTag = QStringLiteral("GameTavrelInfo");

    GameTavrelInfoWidget(GameBlockContext context, QWidget* parent = nullptr);

    // The controls of the current view, null where it has none.
    QWidget* modLabel() const { return _modLabel; }
    GameLink* updateModLink() const { return _updateMod; }
    GameLink* reinstallModLink() const { return _reinstallMod; }
    GameLink* reinstallConfigLink() const { return _reinstallConfig; }
    GameConfigChip* configChip() const { return _chip; }
    GameInfoTip* generalTip() const { return _generalTip; }
    GameInfoTip* stateTip() const { return _stateTip; }
    bool isEmptyView() const { return _empty; }
    int dividerCount() const { return _dividers; }

    // Opens the game's tutorial page: logged, then handed to the shell only when it is a link
    // that may be opened.
    static void openTutorial(const GameVO& game, bool native);

protected:
    void build(QWidget* content, const GameVO& game) override;

private:
    QWidget* componentSection(const GameVO& game, QWidget* parent);
    QWidget* configSection(const GameVO& game, QWidget* parent);
    QWidget* modGuide(QWidget* parent);
    QWidget* nativeGuide(QWidget* parent);
    QWidget* divider(QWidget* parent);
    QWidget* stateTipContent(const GameVO& game, QWidget* parent);

    QWidget* _modLabel = nullptr;
    GameLink* _updateMod = nullptr;
    GameLink* _reinstallMod = nullptr;
    GameLink* _reinstallConfig = nullptr;
    GameConfigChip* _chip = nullptr;
    GameInfoTip* _generalTip = nullptr;
    GameInfoTip* _stateTip = nullptr;
    bool _empty = false;
    int _dividers = 0;
};

}  // namespace tavrel
