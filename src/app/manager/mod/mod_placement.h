#pragma once

// The file work of putting a mod's files into a game folder and taking them out again, and
// of copying config files. Free functions on plain values: they run on background workers
// and share nothing but the file system.
//
// Each placement has a folder of its own in the app's data folder with a journal: it lists,
// before anything is written, every target with its coming size and CRC-32, the folders to
// be created and the targets that existed. An existing target is backed up before it is
// replaced and every file is written under a temporary name and renamed over its target.
// Removal puts back exactly what the journal lists; an interrupted placement or removal is
// undone the same way at the next start.

#include <QString>
#include <QStringList>
#include <cstdint>
#include <vector>

namespace tavrel {

inline constexpr std::uint64_t kMaxArchiveEntries = 5000;
inline constexpr std::uint64_t kMaxArchiveBytes = 512ull << 20;

// Where one placement goes: a listed copy of a game.
struct PlacementSpot {
    QString destination;      // the mod path, as results and logs name it; empty: skipped
    QString installPath;      // the game's install folder
    QStringList modSegments;  // the mod path below installPath
    QString placementDir;     // its journal and backups; empty when none could be formed
    bool contained = true;    // false: the mod path was refused, nothing is written there
};

struct ModCopyJob {
    QString modId;
    QString archivePath;
    std::vector<PlacementSpot> spots;
};
// Extracts the archive into every spot; the destinations that failed, each once.
QStringList extractModFiles(const ModCopyJob& job);

struct ModTagJob {
    std::vector<PlacementSpot> spots;
    QString version;
};
// Writes the tag file of every spot and completes its placement; the failed install paths.
QStringList writeModTags(const ModTagJob& job);
QByteArray modTagContent(const QString& version);

// Takes a spot's mod files and tag file out: through its journal, or by the fixed names
// when a tag file without a journal shows an older version's placement. True on success.
bool removePlacement(const PlacementSpot& spot);

// Cleans every placement of a game folder of the app ("mod_<id>") through the journals,
// for a game that is no longer listed. A placement whose install folder is out of reach
// keeps its journal. False when a removal failed.
bool removeJournaledPlacements(const QString& gameDataDir);

// At start-up: undoes interrupted placements and removals of one game ("mod_<id>") and
// clears stray temporary files of config copies. Complete placements stay.
void recoverGame(const QString& gameDataDir);
// Whether a placement of the game ("mod_<id>") is complete: its files are in a game folder.
bool hasCompletePlacements(const QString& gameDataDir);
// The catalogue ids that have a "mod_<id>" folder with placements or config backups.
std::vector<std::int64_t> gamesWithPlacementData(const QString& ownDataRoot);

struct ConfigJob {
    QString gameName;
    QString source;        // the cached config file
    QString destBase;      // the base folder
    QStringList segments;  // the destination below it (contained)
    QString backupDir;     // where the user's own file is kept, once
};
// The config state code of each job: 0 copied, 1 no destination (a link on the way),
// 2 parent folder missing, 3 cached file missing, 4 copy failed.
std::vector<int> applyConfigFiles(const std::vector<ConfigJob>& jobs);

}  // namespace tavrel
