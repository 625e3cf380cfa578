// Takes every service of the Windows backend, so that each of its sources and the system
// libraries they call take part in the link: a library missing from the platform target's
// link list fails the build here. Run, it also shows that every service can be made.

#include <cstdio>

#include "platform/seam/com_wmi.h"
#include "platform/seam/files.h"
#include "platform/seam/folders.h"
#include "platform/seam/host_process.h"
#include "platform/seam/host_window.h"
#include "platform/seam/icons_gdi.h"
#include "platform/seam/process_exit.h"
#include "platform/seam/program.h"
#include "platform/seam/registry.h"
#include "platform/seam/setupapi.h"
#include "platform/seam/shell.h"
#include "platform/seam/toolhelp.h"
#include "platform/seam/top_windows.h"
#include "platform/seam/version_info.h"

using namespace tavrel::platform;

int main() {
    const void* services[] = {
        &systemComApi(),         &systemFilesApi(),       &systemFoldersApi(),
        &systemHostProcessApi(), &systemHostWindowApi(),  &systemIconsGdiApi(),
        &systemProcessExitApi(), &systemProgramApi(),     &systemRegistryApi(),
        &systemSetupApi(),       &systemShellApi(),       &systemToolhelpApi(),
        &systemTopWindowsApi(),  &systemVersionInfoApi(),
    };
    int missing = 0;
    for (const void* s : services) missing += s == nullptr;
    std::printf("%zu services, %d missing\n", sizeof services / sizeof *services, missing);
    return missing == 0 ? 0 : 1;
}
