#pragma once

// What a game folder is, whatever path reached it. A folder can be reached by many texts: a
// second drive letter mapped onto the same place, a folder link, the machine's own form of a
// drive (Wine's Z:\...\drive_d), another case where the file system folds case. The file
// system names it one way only: the volume and the file id on it. Every mod step takes that
// identity once, where it begins, and keys its records and its lock, the files it deleted by
// name and the running-game check by it. Case is folded only where the file system folds it,
// so two real folders that differ only in case are two folders.

#include <QString>
#include <array>
#include <compare>
#include <cstdint>
#include <optional>

namespace tavrel {

struct FolderIdentity {
    std::uint64_t volume = 0;
    std::array<std::uint8_t, 16> file{};

    friend bool operator==(const FolderIdentity&, const FolderIdentity&) = default;
    friend auto operator<=>(const FolderIdentity&, const FolderIdentity&) = default;
    // The folder's name in the store of records: 32 hex digits, the form the earlier key
    // of a spelling had, so records of both kinds are listed alike.
    QString key() const;
};

struct FolderIdentityRead {
    std::optional<FolderIdentity> identity;
    std::uint32_t error = 0;  // a Win32 code when there is no identity
    // No folder there (nothing of it can be changed either), rather than one that cannot be
    // asked now.
    bool missing() const;
};

// The identity of the folder that `path` leads to (through links, as every file call goes):
// the folder opened for its attributes only, FileIdInfo asked, and GetFileInformationByHandle
// where the file system has no 128-bit ids (its 32-bit serial and 64-bit index, widened as
// NTFS widens them, so both answers name a folder alike there). A file is no folder.
FolderIdentityRead folderIdentityOf(const QString& path);

// Whether `path` leads to the folder `identity` names.
bool leadsTo(const QString& path, const FolderIdentity& identity);

// The key earlier versions named a folder's record and lock by: its spelling, canonical and
// folded. Records under it are still found, and taken over under the identity's key.
QString spellingKey(const QString& path);

}  // namespace tavrel
