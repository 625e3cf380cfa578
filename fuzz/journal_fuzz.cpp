// The placement journal reader on any text: reading never crashes nor recurses into the
// text, a refused text gives a reason, a read journal keeps within its caps, and what it
// reads is written back and read again to the same journal.
#include <QByteArray>
#include <cstdint>
#include <cstdlib>

#include "manager/mod/mod_journal.h"

namespace {
bool same(const tavrel::Journal& a, const tavrel::Journal& b) {
    if (a.state != b.state || a.installPath != b.installPath || a.modPath != b.modPath ||
        a.folders != b.folders || a.targets.size() != b.targets.size() || a.gameId != b.gameId ||
        a.owner != b.owner || a.archive != b.archive || a.version != b.version ||
        a.format != b.format || a.goneAtRemoval != b.goneAtRemoval)
        return false;
    for (std::size_t i = 0; i < a.targets.size(); ++i) {
        const auto &x = a.targets[i], &y = b.targets[i];
        if (x.path != y.path || x.size != y.size || x.crc != y.crc || x.existed != y.existed ||
            x.tag != y.tag)
            return false;
    }
    return true;
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const QByteArray text(reinterpret_cast<const char*>(data), qsizetype(size));
    const tavrel::JournalRead read = tavrel::parseJournal(text);
    if (!read.journal) {
        if (read.damage.isEmpty()) std::abort();
        return 0;
    }
    const tavrel::Journal& j = *read.journal;
    if (read.foreign || !read.damage.isEmpty()) std::abort();
    if (j.targets.size() > tavrel::kMaxJournalEntries + 1 ||
        std::size_t(j.folders.size()) > tavrel::kMaxJournalEntries)
        std::abort();
    if (!tavrel::knownJournalState(j.state)) std::abort();
    const tavrel::JournalRead again = tavrel::parseJournal(tavrel::journalBytes(j));
    if (!again.journal || !same(j, *again.journal)) std::abort();
    return 0;
}
