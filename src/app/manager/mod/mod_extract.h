#pragma once

// The plan of an archive (every entry checked, the whole archive refused before anything is
// written) and its extraction into one game folder under a journal.

#include <QString>
#include <QStringList>
#include <cstdint>
#include <memory>
#include <vector>

#include "facility/archive/zip_reader.h"
#include "manager/mod/deleted_this_run.h"
#include "manager/mod/folder_identity.h"
#include "manager/mod/folder_lock.h"
#include "manager/mod/placement_store.h"

namespace tavrel::placement {

struct PlannedFile {
    ZipEntry entry;
    QStringList segments;
};

struct ArchivePlan {
    std::vector<PlannedFile> files;
    std::vector<QStringList> folders;  // folder entries and every parent, parents first
    QString refusal;
};

// Every entry contained, within the caps, no two naming one target, none a file and a
// folder at once, and none with a name the placement itself stages under.
ArchivePlan planArchive(const ZipReader& reader);
// The archive a placement came from, by its entry list: names, sizes and CRC-32s.
std::uint32_t planDigest(const ArchivePlan& plan);

struct SpotResult {
    bool ok = false;
    PlacementAttention attention = PlacementAttention::none;
    std::unique_ptr<FolderLock> lock;  // held on success, for the tag step
};
SpotResult placeSpot(const ZipReader& reader, const ArchivePlan& plan, const PlacementSpot& spot,
                     const FolderIdentityRead& identity, const QString& version);

}  // namespace tavrel::placement
