#pragma once

/* The players the video output may render: the app registers each player core under its
   handle (the 64-bit number it sends on the channel), and the output plug-in renders only
   cores registered here. The plug-in fills the table at its registration and publishes it
   through the engine under the name TAVREL_PLAYER_TABLE_NAME (engine::functionTable); it
   withdraws it at its clean-up. Every function is called on the UI thread. */

#include <stdbool.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define TAVREL_PLAYER_TABLE_NAME "kestrune.players"

typedef struct TavrelPlayerTable {
    uint32_t size; /* sizeof(TavrelPlayerTable) */
    void* context;
    /* Registers `core` (the player core's client handle) under `handle`; false when the
       handle is taken by another core or the arguments are null. */
    bool (*registerPlayer)(void* context, int64_t handle, void* core);
    /* Releases every output of the handle (render thread joined, render context freed,
       texture unregistered) and forgets the core; returns once nothing uses the core. */
    void (*unregisterPlayer)(void* context, int64_t handle);
} TavrelPlayerTable;

#ifdef __cplusplus
}
#endif
