#pragma once

// The files of a game folder that no record tells about: never deleted, only moved, when
// their bytes are exactly an archive entry's, into a recoverable place in the app's data
// (one folder per game and date, with an index of where each file came from).

#include <QSet>
#include <QString>
#include <QStringList>

#include "manager/mod/deleted_this_run.h"
#include "manager/mod/folder_identity.h"
#include "manager/mod/folder_lock.h"
#include "manager/mod/placement_store.h"

namespace tavrel::placement {

// The name of the index in a recoverable place.
inline const QString kRecoveredIndex = QStringLiteral("index.json");

struct MovedOut {
    bool ok = true;
    QStringList moved;  // where each moved file was
    QString place;      // the folder they are kept in; empty when nothing was moved
    QStringList left;   // entries there that hold other bytes, or could not be moved
};
// The files of the spot's mod path whose bytes are this archive's entries of the same name
// (only `names` of them, or every file entry when none are given), moved into
// `spot.recoverDir`: copied there and checked, the index written, and only then taken out
// of the game folder. Folders stay: without a record nothing tells the mod's from the
// game's. A path in `untouchable` (folded: what a record lists) is never moved. Without a
// recoverable place nothing is moved and the matches are left (named).
MovedOut moveArchiveMatches(const PlacementSpot& spot, const FolderIdentity& folder,
                            const QStringList& names = {}, const QSet<QString>& untouchable = {});

}  // namespace tavrel::placement
