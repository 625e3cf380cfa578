#pragma once

#include <optional>
#include <string>
#include <vector>

namespace tavrel::platform::linuxdev {

// A text that names a scheme ("steam://…", "https:…"); a drive letter is not a scheme.
bool isShellUri(const std::string& text);
std::optional<std::string> findInPath(const std::string& program);

}  // namespace tavrel::platform::linuxdev
