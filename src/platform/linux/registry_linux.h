#pragma once

// The Linux registry backend reads the machine's hives; these helpers are for tests and
// benchmarks.

#include <cstddef>
#include <memory>
#include <string>

#include "platform/linux/wine_registry.h"

namespace tavrel::platform::linuxdev {

// Keys opened through the registry backend and not yet closed (the predefined hives do
// not count).
std::size_t openRegistryKeyCount();

// The hive of a machine as the backend sees it: the file parsed (cached until the file
// changes) with the volatile hardware keys added to the local-machine hive. Errors of the
// file go to standard error, one line each.
std::shared_ptr<const Hive> machineHive(const std::string& root, bool localMachine);

}  // namespace tavrel::platform::linuxdev
