#pragma once

// Root certificates that this machine trusts beyond the ones the TLS library reads from the
// system itself (on Windows the system store, on Linux the system's CA list).

#include <string>
#include <vector>

namespace tavrel::platform {

// PEM texts, one a file, in name order. On Linux the ".pem" and ".crt" files of the machine's
// "certs" folder (the way a Windows user adds a root to the user store); on Windows nothing,
// since the system store already holds every added root.
std::vector<std::string> machineTrustedRootsPem();

}  // namespace tavrel::platform
