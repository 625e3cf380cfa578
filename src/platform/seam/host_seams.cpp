// Process-wide slots of the host programs' process and window services.

#include "platform/seam/host_process.h"
#include "platform/seam/host_window.h"
#include "platform/seam/seam_override.h"

namespace tavrel::platform {

namespace {
SeamSlot<HostProcessApi>& processSlot() {
    static SeamSlot<HostProcessApi> slot(&systemHostProcessApi);
    return slot;
}
SeamSlot<HostWindowApi>& windowSlot() {
    static SeamSlot<HostWindowApi> slot(&systemHostWindowApi);
    return slot;
}
}  // namespace

HostProcessApi& hostProcessApi() { return processSlot().get(); }
void setHostProcessApiForTest(HostProcessApi* api) { processSlot().set(api); }
HostWindowApi& hostWindowApi() { return windowSlot().get(); }
void setHostWindowApiForTest(HostWindowApi* api) { windowSlot().set(api); }

}  // namespace tavrel::platform
