/*
 * Tests of the game page's blocks (status, information, basic information, the uninstall link and
 * the Lite panel's title line) built over records from GameVOBuilder. They check which controls
 * each block shows for an edition and state, its texts, colours and drawn pixels, how popups are
 * sized, how tips open and close on hover, and which links reach the shell. Each test makes blocks
 * with make<Block>(edition, record) and drives them with setGame, setAttention, pointer helpers
 * and manual timers. It then reads the result back through the blocks' accessors. Tests that load
 * another locale or reshape the window reload English and call Dimension's initDimension at the
 * end, so the tests after them start from the same language and units.
 */
#include <gtest/gtest.h>

#include <QFontMetricsF>
#include <QLabel>

#include "game_actions_test_peer.h"
#include "game_blocks_fixture.h"
#include "support/log_capture.h"
#include "ui/page/game/game_basic_info_widget.h"
#include "ui/page/game/game_tavrel_info_widget.h"
#include "ui/page/game/game_tavrel_status_widget.h"
#include "ui/page/lite/lite_game_panel.h"
#include "ui/theme/brand_theme.h"
#include "ui/widget/base_button.h"
#include "ui/widget/marquee_text.h"
#include "ui/widget/x_label.h"

using namespace tavrel;
using namespace tavrel::test;
using namespace tavrel::GameBlockRules;

namespace {

using TS = TavrelState;
using CS = ConfigState;
using E = GameBlockEdition;

// Compares only the red, green and blue channels, each within the tolerance, and ignores alpha.
// For example, (28, 25, 26) is near (26, 26, 26) at the default of 3, but (30, 26, 26) is not.
bool near(QColor a, QColor b, int tolerance = 3) {
    return std::abs(a.red() - b.red()) <= tolerance &&
           std::abs(a.green() - b.green()) <= tolerance &&
           std::abs(a.blue() - b.blue()) <= tolerance;
}

// Collects the text of every QLabel descendant and then of every MaybeMarqueeText descendant.
// Callers only test membership, so the order does not matter.
QStringList labelTexts(QWidget* w) {
    QStringList out;
    for (auto* l : w->findChildren<QLabel*>()) out << l->text();
    for (auto* l : w->findChildren<MaybeMarqueeText*>()) out << l->text();
    return out;
}

using GameBlocks = GameBlocksFixture;

// Each block builds once when made, so every count starts at 1. Only a record that differs in
// value, here in its state, causes a second build.
TEST_F(GameBlocks, AnEqualRecordBuildsNothingAnotherRebuildsInPlace) {
    auto* status = make<GameTavrelStatusWidget>(E::lite, GameVOBuilder());
    auto* info = make<GameTavrelInfoWidget>(E::lite, GameVOBuilder());
    auto* basic = make<GameBasicInfoWidget>(E::lite, GameVOBuilder());
    auto* uninstall = make<UninstallGameModWidget>(E::lite, GameVOBuilder());
    for (GameBlock* b : std::initializer_list<GameBlock*>{status, info, basic, uninstall}) {
        SCOPED_TRACE(b->metaObject()->className());
        EXPECT_EQ(b->buildCount(), 1);
        b->setGame(GameVOBuilder());  // a new record of equal value
        EXPECT_EQ(b->buildCount(), 1);
        // tavrelNeedUpdate differs from the default record, so the block rebuilds in place and the
        // count goes from 1 to 2.
        b->setGame(GameVOBuilder().state(TS::tavrelNeedUpdate));
        EXPECT_EQ(b->buildCount(), 2);
    }
    // After the loop the status block holds the needUpdate record: it keeps the normal variant and
    // shows the update mark.
    EXPECT_EQ(int(status->variant()), int(StatusVariant::normal));
    EXPECT_TRUE(status->statusBox()->updateMark());
}

TEST_F(GameBlocks, StatusViewsPerEdition) {
    struct Case {
        const char* name;
        E edition;
        GameVO game;
        bool launch, launchEnabled, install, progress, anchor;
        // Each case lists, in order: whether the launch button exists, whether it is enabled, and
        // whether the install button, the progress button and the mode anchor exist.
        const char* status;  // null: no status text
    };
    const Case cases[] = {
        {"not supported: launch always on", E::lite,
         GameVOBuilder().supported(false).config(CS::configError), true, true, false, false, false,
         "This game does not support 3D mode"},
        {"native on the PC: launch alone", E::lite,
         GameVOBuilder().type(GameType::origin3D).state(TS::tavrelNotInstall), true, true, false,
         false, false, nullptr},
        {"not on the PC", E::full, GameVOBuilder().state(TS::appNotInstall), false, false, false,
         false, false, nullptr},
        {"lite install: no launch", E::lite, GameVOBuilder().state(TS::tavrelNotInstall), false,
         false, true, false, false, nullptr},
        {"full install: launch and install", E::full, GameVOBuilder().state(TS::tavrelNotInstall),
         true, true, true, false, false, nullptr},
        {"config installing: progress, launch off", E::lite, GameVOBuilder().config(CS::installing),
         true, false, false, true, false, nullptr},
        {"lite normal: no mode menu", E::lite, GameVOBuilder(), true, true, false, false, false,
         "3D Ready"},
        {"full normal: mode menu", E::full, GameVOBuilder(), true, true, false, false, true,
         "3D Ready"},
        {"config failed in 3D", E::full, GameVOBuilder().config(CS::configError), true, false,
         false, false, true, "Quality settings not completed"},
        {"config failed in 2D", E::full,
         GameVOBuilder().config(CS::configError).prefer(PreferMode::mode2D), true, true, false,
         false, true, "Quality settings not completed"},
        {"config failed, no preference", E::lite,
         GameVOBuilder().config(CS::configError).prefer(std::nullopt), true, false, false, false,
         false, "Quality settings not completed"},
    };
    // Every case gets a fresh block with the case's edition and record, so no state carries over
    // from the case before.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto* b = make<GameTavrelStatusWidget>(c.edition, c.game);
        EXPECT_EQ(b->launchButton() != nullptr, c.launch);
        // Whether launch is enabled is only checked when a launch button exists. Cases with no
        // launch button leave that field unused.
        if (c.launch) {
            EXPECT_EQ(b->launchEnabled(), c.launchEnabled);
        }
        EXPECT_EQ(b->installButton() != nullptr, c.install);
        EXPECT_EQ(b->progressButton() != nullptr, c.progress);
        EXPECT_EQ(b->modeAnchor() != nullptr, c.anchor);
        // A null status in the table stands for an empty QString, which is what statusText returns
        // when no text is shown.
        EXPECT_EQ(b->statusText(), c.status ? QString::fromUtf8(c.status) : QString());
        if (c.progress) {
            EXPECT_EQ(b->progressButton()->label()->text(), QStringLiteral("Downloading..."));
        }
        // The block is deleted before the next case, so blocks from earlier cases do not stay in
        // the window.
        delete b;
    }
}

