// Process-wide slots of the host programs' process and window services.

#include "platform/seam/host_process.h"
#include "platform/seam/host_window.h"
#include "platform/seam/seam_override.h"

namespace tavrel::platform {

TAVREL_SEAM_SLOT(HostProcessApi, hostProcessApi, setHostProcessApiForTest, systemHostProcessApi)
TAVREL_SEAM_SLOT(HostWindowApi, hostWindowApi, setHostWindowApiForTest, systemHostWindowApi)

}  // namespace tavrel::platform
