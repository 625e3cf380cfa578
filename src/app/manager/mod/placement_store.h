#pragma once

// The store of placement records both editions share: one record folder per game and game
// folder, "<gameId>-<key>", the key that of the folder's identity, holding the journal and
// the backups; a set-aside record keeps its name with ".damaged". Records of earlier versions
// are also met: those keyed by the spelling of their folder (found through their journal's
// folder and taken over under the identity's key) and the per-edition ones in the edition's
// own data folder.

#include <QString>
#include <QStringList>
#include <cstdint>
#include <optional>
#include <vector>

#include "manager/mod/folder_identity.h"
#include "manager/mod/mod_journal.h"
#include "manager/mod/mod_placement.h"

namespace tavrel::placement {

inline const QString kTag = QStringLiteral("Windows3DModRepo");
inline const QString kJournal = QStringLiteral("journal.json");
inline const QString kTagName = QStringLiteral("modVersion.st");
inline const QString kSetAside = QStringLiteral(".damaged");

QString tagPathOf(const QString& installPath);
QString journalPath(const QString& dir);
QString backupPath(const QString& dir, std::size_t i);
bool saveJournal(const QString& dir, const Journal& j, QString* error);

void logAttention(PlacementAttention a, const QString& where);

struct Loaded {
    bool present = false;      // a journal is there
    std::optional<Journal> j;  // none when present and damaged, unreadable or foreign
    QString damage;            // why it is not acted on
    // It could not be read this time (shared by another program, an I/O error): neither
    // damaged nor to be acted on; the next step tries again.
    bool unreadable = false;
    bool foreign = false;  // a later version's record: left alone
    QString owner;         // who made it, whenever the text names one
    // What the text holds when it parses as a journal but does not describe its folder (a
    // set-aside record): what it lists is still known, though nothing acts on it as a whole.
    std::optional<Journal> parsed;
    bool setAsideNot() const { return unreadable || foreign; }
};
// The record in `dir`, checked to describe its game folder.
Loaded loadRecord(const QString& dir);

// A damaged record is renamed (kept for support) so that nothing acts on it again.
PlacementAttention setAside(const QString& dir, const QString& why);

struct StoreRecord {
    QString dir;
    std::int64_t gameId = 0;
    QString key;
};
// The record folders of the store ("<gameId>-<key>"); set-aside ones are not records.
std::vector<StoreRecord> storeRecords(const QString& store);

struct Found {
    QString dir;  // empty: no record
    Loaded rec;
    // A record of this folder was set aside earlier: its files are not to be guessed at.
    bool setAsideExists = false;
};
// The set-aside records of the spot's game folder (by its key or the earlier spelling key),
// and the earlier version's own.
QStringList setAsideRecords(const PlacementSpot& spot, const FolderIdentity& folder);
// The record that describes the spot's game folder `folder`: the shared one under the
// folder's key; an earlier version's own; a shared one whose journal's folder is this one
// (made under an earlier key, which is then taken over); the shared one of this game whose
// recorded folder is gone (moved); or a set-aside one that reads whole now.
Found findRecord(const PlacementSpot& spot, const FolderIdentity& folder);
// For a spot whose folder is not there: whether a record may be of it (one under its spelling's
// key or naming its spelling, an earlier version's own, or this game's whose folder is gone).
bool mayHaveRecord(const PlacementSpot& spot);
// Where a new record of the spot's folder goes.
QString newRecordDir(const PlacementSpot& spot, const FolderIdentity& folder);
// A record stored under another key than its folder's takes the folder's key (the caller
// holds the folder's lock); the folder it is in now.
QString rekeyed(const QString& store, const StoreRecord& r, const FolderIdentity& folder);

}  // namespace tavrel::placement
