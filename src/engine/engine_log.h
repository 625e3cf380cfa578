#pragma once

#include <exception>
#include <string>

namespace tavrel::engine {

// The engine's own diagnostics: one line on the Qt message stream (standard error unless
// the app installs a handler), "[engine/<tag>] <text>".
void engineLog(const char* tag, const std::string& text);

// A caught failure for such a line: an exception's what(), else "unknown exception".
std::string describeException(const std::exception_ptr& error);

}  // namespace tavrel::engine
