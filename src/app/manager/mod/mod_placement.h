#pragma once

// The file work of putting a mod's files into a game folder and taking them out again, and
// of copying config files. Free functions on plain values: they run on background workers
// and share nothing but the file system.
//
// Each placement has a folder of its own in the app's data folder with a journal: it lists,
// before anything is written, every target with its coming size and CRC-32, the folders to
// be created and the targets that existed. An existing target is backed up before it is
// replaced and every file is written under a temporary name and renamed over its target.
// Removal puts back exactly what the journal lists, and only over files that are still the
// mod's; an interrupted placement or removal is undone the same way at the next start.

#include <QString>
#include <QStringList>
#include <cstdint>
#include <vector>

#include "manager/mod/mod_config_copy.h"

namespace tavrel {

inline constexpr std::uint64_t kMaxArchiveEntries = 5000;
inline constexpr std::uint64_t kMaxArchiveBytes = 512ull << 20;

// Why the app could not finish with a game's placement; the user is told through the
// repository. Each is logged where it is found.
enum class PlacementAttention {
    none,
    unknownPlacement,  // a tag file in the game folder that no record describes
    missingBackup,     // a file to be put back whose backup is gone: the record is kept
    folderMoved,       // the recorded game folder is out of reach and not found elsewhere
    damagedJournal,    // a record that does not describe the folder (set aside)
    // A step failed for no reason of its own (a record that cannot be read now, a lock or
    // a journal that cannot be written, a file that cannot be deleted): the 3D files of the
    // game could not be checked. The log names the path and the error.
    notChecked,
    inUseByOtherEdition,  // the other edition's placement is in use by the running game
    // A backup no longer holds the game's bytes it was made with: nothing was put back from
    // it and the placement stays.
    changedBackup,
    // A placement that could not be finished (a full disk, a file that cannot be made): its
    // files were taken out again as far as they could be, and the game is not started in 3D.
    notPlaced,
};
QString toText(PlacementAttention a);

// Where one placement goes: a listed copy of a game.
struct PlacementSpot {
    QString destination;      // the mod path, as results and logs name it; empty: skipped
    QString installPath;      // the game's install folder
    QStringList modSegments;  // the mod path below installPath
    // The record an earlier version kept in the edition's own data folder; empty when the
    // platform game id could not be contained (then nothing is written for this spot).
    QString placementDir;
    bool contained = true;  // false: the mod path was refused, nothing is written there
    // The placement records both editions share, one per game folder (a lock file beside
    // each), and who this edition is (its own data folder).
    QString store;
    QString owner;
    std::int64_t gameId = 0;
    QString archivePath;  // the game's cached archive (known fixed files are matched to it)
    // Where files that no record tells about are moved, never deleted: a folder of this
    // game and date in the app's data. Empty: such files are left where they are.
    QString recoverDir;
};

struct ModCopyJob {
    QString modId;
    QString archivePath;
    std::vector<PlacementSpot> spots;
    QString version;  // the mod version the tag will carry
};
struct ModCopyResult {
    QStringList failed;                         // the destinations that failed, each once
    std::vector<PlacementAttention> attention;  // per spot
};
// Extracts the archive into every spot. A complete placement of the same archive and
// version is kept as it is.
ModCopyResult extractModFiles(const ModCopyJob& job);

struct ModTagJob {
    std::vector<PlacementSpot> spots;
    QString version;
};
// Writes the tag file of every spot and completes its placement; the failed install paths.
// A spot whose tag cannot be written has its placement undone.
QStringList writeModTags(const ModTagJob& job);
// Lets go of the folder locks a copy kept for the tag step, when that step will not come.
void releaseTagLocks(const std::vector<PlacementSpot>& spots);
QByteArray modTagContent(const QString& version);

struct RemoveOutcome {
    bool ok = true;
    PlacementAttention attention = PlacementAttention::none;
};
// Takes a spot's mod files and tag file out through its record. A tag without a record is
// never guessed at: only the fixed files whose bytes are this archive's are deleted, and the
// placement needs attention.
RemoveOutcome removePlacement(const PlacementSpot& spot);

// At the user's word, for a placement that needs attention: undoes what every record of the
// folder (readable or set aside) holds, never touching a file a record lists as the game's;
// then the files no record tells about whose bytes are this game's archive's are moved into
// the spot's recoverable place, never deleted. `left` names what stayed, `moved` what was
// moved and `movedTo` where it is kept.
struct ClearOutcome {
    bool ok = true;
    QStringList left;
    QStringList moved;
    QString movedTo;
};
ClearOutcome clearPlacement(const PlacementSpot& spot);

// The records of one game: the shared ones this edition made and the older per-edition ones.
struct GamePlacements {
    QString gameDataDir;  // "mod_<id>" in the own data folder
    QString store;
    QString owner;
    std::int64_t gameId = 0;
};
struct SweepOutcome {
    bool ok = true;
    bool complete = false;  // a complete placement remains
    PlacementAttention attention = PlacementAttention::none;
    QStringList completeFolders;  // the install folders of the complete placements
};
// Takes out every complete placement of the game through its records, for a game that is no
// longer listed or was left modded. A placement whose install folder is out of reach keeps
// its record (and needs attention).
SweepOutcome removeJournaledPlacements(const GamePlacements& game);
// At start-up: undoes interrupted placements and removals of one game, sets damaged records
// aside, and clears stray temporary files of config copies. Complete placements stay.
SweepOutcome recoverGame(const GamePlacements& game);
// Whether a program runs whose executable lies inside one of the folders (the game monitor's
// rule for a game's install folder): the chain of folders above the executable holds one of
// them, as the file system knows folders, whatever either path spells. True as well when the
// processes or a folder cannot be asked: a placement is never taken out on no evidence.
bool programRunsInside(const QStringList& folders);
// Whether a placement of the game is complete: its files are in a game folder.
bool hasCompletePlacements(const GamePlacements& game);
// The catalogue ids with records or config backups: in "mod_<id>" folders of the own data
// folder and, made by this edition, in the store.
std::vector<std::int64_t> gamesWithPlacementData(const QString& ownDataRoot, const QString& store,
                                                 const QString& owner);

}  // namespace tavrel
