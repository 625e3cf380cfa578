#include "runner/host/host_edition.h"

#include <atomic>

#if !defined(_WIN32)
#include "platform/linux/host_version.h"
#include "platform/linux/machine.h"
#endif

namespace tavrel::host {

namespace {
std::atomic<const HostEdition*> gEdition{nullptr};
}

void setCurrentHostEdition(const HostEdition* edition) { gEdition.store(edition); }
const HostEdition* currentHostEdition() { return gEdition.load(); }

void publishHostVersionData(const HostEdition& edition) {
#if defined(_WIN32)
    (void)edition;  // the executable's version resource carries it
#else
    platform::linuxdev::setHostVersionStrings({
        {u"CompanyName", edition.companyWord},
        {u"FileDescription", edition.windowTitle},
        {u"InternalName", edition.windowTitle},
        {u"ProductName", edition.windowTitle},
        {u"OriginalFilename", edition.fileName},
        {u"FileVersion", edition.version},
        {u"ProductVersion", edition.version},
    });
    platform::linuxdev::setHostFileVersion(edition.fileVersion);
#endif
}

}  // namespace tavrel::host
