/*
 * Keeps the running host's edition in a process-wide atomic pointer, null until
 * setCurrentHostEdition is called. It also turns an edition's generated version data into the
 * named version texts that the platform layer publishes.
 */
#include "runner/host/host_edition.h"

#include <atomic>
#include <iterator>

#include "platform/seam/host_process.h"

namespace tavrel::host {

namespace {
std::atomic<const HostEdition*> gEdition{nullptr};
}  // namespace

void setCurrentHostEdition(const HostEdition* edition) { gEdition.store(edition); }
const HostEdition* currentHostEdition() { return gEdition.load(); }

void publishHostVersionData(const HostEdition& edition) {
    const generated::HostVersionData& data = hostVersionData(edition);
    // Three names carry the product name and both version names carry the same version text; the
    // four numeric parts go separately.
    const platform::HostVersionText texts[] = {{u"CompanyName", data.companyName},
                                               {u"FileDescription", data.productName},
                                               {u"InternalName", data.productName},
                                               {u"ProductName", data.productName},
                                               {u"OriginalFilename", data.originalFilename},
                                               {u"FileVersion", data.version},
                                               {u"ProductVersion", data.version},
                                               {u"LegalCopyright", data.legalCopyright}};
    platform::setHostVersionData(texts, std::size(texts), data.fileVersion);
}

}  // namespace tavrel::host
