#pragma once

#include <string>

#include "engine/engine_export.h"

namespace tavrel::engine {

// The window kit's C function table, which the host compiles in and publishes here for
// the app. The table's layout belongs to the kit.
TAVREL_ENGINE_API void setWindowKit(const void* functionTable);
TAVREL_ENGINE_API const void* windowKit();

// C function tables that plug-ins publish for the app, by name (null removes one). The
// table's layout belongs to its publisher (see abi/).
TAVREL_ENGINE_API void publishFunctionTable(const std::string& name, const void* table);
TAVREL_ENGINE_API const void* functionTable(const std::string& name);

}  // namespace tavrel::engine
