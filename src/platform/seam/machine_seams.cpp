// Process-wide slots of the registry, folder, file and program services.

#include "platform/seam/files.h"
#include "platform/seam/folders.h"
#include "platform/seam/program.h"
#include "platform/seam/registry.h"
#include "platform/seam/seam_override.h"

namespace tavrel::platform {

TAVREL_SEAM_SLOT(RegistryApi, registryApi, setRegistryApiForTest, systemRegistryApi)
TAVREL_SEAM_SLOT(FoldersApi, foldersApi, setFoldersApiForTest, systemFoldersApi)
TAVREL_SEAM_SLOT(FilesApi, filesApi, setFilesApiForTest, systemFilesApi)
TAVREL_SEAM_SLOT(ProgramApi, programApi, setProgramApiForTest, systemProgramApi)

}  // namespace tavrel::platform
