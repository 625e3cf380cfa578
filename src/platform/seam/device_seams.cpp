// Process-wide slots of the device, shell, window, version and exit services.

#include "platform/seam/com_wmi.h"
#include "platform/seam/icons_gdi.h"
#include "platform/seam/process_exit.h"
#include "platform/seam/seam_override.h"
#include "platform/seam/setupapi.h"
#include "platform/seam/shell.h"
#include "platform/seam/top_windows.h"
#include "platform/seam/version_info.h"

namespace tavrel::platform {

#define TAVREL_DEVICE_SEAM(Api, accessor, setter, backend) \
    namespace {                                             \
    SeamSlot<Api>& accessor##Slot() {                       \
        static SeamSlot<Api> slot(&backend);                \
        return slot;                                        \
    }                                                       \
    }                                                       \
    Api& accessor() { return accessor##Slot().get(); }      \
    void setter(Api* api) { accessor##Slot().set(api); }

TAVREL_DEVICE_SEAM(ComApi, comApi, setComApiForTest, systemComApi)
TAVREL_DEVICE_SEAM(SetupApi, setupApi, setSetupApiForTest, systemSetupApi)
TAVREL_DEVICE_SEAM(IconsGdiApi, iconsGdiApi, setIconsGdiApiForTest, systemIconsGdiApi)
TAVREL_DEVICE_SEAM(ShellApi, shellApi, setShellApiForTest, systemShellApi)
TAVREL_DEVICE_SEAM(TopWindowsApi, topWindowsApi, setTopWindowsApiForTest, systemTopWindowsApi)
TAVREL_DEVICE_SEAM(VersionInfoApi, versionInfoApi, setVersionInfoApiForTest, systemVersionInfoApi)
TAVREL_DEVICE_SEAM(ProcessExitApi, processExitApi, setProcessExitApiForTest, systemProcessExitApi)

#undef TAVREL_DEVICE_SEAM

}  // namespace tavrel::platform
