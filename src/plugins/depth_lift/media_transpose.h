#pragma once

// The plug-in's layer over the stereo engine: three exported functions load the engine at
// most once per process, unload it at most once, and hand out renderer wrappers.
#include <chrono>
#include <cstdint>

#include "abi/stereo_engine_abi.h"

#if defined(_WIN32)
#define DEPTH_LIFT_EXPORT __declspec(dllexport)
#else
#define DEPTH_LIFT_EXPORT __attribute__((visibility("default")))
#endif

namespace torvin {

class IMediaTranspose {
public:
    virtual ~IMediaTranspose() = default;
    virtual void SetDevice(void* device, void* context) = 0;
    virtual void SetSize(uint32_t width, uint32_t height) = 0;
    virtual void Render(void* sourceView, void* targetView) = 0;
    virtual void PassThrough(uintptr_t a, uintptr_t b, uintptr_t c) = 0;
    virtual void Release() = 0;
};

}  // namespace torvin

extern "C" {
DEPTH_LIFT_EXPORT void LoadMediaTransposeEngine(const char* cacheDir);
DEPTH_LIFT_EXPORT void UnloadMediaTransposeEngine(void);
DEPTH_LIFT_EXPORT torvin::IMediaTranspose* CreateMediaTranspose(void);
}

namespace tavrel::depth_lift {

// The process-wide engine state's controls that are not exported.
namespace engine_state {
// While the plug-in is being destroyed, creators waiting for the engine get null at once.
void abandonWaits();
void resumeWaits();
bool loaded();
// True from the plug-in's destruction until the next registration.
DEPTH_LIFT_EXPORT bool waitsAbandoned();
// How long a creator waits for the engine (10 s).
DEPTH_LIFT_EXPORT void setWaitForTest(std::chrono::milliseconds wait);
}  // namespace engine_state

}  // namespace tavrel::depth_lift
