#pragma once

// Symbols of the engine library are exported from its one shared object.
#if defined(_WIN32)
#  if defined(TAVREL_ENGINE_BUILD)
#    define TAVREL_ENGINE_API __declspec(dllexport)
#  else
#    define TAVREL_ENGINE_API __declspec(dllimport)
#  endif
#else
#  define TAVREL_ENGINE_API __attribute__((visibility("default")))
#endif
