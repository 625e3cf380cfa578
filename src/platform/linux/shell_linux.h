#pragma once

#include <optional>
#include <string>
#include <vector>

namespace tavrel::platform::linuxdev {

std::string utf8(const std::u16string& s);
// A text that names a scheme ("steam://…", "https:…"); a drive letter is not a scheme.
bool isShellUri(const std::string& text);
// A Windows-style parameter text split into arguments (blanks separate, quotes group).
std::vector<std::string> splitCommandLine(const std::string& params);
std::optional<std::string> findInPath(const std::string& program);

}  // namespace tavrel::platform::linuxdev
