// Process-wide slots of the registry, folder, file and program services.

#include "platform/seam/files.h"
#include "platform/seam/folders.h"
#include "platform/seam/program.h"
#include "platform/seam/registry.h"
#include "platform/seam/seam_override.h"

namespace tavrel::platform {

#define TAVREL_MACHINE_SEAM(Api, accessor, setter, backend) \
    namespace {                                              \
    SeamSlot<Api>& accessor##Slot() {                        \
        static SeamSlot<Api> slot(&backend);                 \
        return slot;                                         \
    }                                                        \
    }                                                        \
    Api& accessor() { return accessor##Slot().get(); }       \
    void setter(Api* api) { accessor##Slot().set(api); }

TAVREL_MACHINE_SEAM(RegistryApi, registryApi, setRegistryApiForTest, systemRegistryApi)
TAVREL_MACHINE_SEAM(FoldersApi, foldersApi, setFoldersApiForTest, systemFoldersApi)
TAVREL_MACHINE_SEAM(FilesApi, filesApi, setFilesApiForTest, systemFilesApi)
TAVREL_MACHINE_SEAM(ProgramApi, programApi, setProgramApiForTest, systemProgramApi)

#undef TAVREL_MACHINE_SEAM

}  // namespace tavrel::platform
