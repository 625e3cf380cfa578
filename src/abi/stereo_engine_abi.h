/* The stereo engine's exports and its renderer's table of operations, as the conversion
 * plug-in calls them. The engine library is loaded at run time by full path. */
#ifndef TAVREL_ABI_STEREO_ENGINE_ABI_H
#define TAVREL_ABI_STEREO_ENGINE_ABI_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct StereoRenderer StereoRenderer;

/* Slots 0 and 3 are the engine's own; the plug-in never calls them. */
typedef struct StereoRendererTable {
    void (*reserved0)(StereoRenderer* self);
    void (*setDevice)(StereoRenderer* self, void* device, void* context);
    void (*setSize)(StereoRenderer* self, uint32_t width, uint32_t height);
    void (*reserved3)(StereoRenderer* self);
    void (*render)(StereoRenderer* self, void* sourceView, void* targetView, int32_t flags);
    void (*passThrough)(StereoRenderer* self, uintptr_t a, uintptr_t b, uintptr_t c);
    void (*release)(StereoRenderer* self);
} StereoRendererTable;

struct StereoRenderer {
    const StereoRendererTable* table;
};

typedef int32_t (*LoadStereoEngineFn)(const char* cacheFolder);
typedef int32_t (*UnloadStereoEngineFn)(void);
typedef StereoRenderer* (*CreateStereoRendererFn)(void);

/* The engine library's file name on each system, in the plug-in's own folder. */
#ifdef _WIN32
#define TAVREL_STEREO_ENGINE_FILE u"Quellwyn.dll"
#else
#define TAVREL_STEREO_ENGINE_FILE "libQuellwyn.so"
#endif

#ifdef __cplusplus
}
#endif

#endif
