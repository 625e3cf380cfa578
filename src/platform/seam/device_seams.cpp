// Process-wide slots of the device, shell, window, version, exit and locale services.

#include "platform/seam/com_wmi.h"
#include "platform/seam/icons_gdi.h"
#include "platform/seam/process_exit.h"
#include "platform/seam/seam_override.h"
#include "platform/seam/setupapi.h"
#include "platform/seam/shell.h"
#include "platform/seam/top_windows.h"
#include "platform/seam/user_locale.h"
#include "platform/seam/version_info.h"

namespace tavrel::platform {

// Each line gives the macro a service interface and the names of its accessor, test setter and
// system instance as its header declares them, such as comApi, setComApiForTest and systemComApi
// for ComApi. All eight services therefore get their three functions from one definition.
TAVREL_SEAM_SLOT(ComApi, comApi, setComApiForTest, systemComApi)
TAVREL_SEAM_SLOT(SetupApi, setupApi, setSetupApiForTest, systemSetupApi)
TAVREL_SEAM_SLOT(IconsGdiApi, iconsGdiApi, setIconsGdiApiForTest, systemIconsGdiApi)
TAVREL_SEAM_SLOT(ShellApi, shellApi, setShellApiForTest, systemShellApi)
TAVREL_SEAM_SLOT(TopWindowsApi, topWindowsApi, setTopWindowsApiForTest, systemTopWindowsApi)
TAVREL_SEAM_SLOT(VersionInfoApi, versionInfoApi, setVersionInfoApiForTest, systemVersionInfoApi)
TAVREL_SEAM_SLOT(ProcessExitApi, processExitApi, setProcessExitApiForTest, systemProcessExitApi)
TAVREL_SEAM_SLOT(UserLocaleApi, userLocaleApi, setUserLocaleApiForTest, systemUserLocaleApi)

}  // namespace tavrel::platform
