// Process-wide slot of the process snapshot service.

#include "platform/seam/seam_override.h"
#include "platform/seam/toolhelp.h"

namespace tavrel::platform {

TAVREL_SEAM_SLOT(ToolhelpApi, toolhelpApi, setToolhelpApiForTest, systemToolhelpApi)

}  // namespace tavrel::platform