TEST_F(GameBlocks, PixelsOfTheLaunchButtonAndTheUpdateMark) {
    // A config that is updating leaves the launch button present but drawn in its disabled look.
    auto* installing = make<GameTavrelStatusWidget>(E::lite, GameVOBuilder().config(CS::updating));
    BaseButton* off = installing->launchButton();
    ASSERT_NE(off, nullptr);
    // White at alpha 0x1A over the black page.
    EXPECT_TRUE(near(pixelAt(off, QPointF(8, off->height() / 2.0)), QColor(26, 26, 26)))
        << pixelAt(off, QPointF(8, off->height() / 2.0)).name().toStdString();
    delete installing;

    auto* normal =
        make<GameTavrelStatusWidget>(E::full, GameVOBuilder().state(TS::tavrelNeedUpdate));
    BaseButton* on = normal->launchButton();
    EXPECT_TRUE(
        near(pixelAt(on, QPointF(8, on->height() / 2.0)), QColor::fromRgba(XColors::primary())));
    BlockBox* box = normal->statusBox();
    ASSERT_TRUE(box->updateMark());
    // The mark's rectangle is in the box's own coordinates. Its width must equal kDotUnits, and
    // its distances from the right edge and from the top must both equal kDotInsetUnits.
    const QRectF mark = box->markRect();
    EXPECT_NEAR(mark.width(), BlockBox::kDotUnits, 0.01);
    EXPECT_NEAR(box->width() - mark.right(), BlockBox::kDotInsetUnits, 0.01);
    EXPECT_NEAR(mark.top(), BlockBox::kDotInsetUnits, 0.01);
    // The centre pixel is compared exactly, with no tolerance, so the dot must be drawn fully
    // opaque in this colour.
    EXPECT_EQ(pixelAt(box, mark.center()), QColor(0xE6, 0x38, 0x12));
}

// The menu is a window of its own, sized in the units of the window it belongs to; the tip's
// bubble likewise.
TEST_F(GameBlocks, PopupsTakeTheUnitsOfTheirWindow) {
    // The exact sizes checked below (103 wide, 97 by 24) depend on the units of this window, which
    // is made with the factor 0.5.
    win = std::make_unique<KitWindow>(QSize(1400, 1000), 0.5);
    auto* status = make<GameTavrelStatusWidget>(E::full, GameVOBuilder());
    status->toggleModeMenu();
    GameModeMenu* menu = status->modeMenu();
    ASSERT_NE(menu, nullptr);
    // Events are drained first so that the menu's layout has settled before its sizes are read.
    drainEvents();
    EXPECT_EQ(menu->width(), 103);
    EXPECT_EQ(menu->item2D()->size(), QSize(97, 24));
    status->closeModeMenu();
    auto* info = make<GameTavrelInfoWidget>(E::lite, GameVOBuilder());
    info->generalTip()->open();
    drainEvents();
    EXPECT_EQ(info->generalTip()->width(), 16);
    EXPECT_LE(info->generalTip()->bubble()->content()->width(), 210);
}

