#pragma once

/* The window kit's C function table. The host compiles the kit in and publishes the table
   through the engine (engine::windowKit()); the app casts it to this layout. Sizes are in
   logical units of 96 DPI. Every function runs on the UI thread. */

#include <stdbool.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef void (*TavrelWindowReadyCallback)(void* context);

typedef struct TavrelWindowKitApi {
    uint32_t size; /* sizeof(TavrelWindowKitApi) */
    /* Calls back once the host's window exists (at once when it already does). */
    void (*onWindowReady)(TavrelWindowReadyCallback callback, void* context);
    void (*setMinSize)(int32_t width, int32_t height);
    void (*setSize)(int32_t width, int32_t height);
    void (*alignTopCenter)(void);
    void (*show)(void);
    void (*hide)(void);
    void (*minimize)(void);
    void (*maximize)(void);
    void (*restore)(void);
    bool (*isMaximized)(void);
    /* Moves the window with the pointer while the button is held (system move). */
    void (*startDragMove)(void);
    void (*setFullScreen)(bool on);
} TavrelWindowKitApi;

#ifdef __cplusplus
}
#endif
