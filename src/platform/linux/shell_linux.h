#pragma once

#include <optional>
#include <string>
#include <vector>

namespace tavrel::platform::linuxdev {

// A text that names a scheme ("steam://…", "https:…"); a drive letter is not a scheme.
bool isShellUri(const std::string& text);
std::optional<std::string> findInPath(const std::string& program);

// The programs the shell started that have not been reaped yet, and whether the thread that
// reaps them runs (only while there are any; the process's exit ends it).
int childrenAwaitingReap();
bool childReaperRunning();

}  // namespace tavrel::platform::linuxdev