// The Lite title line in the attention state, in the languages whose texts are longest and
// shortest: the status block keeps its size (its buttons' labels fit, none scrolls), and the
// name keeps room beside its tag; when both do not fit in one row, the block goes below.
TEST_F(GameBlocks, TheLiteTitleLineKeepsTheNameAndTheButtonsWhole) {
    // The Lite tests call useEdition(false) before they build any LiteGamePanel.
    useEdition(false);
    // Six runs: three locales, each at the full window size and at 0.55 of it.
    for (const auto& [locale, factor] :
         {std::pair{"en", 1.0}, std::pair{"de", 1.0}, std::pair{"zh_CN", 1.0},
          std::pair{"en", 0.55}, std::pair{"de", 0.55}, std::pair{"zh_CN", 0.55}}) {
        SCOPED_TRACE(std::string(locale) + " " + std::to_string(factor));
        S::load(QString::fromLatin1(locale));
        // At 0.55 the window is int(786.5) by int(715), that is 786 by 715 pixels.
        win = std::make_unique<KitWindow>(QSize(int(1430 * factor), int(1300 * factor)), 1.0, true);
        auto* panel = win->add(new LiteGamePanel(actions, win->scope), Qt::AlignLeft);
        // At 0.55 the panel is int(540.1), that is 540 pixels wide.
        panel->setFixedWidth(int(982 * factor));  // the Lite page's right-hand side
        panel->setGame(GameVOBuilder().name(QStringLiteral("Skyward Drift")));
        drainEvents();
        // The attention state is set only after the record has been shown, so the block has to
        // switch into it on a change.
        setAttention(1, PlacementAttention::unknownPlacement);
        drainEvents();
        GameTavrelStatusWidget* status = panel->statusBlock();
        ASSERT_NE(status->clearButton(), nullptr) << "the attention state";
        EXPECT_GE(status->width(), status->sizeHint().width());
        for (BaseButton* b : {status->launchButton(), status->clearButton()}) {
            EXPECT_FALSE(b->label()->willTextOverflow(b->label()->width()))
                << b->label()->text().toStdString();
        }
        MaybeMarqueeText* title = panel->title();
        // At 0.55, room is int(132.0), so the title must be at least min(its size hint, 131)
        // pixels wide.
        const int room = int(240 * factor);
        EXPECT_GE(title->width(), std::min(title->sizeHint().width(), room - 1))
            << "the name is squeezed";
        // Both rectangles are mapped into the panel's coordinates, so the overlap check compares
        // like with like.
        const QRect name = QRect(title->mapTo(panel, QPoint()), title->size());
        const QRect block = QRect(status->mapTo(panel, QPoint()), status->size());
        EXPECT_FALSE(name.intersects(block));
        // Attention is cleared before the panel is deleted, so the next run starts without it.
        setAttention(1, PlacementAttention::none);
        delete panel;
        drainEvents();
    }
    // The last run loaded zh_CN, and the window sizes changed the units. Both are put back for the
    // tests that follow.
    S::load(QStringLiteral("en"));
    Dimension::getInstance().initDimension();
}

// At every size of the Lite window the attention state's buttons show their labels whole:
// none of them scrolls on hover.
TEST_F(GameBlocks, NoAttentionButtonIsCutAtAnyLiteSize) {
    useEdition(false);
    // The steps go 400, 407, …, 995, which is 86 sizes. 1000 itself is not reached, because 400 +
    // 7·86 = 1002.
    for (int permille = 400; permille <= 1000; permille += 7) {
        const double factor = permille / 1000.0;
        SCOPED_TRACE(factor);
        win = std::make_unique<KitWindow>(QSize(int(1430 * factor), int(1300 * factor)), 1.0, true);
        auto* panel = win->add(new LiteGamePanel(actions, win->scope), Qt::AlignLeft);
        panel->setFixedWidth(int(982 * factor));
        panel->setGame(GameVOBuilder().name(QStringLiteral("Skyward Drift")));
        setAttention(1, PlacementAttention::unknownPlacement);
        drainEvents();
        GameTavrelStatusWidget* status = panel->statusBlock();
        ASSERT_NE(status->clearButton(), nullptr);
        for (BaseButton* b : {status->launchButton(), status->clearButton()}) {
            // The pointer is moved onto the button first, because a label that overflows only
            // starts scrolling on hover.
            enter(b);
            drainEvents();
            EXPECT_FALSE(b->label()->isScrolling()) << b->label()->text().toStdString();
            EXPECT_FALSE(b->label()->willTextOverflow(b->label()->width()))
                << b->label()->text().toStdString() << " " << b->label()->width() << " of "
                << b->label()->sizeHint().width() << ", button " << b->width() << " of "
                << b->sizeHint().width();
            leave(b);
        }
        setAttention(1, PlacementAttention::none);
        // The window is dropped at the end of each run, and the next run makes one at its own
        // size.
        win.reset();
    }
    Dimension::getInstance().initDimension();
}

