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

/* Edges of the window for startDragResize; a corner is two of them. */
enum {
    TAVREL_WINDOW_EDGE_LEFT = 1,
    TAVREL_WINDOW_EDGE_TOP = 2,
    TAVREL_WINDOW_EDGE_RIGHT = 4,
    TAVREL_WINDOW_EDGE_BOTTOM = 8
};

typedef struct TavrelWindowKitApi {
    uint32_t size; /* sizeof(TavrelWindowKitApi) */
    /* Calls back once the host's window exists: at once, before returning, when it already
       does; otherwise from the event loop when the window has been created. */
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
    /* Resizes the window by the given edges with the pointer while the button is held. */
    void (*startDragResize)(int32_t edges);
    /* Closes the window as its title bar's close control would (the window receives its
       close message and decides). */
    void (*close)(void);
} TavrelWindowKitApi;

#ifdef __cplusplus
}
#endif
