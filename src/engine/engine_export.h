#pragma once

// Symbols of the engine library are exported from its one shared object.
#if defined(_WIN32)
#if defined(TAVREL_ENGINE_BUILD)
#define TAVREL_ENGINE_API __declspec(dllexport)
#else
#define TAVREL_ENGINE_API __declspec(dllimport)
#endif
#else
#define TAVREL_ENGINE_API __attribute__((visibility("default")))
#endif

// Marks a symbol that a library built on the engine exports (an app entry point, a
// plug-in's registration function).
#if defined(_WIN32)
#define TAVREL_ENGINE_EXPORT_SYMBOL __declspec(dllexport)
#else
#define TAVREL_ENGINE_EXPORT_SYMBOL __attribute__((visibility("default")))
#endif
