#pragma once

#include "abi/host_version_abi.h"
#include "engine/engine_export.h"

namespace tavrel::engine {

// The running host's version data, which the host publishes here at start for the app
// library (null until then). The host keeps the record alive for the process.
TAVREL_ENGINE_API void setHostVersion(const TavrelHostVersion* record);
TAVREL_ENGINE_API const TavrelHostVersion* hostVersion();

}  // namespace tavrel::engine
