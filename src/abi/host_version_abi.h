#pragma once

/* The running host's version data as the host hands it to the engine, so that every
   binary of the process (the host and the app library, each with its own copy of the
   platform layer) answers the program's version lookups with the same data. On Windows the
   version resource of the executable holds it; a Linux executable carries none. The host
   owns the record and its texts for the life of the process. */

#include <stdint.h>
#ifndef __cplusplus
#include <uchar.h>
#endif

#ifdef __cplusplus
extern "C" {
#endif

typedef struct TavrelHostVersionText {
    const char16_t* name; /* "CompanyName", "ProductName", ... (UTF-16, NUL-terminated) */
    const char16_t* value;
} TavrelHostVersionText;

typedef struct TavrelHostVersion {
    uint32_t size; /* sizeof(TavrelHostVersion) */
    const TavrelHostVersionText* texts;
    uint32_t textCount;
    uint16_t fileVersion[4]; /* a.b.c.d of the fixed file version */
} TavrelHostVersion;

#ifdef __cplusplus
}
#endif
