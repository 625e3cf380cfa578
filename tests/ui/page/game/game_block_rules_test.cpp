/*
 * Checks the pure rules that turn a game's catalogue flag, type, mod state (TavrelState) and
 * configuration state (ConfigState) into what a game block shows: its status variant, whether
 * launch is enabled, status text and update mark, mod labels, configuration chips, state tips,
 * info layout, store id and the uninstall link. Each test builds games with GameVOBuilder, walks a
 * table of cases and names the failing case with SCOPED_TRACE. Texts are read through S::current,
 * so English is loaded before every test, and the locale tests load English again at their end so
 * later tests read English.
 */
#include "ui/page/game/game_block_rules.h"

#include <gtest/gtest.h>

#include "game_vo_builder.h"

using namespace tavrel;
using namespace tavrel::GameBlockRules;
using tavrel::test::GameVOBuilder;

namespace {

using TS = TavrelState;
using CS = ConfigState;

// Text is a pointer to a member function of S; calling it on S::current gives the string of the
// loaded locale, so the tests compare the shown strings, not which member was picked.
QString textOf(Text t) { return (S::current.*t)(); }

class GameBlockRulesTest : public ::testing::Test {
protected:
    // The literal expectations below are English, so each test starts from the English strings.
    void SetUp() override { S::load(QStringLiteral("en")); }
};

// The table order shows which rule wins: an unsupported game is notSupported even while
// installing, a native 3D game is launchOnly even while a config job runs, and a mod game not on
// the PC is notInstalled even with config installing.
TEST_F(GameBlockRulesTest, StatusVariantFirstMatchWins) {
    using V = StatusVariant;
    struct Case {
        const char* name;
        GameVO game;
        V variant;
    };
    // An unadorned GameVOBuilder() is the case named installed and settled, so each row sets only
    // the fields that decide it.
    const Case cases[] = {
        {"not in the catalogue, whatever its states",
         GameVOBuilder().supported(false).type(GameType::origin3D).state(TS::tavrelInstalling),
         V::notSupported},
        {"native 3D, not on the PC",
         GameVOBuilder().type(GameType::origin3D).state(TS::appNotInstall), V::notInstalled},
        {"native 3D on the PC: launch only, never install",
         GameVOBuilder().type(GameType::origin3D).state(TS::tavrelNotInstall), V::launchOnly},
        {"native 3D while a config job runs",
         GameVOBuilder().type(GameType::origin3D).config(CS::installing), V::launchOnly},
        {"mod game not on the PC", GameVOBuilder().state(TS::appNotInstall).config(CS::installing),
         V::notInstalled},
        {"mod not installed", GameVOBuilder().state(TS::tavrelNotInstall), V::install},
        {"unknown type takes the mod rows",
         GameVOBuilder().type(GameType::unknown).state(TS::tavrelNotInstall), V::install},
        {"installing", GameVOBuilder().state(TS::tavrelInstalling), V::installing},
        {"updating", GameVOBuilder().state(TS::tavrelUpdating), V::installing},
        {"reinstalling", GameVOBuilder().state(TS::tavrelReinstalling), V::installing},
        {"installed, config installing", GameVOBuilder().config(CS::installing), V::installing},
        {"installed, config updating", GameVOBuilder().config(CS::updating), V::installing},
        {"update ready, config reinstalling",
         GameVOBuilder().state(TS::tavrelNeedUpdate).config(CS::reinstalling), V::installing},
        {"installed and settled", GameVOBuilder(), V::normal},
        {"update ready", GameVOBuilder().state(TS::tavrelNeedUpdate), V::normal},
        {"config failed", GameVOBuilder().config(CS::configError), V::normal},
        {"not configured", GameVOBuilder().config(CS::notInstall), V::normal},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The enums are compared as int so gtest can print both values on a failure.
        EXPECT_EQ(int(statusVariantOf(c.game)), int(c.variant));
    }
}

// The reading taken: launch is off exactly when the configuration failed or is missing and
// the game does not run in 2D (an absent preference counts as 3D), or when its placement
// needs attention and it does not run in 2D.
TEST_F(GameBlockRulesTest, LaunchInTheNormalViewFollowsConfigPreferenceAndAttention) {
    // All nine configuration states, crossed with three preferences and two attention values, give
    // 54 combinations, so the rule is checked for every input.
    const CS allStates[] = {CS::needNotConfig, CS::manualInstall, CS::notInstall,
                            CS::installing,    CS::installed,     CS::configError,
                            CS::needUpdate,    CS::updating,      CS::reinstalling};
    // std::nullopt is a game with no preference.
    const std::optional<PreferMode> prefs[] = {PreferMode::mode2D, PreferMode::mode3D,
                                               std::nullopt};
    for (CS cs : allStates) {
        for (const auto& pref : prefs) {
            for (bool attention : {false, true}) {
                SCOPED_TRACE(testing::Message()
                             << "config " << int(cs) << " prefer " << (pref ? int(*pref) : -1)
                             << " attention " << attention);
                const GameVO g = GameVOBuilder().config(cs).prefer(pref);
                // An optional compared with a value is false when empty, so an absent preference
                // counts as not 2D, as the rule above needs.
                const bool in2D = pref == PreferMode::mode2D;
                const bool configBlocks = cs == CS::configError || cs == CS::notInstall;
                // For example configError, no preference and no attention gives configBlocks true
                // and expected false; the same game with mode2D gives true whatever the attention.
                const bool expected = in2D || (!configBlocks && !attention);
                EXPECT_EQ(launchEnabledInNormal(g, attention), expected);
            }
        }
    }
}

// The update mark is set whenever the mod state is tavrelNeedUpdate or the config state is
// needUpdate; attention replaces the text and colour with the attention note in kRed but leaves
// the mark as it was, as the last row shows.
TEST_F(GameBlockRulesTest, NormalStatusTextsAndUpdateMark) {
    struct Case {
        TS state;
        CS config;
        bool attention;
        Text text;
        bool mark;
        QRgb color;
    };
    // With both updates pending the quality text wins over the component text, and a failed
    // configuration under a mod update still shows the component text.
    const Case cases[] = {
        {TS::tavrelNeedUpdate, CS::needUpdate, false, &S::str_updatable_3d_quality, true,
         0xFFFFFFFF},
        {TS::tavrelNeedUpdate, CS::installed, false, &S::str_updatable_3d_component, true,
         0xFFFFFFFF},
        {TS::tavrelNeedUpdate, CS::configError, false, &S::str_updatable_3d_component, true,
         0xFFFFFFFF},
        {TS::tavrelInstalled, CS::needUpdate, false, &S::str_updatable_quality, true, 0xFFFFFFFF},
        {TS::tavrelInstalled, CS::configError, false, &S::str_quality_not_completed, false,
         0xFFFFFFFF},
        {TS::tavrelInstalled, CS::installed, false, &S::str_ready_3d, false, 0xFFFFFFFF},
        {TS::tavrelInstalled, CS::notInstall, false, &S::str_ready_3d, false, 0xFFFFFFFF},
        {TS::tavrelInstalled, CS::installed, true, &S::str_placement_needs_attention, false, kRed},
        {TS::tavrelNeedUpdate, CS::needUpdate, true, &S::str_placement_needs_attention, true, kRed},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message()
                     << int(c.state) << "/" << int(c.config) << "/" << c.attention);
        const NormalStatus s =
            normalStatusOf(GameVOBuilder().state(c.state).config(c.config), c.attention);
        EXPECT_EQ(textOf(s.text), textOf(c.text));
        EXPECT_EQ(s.updateMark, c.mark);
        EXPECT_EQ(s.color, c.color);
    }
    // Every other check compares strings with each other, so this one literal makes sure English
    // is what was loaded.
    EXPECT_EQ(textOf(&S::str_ready_3d), QStringLiteral("3D Ready"));
}

