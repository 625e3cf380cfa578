#pragma once

// The journal of a placement: what a placement wrote into a game folder and what it found
// there, read back by removal and by the next start. Its text comes from the disk, so it is
// read like any outside document: capped in size and depth, every member's type checked,
// and a reason instead of an exception for whatever is not a journal.

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <cstdint>
#include <optional>
#include <vector>

namespace tavrel {

// The journal form this build writes. A later build's form is left alone, never judged.
inline constexpr std::int64_t kJournalFormat = 1;
// Targets and folders a journal may list: an archive's entry cap and the tag.
inline constexpr std::size_t kMaxJournalEntries = 5000;
inline constexpr std::uint32_t kMaxJournalBytes = 16u << 20;

struct JournalTarget {
    QString path;
    std::uint64_t size = 0;
    std::uint32_t crc = 0;
    bool existed = false;
    bool tag = false;
    // What the replaced file held when it was backed up (absent in records of earlier
    // versions, and for a target that did not exist): a backup is put back only while it
    // still holds it.
    std::optional<std::uint64_t> originalSize;
    std::optional<std::uint32_t> originalCrc;
};

struct Journal {
    QString state;  // "placing", "placed", "removing"
    QString installPath;
    QString modPath;
    QStringList folders;  // created by the placement, in creation order
    std::vector<JournalTarget> targets;
    // Who placed what: absent in records of earlier versions.
    std::optional<std::int64_t> gameId;
    QString owner;
    std::optional<std::uint32_t> archive;  // a digest of the archive's entry list
    QString version;
    std::int64_t format = kJournalFormat;  // absent in records of earlier versions: 1
    // The targets that existed and were already gone when the removal began (the game
    // deleted them while modded): left deleted. Absent until a removal began.
    std::optional<std::vector<std::size_t>> goneAtRemoval;
};

QByteArray journalBytes(const Journal& j);

struct JournalRead {
    std::optional<Journal> journal;
    QString damage;  // why the text is not a journal
    // A journal of a later build (a form or state this one does not know): neither damaged
    // nor to be acted on.
    bool foreign = false;
    QString owner;  // whenever the text names one, damaged or not
};
JournalRead parseJournal(const QByteArray& bytes);

// Whether a state is one this build knows.
bool knownJournalState(const QString& state);

}  // namespace tavrel
