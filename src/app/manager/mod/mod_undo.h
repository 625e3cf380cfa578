#pragma once

// The one procedure that takes a placement out again: removal, the roll-back of a failed
// copy and the start-up recovery all undo a record's journal with it. Safe to repeat and to
// interrupt; it touches only what still holds the mod's recorded bytes, and puts back only
// a backup that still holds the game's recorded bytes.

#include <QString>
#include <QStringList>
#include <optional>

#include "manager/mod/deleted_this_run.h"
#include "manager/mod/folder_identity.h"
#include "manager/mod/folder_lock.h"
#include "manager/mod/placement_store.h"

namespace tavrel::placement {

using Target = JournalTarget;

enum class Undo { done, failed, deferred };
struct UndoResult {
    Undo undo = Undo::done;
    PlacementAttention why = PlacementAttention::none;
};

// Puts the game folder back as the journal found it. An unfinished placement first removes
// the mod's new files (verified), then puts the game's files back: the space they held may
// be what the restores need. A complete one puts the game's files back first and removes
// the mod's new files only once all are back, the tag last. With `left`, at the user's
// word: what cannot be put back is left as it is and named there instead of keeping the
// record.
UndoResult undoJournal(const QString& dir, Journal j, QStringList* left = nullptr);

// A record whose game folder is gone, moved onto `installPath` when that folder holds what
// the record lists (`loose`: whatever it holds). The rebased record is saved first.
std::optional<Journal> rebasedOnto(const QString& dir, const Journal& j, const QString& installPath,
                                   bool loose = false);

// Undoes what a found record describes, for the spot's game folder `folder`. A record whose
// spelling of its folder leads elsewhere now (or nowhere) is undone in the spot's folder when
// that folder holds what it lists.
UndoResult undoFound(const Found& f, const PlacementSpot& spot, const FolderIdentity& folder);

}  // namespace tavrel::placement