// Each mod state maps to a label (text, colour, loading icon, link) and to whether the reinstall
// link shows, which holds from tavrelInstalled onward.
TEST_F(GameBlockRulesTest, ComponentLabelsAndReinstallLink) {
    struct Case {
        TS state;
        const char* text;
        // A zero colour marks a label drawn in the brand colour, which the table cannot give as a
        // value.
        QRgb color;  // 0: the brand's primary
        bool icon, link, reinstall;
    };
    const Case cases[] = {
        {TS::appNotInstall, "Not installed", kRed, false, false, false},
        {TS::tavrelNotInstall, "Not installed", kRed, false, false, false},
        {TS::tavrelInstalling, nullptr, kCyan, true, false, false},
        {TS::tavrelInstalled, "Installed", 0, false, false, true},
        {TS::tavrelReinstalling, "Reinstalling...", kCyan, true, false, true},
        {TS::tavrelNeedUpdate, "Click to Update", 0, false, true, true},
        {TS::tavrelUpdating, "Updating...", kCyan, true, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(int(c.state));
        const ModLabel l = modLabelOf(c.state);
        // The installing row has no literal; its text is checked only against the state name
        // below.
        if (c.text) {
            EXPECT_EQ(textOf(l.text), QString::fromUtf8(c.text));
        }
        // Every label must equal TavrelStateExt::stateName, so the two sources of state names
        // agree.
        EXPECT_EQ(textOf(l.text), TavrelStateExt::stateName(c.state));
        EXPECT_EQ(l.color, c.color);
        EXPECT_EQ(l.loadingIcon, c.icon);
        EXPECT_EQ(l.isLink, c.link);
        EXPECT_EQ(showsReinstallMod(c.state), c.reinstall);
    }
}

// A chip's text, colour, icon, icon colouring and button role follow the configuration state,
// except for native 3D games, which show one fixed text whatever their state.
TEST_F(GameBlockRulesTest, ConfigurationChips) {
    using IC = ConfigChip::IconColouring;
    struct Case {
        const char* name;
        GameVO game;
        const char* text;
        QRgb color;
        bool brand;
        const char* icon;
        IC colouring;
        bool button, reinstall;
    };
    const Case cases[] = {
        {"native", GameVOBuilder().type(GameType::origin3D).config(CS::configError),
         "Native 3D games require no setup", kWhite60, false, "", IC::asIs, false, true},
        {"none needed", GameVOBuilder().config(CS::needNotConfig),
         "No additional configuration needed", kWhite60, false, "", IC::asIs, false, false},
        {"manual", GameVOBuilder().config(CS::manualInstall), "Manual configuration required",
         kWhite60, false, "", IC::asIs, false, false},
        {"not configured", GameVOBuilder().config(CS::notInstall), "Not configured", kWhite60,
         false, "images/ic_check_error_2.svg", IC::asIs, false, false},
        {"configuring", GameVOBuilder().config(CS::installing), "Configuring...", kCyan, false,
         "images/ic_refresh.svg", IC::tint, false, false},
        {"updating", GameVOBuilder().config(CS::updating), "Updating configuration...", kCyan,
         false, "images/ic_refresh.svg", IC::tint, false, true},
        {"reconfiguring", GameVOBuilder().config(CS::reinstalling), "Reconfiguring...", kCyan,
         false, "images/ic_refresh.svg", IC::tint, false, true},
        {"done", GameVOBuilder().config(CS::installed), "Automatic configuration completed", 0,
         true, "images/ic_check.svg", IC::brand, false, true},
        {"update", GameVOBuilder().config(CS::needUpdate), "Configuration file can be updated", 0,
         true, "", IC::asIs, true, true},
        {"failed", GameVOBuilder().config(CS::configError), "Automatic configuration failed", kRed,
         false, "images/ic_check_error.svg", IC::asIs, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const ConfigChip chip = configChipOf(c.game);
        EXPECT_EQ(textOf(chip.text), QString::fromUtf8(c.text));
        // The native row's text does not follow its config state, so the stateName check is
        // skipped for it; its reinstall expectation still comes from
        // showsReinstallConfig(configError).
        if (c.game.gameType != GameType::origin3D) {
            EXPECT_EQ(textOf(chip.text), ConfigStateExt::stateName(c.game.configState));
        }
        EXPECT_EQ(chip.brandColored, c.brand);
        // Rows drawn in the brand colour carry 0 as colour, so their colour field is not compared.
        if (!c.brand) {
            EXPECT_EQ(chip.color, c.color);
        }
        // An empty string stands for a chip with no icon.
        EXPECT_EQ(chip.icon, QString::fromUtf8(c.icon));
        EXPECT_EQ(int(chip.iconColouring), int(c.colouring));
        EXPECT_EQ(chip.isButton, c.button);
        EXPECT_EQ(showsReinstallConfig(c.game.configState), c.reinstall);
    }
}

// Whether a tip shows, and its optional text and link, follow the config state, the error code and
// the game's guide.
TEST_F(GameBlockRulesTest, StateTipPresenceAndContent) {
    // Only its being non-empty matters to the rules.
    const QString url = QStringLiteral("https://help.example/guide");
    struct Case {
        const char* name;
        GameVO game;
        bool present;
        const char* text;  // null: no text line
        const char* link;  // null: no link
        bool linkHover;
    };
    // Error codes 1 to 4 each have their own text, codes 0 and 9 show only the link, and a failed
    // game with no guide or an empty one has no tip at all.
    const Case cases[] = {
        {"native: how to enable",
         GameVOBuilder().type(GameType::origin3D).config(CS::needNotConfig), true,
         "View the 3D of this native game", "How to Enable", true},
        {"installed", GameVOBuilder().config(CS::installed), true,
         "Quality configuration has been automatically completed. Please do not change quality "
         "settings after entering the game.",
         nullptr, false},
        {"update", GameVOBuilder().config(CS::needUpdate), true,
         "Configuration file has an update. Please update before playing.", nullptr, false},
        {"manual: only the link", GameVOBuilder().config(CS::manualInstall), true, nullptr,
         "View how to configure manually", false},
        {"none needed", GameVOBuilder().config(CS::needNotConfig), true,
         "Default settings already provide a 3D experience. No additional setup is needed.",
         nullptr, false},
        {"failed, code 3, with a guide", GameVOBuilder().config(CS::configError, 3).tutorial(url),
         true, "Configuration file download failed", "View possible solutions", true},
        {"failed, code 1", GameVOBuilder().config(CS::configError, 1).tutorial(url), true,
         "Configuration information error", "View possible solutions", true},
        {"failed, code 2", GameVOBuilder().config(CS::configError, 2).tutorial(url), true,
         "Target directory abnormal", "View possible solutions", true},
        {"failed, code 4", GameVOBuilder().config(CS::configError, 4).tutorial(url), true,
         "Copy failed", "View possible solutions", true},
        {"failed, code 0: only the link", GameVOBuilder().config(CS::configError, 0).tutorial(url),
         true, nullptr, "View possible solutions", true},
        {"failed, unknown code", GameVOBuilder().config(CS::configError, 9).tutorial(url), true,
         nullptr, "View possible solutions", true},
        {"failed without a guide", GameVOBuilder().config(CS::configError, 3), false, nullptr,
         nullptr, false},
        {"failed with an empty guide",
         GameVOBuilder().config(CS::configError, 3).tutorial(QString()), false, nullptr, nullptr,
         false},
        {"configuring", GameVOBuilder().config(CS::installing), false, nullptr, nullptr, false},
        {"not configured", GameVOBuilder().config(CS::notInstall), false, nullptr, nullptr, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(hasStateTip(c.game), c.present);
        // A game without a tip has no content to compare.
        if (!c.present) continue;
        const StateTip tip = stateTipOf(c.game);
        // ASSERT stops the case before an empty optional is dereferenced below.
        ASSERT_EQ(tip.text.has_value(), c.text != nullptr);
        if (c.text) {
            EXPECT_EQ(textOf(*tip.text), QString::fromUtf8(c.text));
        }
        ASSERT_EQ(tip.link.has_value(), c.link != nullptr);
        if (c.link) {
            EXPECT_EQ(textOf(*tip.link), QString::fromUtf8(c.link));
        }
        EXPECT_EQ(tip.linkHoverBackground, c.linkHover);
    }
}

// An unsupported game has no info layout whatever its type; otherwise the type picks the layout,
// with a plain GameVOBuilder() giving the mod layout.
TEST_F(GameBlockRulesTest, InfoLayoutByTypeAndCatalogue) {
    EXPECT_EQ(int(infoLayoutOf(GameVOBuilder().supported(false))), int(InfoLayout::none));
    EXPECT_EQ(int(infoLayoutOf(GameVOBuilder())), int(InfoLayout::mod));
    EXPECT_EQ(int(infoLayoutOf(GameVOBuilder().type(GameType::origin3D))), int(InfoLayout::native));
    EXPECT_EQ(int(infoLayoutOf(GameVOBuilder().type(GameType::unknown))),
              int(InfoLayout::dividerOnly));
}

// Steam and plorix use the platform game id, epic needs both ids and gives the slug, and an absent
// or empty id gives no store id, as does an unknown platform.
TEST_F(GameBlockRulesTest, StoreIdsAndTheUninstallLink) {
    const QString id = QStringLiteral("570"), slug = QStringLiteral("dark-reborn");
    struct Case {
        const char* name;
        GameVO game;
        std::optional<QString> storeId;
    };
    const Case cases[] = {
        {"steam", GameVOBuilder().platform(GamePlatformType::steam, id), id},
        {"steam without id", GameVOBuilder().platform(GamePlatformType::steam, std::nullopt), {}},
        {"steam with an empty id",
         GameVOBuilder().platform(GamePlatformType::steam, QString()),
         {}},
        {"plorix", GameVOBuilder().platform(GamePlatformType::plorix, id), id},
        {"epic with both ids", GameVOBuilder().platform(GamePlatformType::epic, id, slug), slug},
        {"epic without the slug", GameVOBuilder().platform(GamePlatformType::epic, id), {}},
        {"epic without the id",
         GameVOBuilder().platform(GamePlatformType::epic, std::nullopt, slug),
         {}},
        {"unknown platform", GameVOBuilder().platform(GamePlatformType::unknown, id), {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(storeIdOf(c.game), c.storeId);
    }
    struct Link {
        TS state;
        bool shown, inert;
    };
    // The uninstall link shows from tavrelInstalled onward and is inert only while reinstalling or
    // updating.
    const Link links[] = {
        {TS::appNotInstall, false, false},    {TS::tavrelNotInstall, false, false},
        {TS::tavrelInstalling, false, false}, {TS::tavrelInstalled, true, false},
        {TS::tavrelReinstalling, true, true}, {TS::tavrelNeedUpdate, true, false},
        {TS::tavrelUpdating, true, true}};
    for (const Link& l : links) {
        SCOPED_TRACE(int(l.state));
        EXPECT_EQ(showsUninstall(l.state), l.shown);
        EXPECT_EQ(uninstallInert(l.state), l.inert);
    }
}

// The attention text exists in every locale, in that locale's own words.
TEST_F(GameBlockRulesTest, TheAttentionTextIsInEveryLocale) {
    // S::load also returns the loaded strings, read here before other locales replace them.
    const QString english = S::load(QStringLiteral("en")).str_placement_needs_attention();
    EXPECT_FALSE(english.isEmpty());
    for (const char* locale : {"de", "es", "fr", "ja", "ko", "zh_CN"}) {
        SCOPED_TRACE(locale);
        const QString text = S::load(QString::fromLatin1(locale)).str_placement_needs_attention();
        EXPECT_FALSE(text.isEmpty());
        // A locale whose text equals the English one would fail here.
        EXPECT_NE(text, english);
    }
    // S::current is shared by all tests, so English is loaded again for the ones after this.
    S::load(QStringLiteral("en"));
}

// The attention state ends only by "Clear 3D files" (or a placement or removal that
// completes, which the state keeps from being started in 3D): every note of the state, in
// every locale, names that action by the label its button shows (a reinstall, which the
// notes once advised, leaves the state as it is).
TEST_F(GameBlockRulesTest, EveryAttentionNoteNamesTheActionThatEndsIt) {
    // unknownPlacement and changedBackup share the general attention note; the other two reasons
    // each have their own.
    const struct {
        PlacementAttention why;
        Text note;
    } notes[] = {
        {PlacementAttention::unknownPlacement, &S::str_placement_needs_attention},
        {PlacementAttention::changedBackup, &S::str_placement_needs_attention},
        {PlacementAttention::notChecked, &S::str_placement_not_checked},
        {PlacementAttention::notPlaced, &S::str_placement_not_placed},
    };
    for (const char* locale : {"en", "de", "es", "fr", "ja", "ko", "zh_CN"}) {
        S::load(QString::fromLatin1(locale));
        // The label of the "Clear 3D files" button in the loaded locale.
        const QString action = S::current.str_placement_clear();
        for (const auto& n : notes) {
            SCOPED_TRACE(std::string(locale) + " " + toText(n.why).toStdString());
            // The third argument passes the reason, which picks the note.
            const NormalStatus s = normalStatusOf(
                GameVOBuilder().state(TS::tavrelInstalled).config(CS::installed), true, n.why);
            EXPECT_EQ(textOf(s.text), textOf(n.note));
            // The note must contain the button's label exactly as shown, in every locale.
            EXPECT_TRUE(textOf(s.text).contains(action)) << textOf(s.text).toStdString();
        }
    }
    // Leaves English loaded for the tests that follow.
    S::load(QStringLiteral("en"));
}

}  // namespace
