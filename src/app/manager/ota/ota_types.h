#pragma once

// The update manager's records; the module table and the version record are shared with
// the installers in utils.

#include "utils/struct/ota_info.h"
