#pragma once

// The files this process deleted from game folders by name (a tag without a record): a
// record found later that needs one of them back still has its backup, and uses it, rather
// than counting the file as deleted by the game. A file is known by the identity of the
// folder it was in and its name there, so a record that spells the folder otherwise still
// meets it.

#include <QString>

#include "manager/mod/folder_identity.h"

namespace tavrel {

namespace deletedThisRun {

// Before `path` is deleted from the game folder `installFolder`.
void add(const QString& path, const FolderIdentity& installFolder);
bool contains(const QString& path);
// A new placement in the folder starts from what is there now.
void forgetUnder(const FolderIdentity& installFolder);

}  // namespace deletedThisRun

}  // namespace tavrel
