#include "runner/host/host_edition.h"

#include <atomic>
#include <vector>

#include "engine/host_version.h"
#include "platform/seam/host_process.h"

namespace tavrel::host {

namespace {
std::atomic<const HostEdition*> gEdition{nullptr};

// The version record of one edition, built once and kept for the process: the engine hands
// the same record to the app library.
struct VersionRecord {
    explicit VersionRecord(const generated::HostVersionData& data)
        : texts{{u"CompanyName", data.companyName},
                {u"FileDescription", data.productName},
                {u"InternalName", data.productName},
                {u"ProductName", data.productName},
                {u"OriginalFilename", data.originalFilename},
                {u"FileVersion", data.version},
                {u"ProductVersion", data.version},
                {u"LegalCopyright", data.legalCopyright}} {
        record.size = sizeof(TavrelHostVersion);
        record.texts = texts;
        record.textCount = static_cast<std::uint32_t>(std::size(texts));
        for (std::size_t i = 0; i < 4; ++i) record.fileVersion[i] = data.fileVersion[i];
    }
    TavrelHostVersionText texts[8];
    TavrelHostVersion record{};
};

const TavrelHostVersion& versionRecord(const HostEdition& edition) {
    static const VersionRecord lite(generated::kLITEHostVersion);
    static const VersionRecord full(generated::kFULLHostVersion);
    return (edition.lite ? lite : full).record;
}
}  // namespace

void setCurrentHostEdition(const HostEdition* edition) { gEdition.store(edition); }
const HostEdition* currentHostEdition() { return gEdition.load(); }

void publishHostVersionData(const HostEdition& edition) {
    const TavrelHostVersion& record = versionRecord(edition);
    std::vector<platform::HostVersionText> texts;
    for (std::uint32_t i = 0; i < record.textCount; ++i)
        texts.push_back({record.texts[i].name, record.texts[i].value});
    platform::setHostVersionData(texts.data(), texts.size(),
                                 {record.fileVersion[0], record.fileVersion[1],
                                  record.fileVersion[2], record.fileVersion[3]});
    engine::setHostVersion(&record);
}

}  // namespace tavrel::host
