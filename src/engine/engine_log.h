#pragma once

#include <string>

namespace tavrel::engine {

// The engine's own diagnostics: one line on the Qt message stream (standard error unless
// the app installs a handler), "[engine/<tag>] <text>".
void engineLog(const char* tag, const std::string& text);

}  // namespace tavrel::engine