// The general quality tip is as wide as its text wants, up to its 420 units: a text longer
// than that fills the width, a short one keeps its own.
TEST_F(GameBlocks, TheQualityTipTakesItsWidthUpTo420Units) {
    auto* info = make<GameTavrelInfoWidget>(E::lite, GameVOBuilder());
    info->generalTip()->open();
    drainEvents();
    QWidget* content = info->generalTip()->bubble()->content();
    auto* label = qobject_cast<QLabel*>(content);
    ASSERT_NE(label, nullptr);
    // The unwrapped width of the tip's English text must be over 420, otherwise the check below
    // could not tell a width cap from a natural width.
    const double line = QFontMetricsF(label->font()).horizontalAdvance(label->text());
    ASSERT_GT(line, 420) << "the English text is longer than the tip's width";
    // A text longer than the cap gets exactly 420, and its height must be at least what the label
    // needs when wrapped at that width.
    EXPECT_EQ(content->width(), 420);
    EXPECT_GE(content->height(), label->heightForWidth(420));
    info->generalTip()->close();
}

// A link is as wide as its text at the current units: the window grown, the whole text shows
// again instead of the cut of the smaller size.
TEST_F(GameBlocks, ALinkFollowsItsTextWhenTheUnitsChange) {
    // The window is first made at half of 1430 by 1300. It is then resized to the full size, so
    // the link must grow to its larger size hint.
    win = std::make_unique<KitWindow>(QSize(715, 650), 1.0, true);
    auto* info = make<GameTavrelInfoWidget>(E::lite, GameVOBuilder().state(TS::tavrelNeedUpdate));
    GameLink* link = info->reinstallModLink();
    ASSERT_NE(link, nullptr);
    const int small = link->width();
    // At the small size the link is already exactly as wide as its hint, so the later growth comes
    // from the hint and not from stretching.
    EXPECT_EQ(small, link->sizeHint().width());
    win->window->resize(1430, 1300);
    drainEvents();
    EXPECT_GT(link->sizeHint().width(), small);
    EXPECT_EQ(link->width(), link->sizeHint().width());
}

// A placement that needs attention shows in the status, keeps the game from a 3D launch
// (the control and the action), and goes when the repository clears it.
TEST_F(GameBlocks, APlacementNeedingAttentionBlocksTheLaunchIn3DUntilCleared) {
    // The Lite block uses the default preference. The full block prefers 2D, so attention leaves
    // its launch enabled until it is switched to 3D.
    auto* lite = make<GameTavrelStatusWidget>(E::lite, GameVOBuilder());
    auto* full = make<GameTavrelStatusWidget>(E::full, GameVOBuilder().prefer(PreferMode::mode2D));
    EXPECT_TRUE(lite->launchEnabled());
    // Setting attention for game 1 affects both blocks. Setting it for game 2 further down does
    // not, which shows that game 1 is their game.
    setAttention(1, PlacementAttention::unknownPlacement);
    EXPECT_EQ(lite->statusText(), S::current.str_placement_needs_attention());
    EXPECT_FALSE(lite->launchEnabled());
    EXPECT_EQ(full->statusText(), S::current.str_placement_needs_attention());
    EXPECT_TRUE(full->launchEnabled()) << "a 2D launch stays possible";
    full->setGame(GameVOBuilder().prefer(PreferMode::mode3D));
    EXPECT_FALSE(full->launchEnabled());

    // Nothing launches in 3D meanwhile, even when asked directly.
    EXPECT_FALSE(runTask(GameActionsTestPeer(*actions)._startGame(GameVOBuilder())));
    EXPECT_TRUE(launched.empty());

    // Another game's trouble is not this one's.
    setAttention(1, PlacementAttention::none);
    setAttention(2, PlacementAttention::damagedJournal);
    EXPECT_EQ(lite->statusText(), QStringLiteral("3D Ready"));
    EXPECT_TRUE(lite->launchEnabled());
    EXPECT_TRUE(full->launchEnabled());
}

