/*
 * Exports the engine library's version as a C string for callers.
 */
#include "engine/engine_export.h"

extern "C" TAVREL_ENGINE_API const char* tavrel_engine_version() { return "1.0.0"; }
