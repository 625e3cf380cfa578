#pragma once

#include <QRgb>
#include <QString>
#include <optional>

#include "generated/l10n.h"
#include "manager/mod/game_vo.h"
#include "manager/mod/mod_placement.h"

namespace tavrel {

// The rules the game blocks show a game by, apart from any widget: which view of the status
// block, whether its launch control works, and the labels, chips and tips of the 3D block.
// Texts are given as their accessors on S so the rules do not depend on the language.
namespace GameBlockRules {

using Text = QString (S::*)() const;

// State colours of the blocks.
inline constexpr QRgb kRed = 0xFFE63812;      // failed or missing
inline constexpr QRgb kCyan = 0xFF00FFFF;     // work in progress
inline constexpr QRgb kWhite60 = 0x99FFFFFF;  // neutral
inline constexpr QRgb kGrey = 0x1AFFFFFF;     // a disabled or inert control

// ---- status block ----

enum class StatusVariant {
    notSupported,  // not in the catalogue: launch, and the "no 3D" text
    notInstalled,  // the game is not on this PC
    launchOnly,    // a native 3D game on this PC
    install,       // the 3D components can be installed
    installing,    // a mod or configuration job runs
    normal,        // installed (maybe with an update or a configuration problem)
};
// First match wins; a game type of `unknown` takes the rows of `mod3D`.
StatusVariant statusVariantOf(const GameVO& game);

// The launch control of the normal view: off while the configuration failed or is missing,
// or while the game's placement needs attention, unless the game runs in 2D (an absent
// preference counts as 3D).
bool launchEnabledInNormal(const GameVO& game, bool needsAttention);

struct NormalStatus {
    Text text;
    bool updateMark;  // the red dot
    QRgb color;       // white, red when the placement needs attention
};
// `why`: the reason of the attention, for a note of its own (the files could not be checked,
// or could not be put in place); every note names the action that ends the state.
NormalStatus normalStatusOf(const GameVO& game, bool needsAttention,
                            PlacementAttention why = PlacementAttention::none);

// ---- 3D information block ----

enum class InfoLayout { none, mod, native, dividerOnly };
InfoLayout infoLayoutOf(const GameVO& game);

struct ModLabel {
    Text text;
    QRgb color;
    bool loadingIcon;
    bool isLink;  // "Click to Update"
};
ModLabel modLabelOf(TavrelState state);
// The reinstall link of the components: from the first install on.
bool showsReinstallMod(TavrelState state);
// The reinstall link of the configuration: from the first configuration on.
bool showsReinstallConfig(ConfigState state);

struct ConfigChip {
    Text text;
    QRgb color;  // a brand colour is given as 0 and read from the theme (see brandColored)
    bool brandColored;
    QString icon;  // "images/..." or empty
    enum class IconColouring { asIs, tint, brand } iconColouring = IconColouring::asIs;
    bool isButton;  // the configuration can be updated from here
};
ConfigChip configChipOf(const GameVO& game);

// The state tip beside the chip.
bool hasStateTip(const GameVO& game);
struct StateTip {
    std::optional<Text> text;
    std::optional<Text> link;
    bool linkHoverBackground = false;
};
StateTip stateTipOf(const GameVO& game);
// The text line of a failed configuration by its code (none for 0, unknown codes, none).
std::optional<Text> configErrorText(std::optional<std::int64_t> code);

// ---- basic information ----

// The store button's id, or none when the button does nothing (Epic needs both ids).
std::optional<QString> storeIdOf(const GameVO& game);
// The uninstall link is shown from the first install on.
bool showsUninstall(TavrelState state);
// ...and inert (no call, no toast) while an update or reinstall runs.
bool uninstallInert(TavrelState state);

}  // namespace GameBlockRules

}  // namespace tavrel
