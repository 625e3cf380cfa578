// The slots of the plug-in's seam families: the backend unless a test put its own in.
#include <atomic>

#include "plugins/depth_lift/seam/files.h"
#include "plugins/depth_lift/seam/gpu.h"
#include "plugins/depth_lift/seam/module.h"
#include "plugins/depth_lift/seam/thread_priority.h"

namespace tavrel::depth_lift::seam {

// Each backend defines its family's default instance.
GpuApi& backendGpuApi();
ModuleApi& backendModuleApi();
FileApi& backendFileApi();
ThreadPriorityApi& backendThreadPriorityApi();

namespace {
// Each slot holds a test's replacement or null; atomic, so a swap on one thread is read whole by
// others.
std::atomic<GpuApi*> gpuOverride{nullptr};
std::atomic<ModuleApi*> moduleOverride{nullptr};
std::atomic<FileApi*> fileOverride{nullptr};
std::atomic<ThreadPriorityApi*> priorityOverride{nullptr};
}  // namespace

// Reads the slot once and falls back to the backend's static instance when it is null.
GpuApi& gpuApi() {
    GpuApi* o = gpuOverride.load();
    return o ? *o : backendGpuApi();
}
// Stores the raw pointer without owning it, so the test's object must outlive every call made
// through the slot; null restores the backend.
void setGpuApiForTest(GpuApi* api) { gpuOverride = api; }

ModuleApi& moduleApi() {
    ModuleApi* o = moduleOverride.load();
    return o ? *o : backendModuleApi();
}
void setModuleApiForTest(ModuleApi* api) { moduleOverride = api; }

FileApi& fileApi() {
    FileApi* o = fileOverride.load();
    return o ? *o : backendFileApi();
}
void setFileApiForTest(FileApi* api) { fileOverride = api; }

ThreadPriorityApi& threadPriorityApi() {
    ThreadPriorityApi* o = priorityOverride.load();
    return o ? *o : backendThreadPriorityApi();
}
void setThreadPriorityApiForTest(ThreadPriorityApi* api) { priorityOverride = api; }

}  // namespace tavrel::depth_lift::seam