TEST_F(GameBlocks, InformationViewsByStateAndType) {
    const QString url = QStringLiteral("https://help.example/guide");
    struct Case {
        const char* name;
        GameVO game;
        bool empty;
        int dividers;
        const char* modText;  // null: no component section (or a link)
        bool loadingIcon, updateLink, reinstallMod, reinstallConfig, stateTip;
        const char* chip;
    };
    const Case cases[] = {
        {"not in the catalogue", GameVOBuilder().supported(false), true, 0, nullptr, false, false,
         false, false, false, nullptr},
        {"unknown type: a divider only", GameVOBuilder().type(GameType::unknown), false, 1, nullptr,
         false, false, false, false, false, nullptr},
        {"native", GameVOBuilder().type(GameType::origin3D).config(CS::needNotConfig), false, 1,
         nullptr, false, false, false, false, true, "Native 3D games require no setup"},
        {"not installed", GameVOBuilder().state(TS::tavrelNotInstall).config(CS::notInstall), false,
         2, "Not installed", false, false, false, false, false, "Not configured"},
        {"installing", GameVOBuilder().state(TS::tavrelInstalling).config(CS::installing), false, 2,
         nullptr, true, false, false, false, false, "Configuring..."},
        {"needs an update", GameVOBuilder().state(TS::tavrelNeedUpdate), false, 2, nullptr, false,
         true, true, true, true, "Automatic configuration completed"},
        {"failed with code 3 and a guide", GameVOBuilder().config(CS::configError, 3).tutorial(url),
         false, 2, "Installed", false, false, true, true, true, "Automatic configuration failed"},
        {"failed without a guide", GameVOBuilder().config(CS::configError, 3), false, 2,
         "Installed", false, false, true, true, false, "Automatic configuration failed"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Every case uses the Lite edition, so only the record decides which parts of the view
        // appear.
        auto* b = make<GameTavrelInfoWidget>(E::lite, c.game);
        EXPECT_EQ(b->isEmptyView(), c.empty);
        EXPECT_EQ(b->dividerCount(), c.dividers);
        if (c.modText) {
            ASSERT_NE(b->modLabel(), nullptr);
            EXPECT_TRUE(labelTexts(b->modLabel()).contains(QString::fromUtf8(c.modText)));
        }
        // Native games, games of unknown type and the empty view have no component section at all,
        // whatever the case's modText says.
        if (c.game.gameType == GameType::origin3D || c.game.gameType == GameType::unknown ||
            c.empty) {
            EXPECT_EQ(b->modLabel(), nullptr);
        }
        if (c.loadingIcon) {
            ASSERT_NE(b->modLabel(), nullptr);
            // The spinner is found by its object name inside the component section.
            EXPECT_NE(b->modLabel()->findChild<QWidget*>(QStringLiteral("loadingIcon")), nullptr);
        }
        EXPECT_EQ(b->updateModLink() != nullptr, c.updateLink);
        EXPECT_EQ(b->reinstallModLink() != nullptr, c.reinstallMod);
        EXPECT_EQ(b->reinstallConfigLink() != nullptr, c.reinstallConfig);
        EXPECT_EQ(b->stateTip() != nullptr, c.stateTip);
        // A null chip skips the check. This covers both cases with no chip and cases that do not
        // test its text.
        if (c.chip) {
            ASSERT_NE(b->configChip(), nullptr);
            EXPECT_EQ(b->configChip()->text(), QString::fromUtf8(c.chip));
        }
        delete b;
    }
}

// The red, cyan and brand colours of the labels and chips as drawn.
TEST_F(GameBlocks, StateColoursOnScreen) {
    // Not installed together with a config error (code 3) turns both the state text and the config
    // chip red.
    auto* notInstalled = make<GameTavrelInfoWidget>(
        E::lite, GameVOBuilder().state(TS::tavrelNotInstall).config(CS::configError, 3));
    auto* text = notInstalled->modLabel()->findChild<XLabel*>(QStringLiteral("modStateText"));
    ASSERT_NE(text, nullptr);
    EXPECT_EQ(text->style().color, kRed);
    EXPECT_EQ(notInstalled->configChip()->color(), kRed);
    auto* done = make<GameTavrelInfoWidget>(E::lite, GameVOBuilder());
    EXPECT_EQ(done->configChip()->color(), XColors::primary());
    // Under theme 1 the chip of an updatable config still uses the primary colour, and it lightens
    // on hover.
    ThemeScope corvel(1);
    auto* updatable = make<GameTavrelInfoWidget>(E::lite, GameVOBuilder().config(CS::needUpdate));
    GameConfigChip* chip = updatable->configChip();
    EXPECT_EQ(chip->color(), XColors::primary());
    enter(chip);
    EXPECT_EQ(chip->color(), MouseStateColorExt::getColor(MouseState::hover, XColors::primary()));
}

// A link is underlined by one pixel row in its own colour, which lightens on hover.
TEST_F(GameBlocks, LinksHaveAOnePixelUnderlineInTheirMouseStateColour) {
    auto* b = make<GameTavrelInfoWidget>(E::lite, GameVOBuilder().state(TS::tavrelNeedUpdate));
    GameLink* link = b->updateModLink();
    ASSERT_NE(link, nullptr);
    // Counts the rows inside the link's rectangle where more than half of the pixels match the
    // colour, with alpha forced opaque on both sides. For a 60-pixel-wide link a row needs 31
    // matching pixels.
    const auto underlineRows = [&](QRgb color) {
        const QImage shot = win->shot();
        const QRect r(link->mapTo(win->window.get(), QPoint(0, 0)), link->size());
        int rows = 0;
        for (int y = r.top(); y <= r.bottom(); ++y) {
            int n = 0;
            for (int x = r.left(); x <= r.right(); ++x)
                n += (shot.pixel(x, y) | 0xFF000000) == (color | 0xFF000000) ? 1 : 0;
            rows += n > r.width() / 2 ? 1 : 0;
        }
        return rows;
    };
    EXPECT_EQ(link->currentColor(), XColors::primary());
    EXPECT_EQ(underlineRows(XColors::primary()), 1);
    enter(link);
    // The hover colour comes from the primary colour with the factor 0.5. It must differ from the
    // primary colour, so the hover check cannot pass when nothing changes.
    const QRgb hover = MouseStateColorExt::getColor(MouseState::hover, XColors::primary(), 0.5);
    EXPECT_EQ(link->currentColor(), hover);
    EXPECT_NE(hover, XColors::primary());
    EXPECT_EQ(underlineRows(hover), 1);
}

// The icon and its open tip are one hover region: moving from the icon into the tip keeps
// it open past the grace delay, and its link can then be clicked.
TEST_F(GameBlocks, ATipLinkIsClickableByMovingFromTheIconIntoTheTip) {
    // With manual timers the close delay only runs out when fireDue is called, so the test decides
    // when the grace delay has passed.
    ManualTimers timers;
    const QString url = QStringLiteral("https://help.example/guide");
    auto* b = make<GameTavrelInfoWidget>(E::lite,
                                         GameVOBuilder().config(CS::configError, 3).tutorial(url));
    GameInfoTip* tip = b->stateTip();
    ASSERT_NE(tip, nullptr);
    enter(tip);
    ASSERT_TRUE(tip->isOpen());
    GameTipBubble* bubble = tip->bubble();
    // The bubble's left edge lies at or beyond the icon's right edge in window coordinates, so it
    // opens beside the icon and not over it.
    EXPECT_GE(bubble->x(), tip->mapTo(win->window.get(), QPoint(tip->width(), 0)).x());
    EXPECT_TRUE(labelTexts(bubble).contains(QStringLiteral("Configuration file download failed")));
    leave(tip);
    // Leaving the icon only starts the delay. The tip stays open until the due timers fire.
    EXPECT_TRUE(tip->isOpen()) << "closing waits for the grace delay";
    enter(bubble);
    timers.fireDue();
    ASSERT_TRUE(tip->isOpen());
    auto* link = bubble->findChild<GameLink*>(QStringLiteral("tipLink"));
    ASSERT_NE(link, nullptr);
    EXPECT_EQ(link->text(), QStringLiteral("View possible solutions"));
    // Clicking the tip's link hands the tutorial URL to the shell exactly once.
    clickAt(link);
    ASSERT_EQ(shell.opened.size(), 1u);
    EXPECT_EQ(shell.opened[0], url);

    // Out of both: closed after the delay; back in before it: still open.
    leave(bubble);
    // Coming back onto the icon before the timers fire cancels the pending close.
    enter(tip);
    timers.fireDue();
    EXPECT_TRUE(tip->isOpen());
    leave(tip);
    timers.fireDue();
    EXPECT_FALSE(tip->isOpen());
    drainEvents();
    // Deferred deletes are delivered so that a closed tip's bubble is actually gone before the
    // window is searched for it.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(win->window->findChildren<GameTipBubble*>().isEmpty());
}

// The first tip's bubble may lie over the second tip's icon: the pointer still reaches that
// icon, and opening the second closes the first.
TEST_F(GameBlocks, TheSecondTipOpensUnderTheFirstTipsBubble) {
    ManualTimers timers;
    auto* b = make<GameTavrelInfoWidget>(E::lite,
                                         GameVOBuilder()
                                             .config(CS::configError, 3)
                                             .tutorial(QStringLiteral("https://help.example/g")));
    GameInfoTip* first = b->generalTip();
    GameInfoTip* second = b->stateTip();
    ASSERT_TRUE(first && second);
    enter(first);
    ASSERT_TRUE(first->isOpen());
    QWidget* window = win->window.get();
    // The point is the centre of the second icon, mapped into window coordinates, where the first
    // tip's bubble may lie.
    const QPoint onSecond = second->mapTo(window, second->rect().center());
    QWidget* hit = window->childAt(onSecond);
    ASSERT_NE(hit, nullptr);
    // Either the icon itself or one of its children must be hit. If the bubble is hit, the pointer
    // could never reach the icon.
    EXPECT_TRUE(hit == second || second->isAncestorOf(hit))
        << "the pointer over the second icon reaches " << hit->metaObject()->className();
    enter(second);
    EXPECT_TRUE(second->isOpen());
    EXPECT_FALSE(first->isOpen()) << "two tips stacked";
}

// Links from the catalogue reach the shell only in the forms that may be opened; store ids
// the launchers do not take open nothing.
TEST_F(GameBlocks, HostileTutorialUrlsAndStoreIdsReachNoShellCall) {
    struct Url {
        const char* url;
        bool opens;
    };
    // Only the https URL without a space opens. Plain http, file URLs, UNC and drive paths, script
    // schemes and URLs with spaces open nothing.
    const Url urls[] = {{"https://help.example/fix", true},
                        {"http://help.example/fix", false},
                        {"file:///c:/x", false},
                        {"\\\\host\\share", false},
                        {"C:\\x.exe", false},
                        {"javascript:x", false},
                        {"https://help.example/a b", false}};
    for (const Url& u : urls) {
        SCOPED_TRACE(u.url);
        shell.opened.clear();
        const GameVO g =
            GameVOBuilder().config(CS::configError, 2).tutorial(QString::fromUtf8(u.url));
        // The tutorial is opened through the static call, with no block involved, and drainEvents
        // lets any deferred shell call arrive.
        GameTavrelInfoWidget::openTutorial(g, false);
        drainEvents();
        EXPECT_EQ(shell.opened.size(), u.opens ? 1u : 0u);
    }
    struct Store {
        const char* name;
        GameVO game;
        bool opens;
    };
    const Store stores[] = {
        {"steam", GameVOBuilder().platform(GamePlatformType::steam, QStringLiteral("570")), true},
        {"steam, extra argument",
         GameVOBuilder().platform(GamePlatformType::steam, QStringLiteral("570 -x")), false},
        {"steam, a path",
         GameVOBuilder().platform(GamePlatformType::steam, QStringLiteral("..\\x")), false},
        {"epic, a bad slug",
         GameVOBuilder().platform(GamePlatformType::epic, QStringLiteral("1"),
                                  QStringLiteral("a b")),
         false},
        {"epic without the slug",
         GameVOBuilder().platform(GamePlatformType::epic, QStringLiteral("1")), false},
        {"plorix, more parameters",
         GameVOBuilder().platform(GamePlatformType::plorix, QStringLiteral("1&x=2")), false},
    };
    for (const Store& s : stores) {
        SCOPED_TRACE(s.name);
        shell.opened.clear();
        auto* b = make<GameBasicInfoWidget>(E::lite, s.game);
        ASSERT_NE(b->storeButton(), nullptr);
        clickAt(b->storeButton());
        // It waits up to 3000 ms when a call is expected and 200 ms when none is. The wait's
        // result is ignored, and the count below decides.
        spinUntil([&] { return !shell.opened.empty(); }, s.opens ? 3000 : 200);
        EXPECT_EQ(shell.opened.size(), s.opens ? 1u : 0u);
        delete b;
    }
}

// The local record is the one on the game's own launcher: a Steam and a Plorix game with
// the same id show their own channel and folder. Steam's folder is stored as its library
// list writes it (backslash pairs) and shown as the path it names.
TEST_F(GameBlocks, BasicInformationFindsTheLocalRecordByIdAndLauncher) {
    auto app = [](int type, const char* path) {
        auto a = std::make_shared<LocalApp>(QStringLiteral("101"), QStringLiteral("App"),
                                            QStringLiteral("1"));
        a->platformType = type;
        a->select = true;
        a->installPath = QString::fromUtf8(path);
        return a;
    };
    // Both apps carry the id 101. Type 3 resolves to the Steam channel and type 5 to Plorix, as
    // the expected rows show. "D:\\\\Lib" in C++ holds two backslashes, which the Steam row shows
    // as one.
    localApps.selectedApps =
        std::make_shared<const std::vector<LocalAppPtr>>(std::vector<LocalAppPtr>{
            app(3, "D:\\\\Lib\\steamapps\\common\\g"), app(5, "C:\\plorix\\\\<b>g</b>")});
    struct Case {
        const char* name;
        GameVO game;
        const char* status;
        const char* channel;  // null: no channel column
        const char* path;     // null: no path line
        bool store;
    };
    // The Plorix path is shown exactly as stored, with its double backslash and the "<b>" tags as
    // literal text.
    const Case cases[] = {
        {"steam", GameVOBuilder().platform(GamePlatformType::steam, QStringLiteral("101")),
         "Installed", "Steam", "D:\\Lib\\steamapps\\common\\g", true},
        {"plorix, same digits",
         GameVOBuilder().platform(GamePlatformType::plorix, QStringLiteral("101")), "Installed",
         "Plorix", "C:\\plorix\\\\<b>g</b>", true},
        {"epic: no record on that launcher",
         GameVOBuilder().platform(GamePlatformType::epic, QStringLiteral("101"),
                                  QStringLiteral("s")),
         "Installed", "", "", true},
        {"no app id", GameVOBuilder().localApp(std::nullopt), "Installed", "", "", true},
        {"not on the PC: no channel, no path, still the store",
         GameVOBuilder().state(TS::appNotInstall), "Not installed", nullptr, nullptr, true},
        {"unknown platform: no store button",
         GameVOBuilder().platform(GamePlatformType::unknown, std::nullopt), "Installed", "", "",
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto* b = make<GameBasicInfoWidget>(E::lite, c.game);
        EXPECT_EQ(b->installStatusText(), QString::fromUtf8(c.status));
        // A null channel or path means the widget does not exist, while an empty string means it
        // exists with no text, as for Epic or a record with no app id.
        ASSERT_EQ(b->channelValue() != nullptr, c.channel != nullptr);
        if (c.channel) {
            EXPECT_EQ(b->channelValue()->text(), QString::fromUtf8(c.channel));
        }
        ASSERT_EQ(b->pathValue() != nullptr, c.path != nullptr);
        if (c.path) {
            EXPECT_EQ(b->pathValue()->text(), QString::fromUtf8(c.path));
        }
        EXPECT_EQ(b->storeButton() != nullptr, c.store);
        delete b;
    }
    // A new scan that moves the game shows the new folder without a new record.
    auto* b = make<GameBasicInfoWidget>(E::lite, GameVOBuilder());
    // The selected apps are replaced after the block was made. The path follows the new scan with
    // no setGame call.
    localApps.selectedApps = std::make_shared<const std::vector<LocalAppPtr>>(
        std::vector<LocalAppPtr>{app(3, "D:\\moved")});
    EXPECT_EQ(b->pathValue()->text(), QStringLiteral("D:\\moved"));
}

TEST_F(GameBlocks, TheSteamButtonGlowsOnHoverAndPress) {
    auto* b = make<GameBasicInfoWidget>(E::lite, GameVOBuilder());
    GameStoreButton* steam = b->storeButton();
    // The glow's alpha is 0 at rest, 0x33 on hover and 0x66 while pressed. The Epic button has no
    // glow at all.
    EXPECT_EQ(steam->glowAlpha(), 0);
    enter(steam);
    EXPECT_EQ(steam->glowAlpha(), 0x33);
    press(steam, centreOf(steam));
    EXPECT_EQ(steam->glowAlpha(), 0x66);
    release(steam, centreOf(steam));
    auto* epic = make<GameBasicInfoWidget>(
        E::lite,
        GameVOBuilder().platform(GamePlatformType::epic, QStringLiteral("1"), QStringLiteral("s")));
    enter(epic->storeButton());
    EXPECT_EQ(epic->storeButton()->glowAlpha(), 0);
}

// Shown from the first install on, in white at 60 % lightened by the pointer.
TEST_F(GameBlocks, TheUninstallLinkFromTheFirstInstallOn) {
    struct Case {
        TS state;
        bool shown;
    };
    // The link appears from tavrelInstalled onward, including the reinstall and update states, and
    // never before the first install.
    const Case cases[] = {{TS::appNotInstall, false},    {TS::tavrelNotInstall, false},
                          {TS::tavrelInstalling, false}, {TS::tavrelInstalled, true},
                          {TS::tavrelNeedUpdate, true},  {TS::tavrelReinstalling, true},
                          {TS::tavrelUpdating, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(int(c.state));
        auto* b = make<UninstallGameModWidget>(E::lite, GameVOBuilder().state(c.state));
        ASSERT_EQ(b->link() != nullptr, c.shown);
        if (c.shown) {
            EXPECT_TRUE(labelTexts(b).contains(QStringLiteral("Uninstall 3D Components")));
            EXPECT_EQ(b->textColor(), kWhite60);
            enter(b->link());
            EXPECT_EQ(b->textColor(),
                      MouseStateColorExt::getColor(MouseState::hover, kWhite60, 0.5));
        }
        delete b;
    }
}

// Catalogue names and texts are never read as markup.
TEST_F(GameBlocks, TextsFromOutsideArePlainText) {
    // With no selected apps the basic block has no local record to show, and the loop then checks
    // whatever labels it does build.
    localApps.selectedApps = std::make_shared<const std::vector<LocalAppPtr>>();
    auto* b = make<GameBasicInfoWidget>(E::lite, GameVOBuilder());
    // Every label, including those carrying catalogue names and texts, must use plain text so that
    // tags are never rendered.
    for (auto* l : b->findChildren<QLabel*>()) EXPECT_EQ(l->textFormat(), Qt::PlainText);
    auto* info = make<GameTavrelInfoWidget>(E::lite, GameVOBuilder().config(CS::installed));
    for (auto* l : info->findChildren<QLabel*>())
        EXPECT_EQ(l->textFormat(), Qt::PlainText) << l->text().toStdString();
}

}  // namespace
