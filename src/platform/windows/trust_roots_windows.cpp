#include "platform/seam/trust_roots.h"

namespace tavrel::platform {

// The TLS library reads the system store, user-added roots included.
std::vector<std::string> machineTrustedRootsPem() { return {}; }

}  // namespace tavrel::platform
