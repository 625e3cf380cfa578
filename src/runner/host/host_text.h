#pragma once

// Texts at the host's boundary: the command line handed to the app as UTF-8, and the
// host's own diagnostics.

#include <string>
#include <vector>

namespace tavrel::host {

// UTF-16 to UTF-8; null, empty or not valid UTF-16 gives empty text.
std::string WideToUtf8(const char16_t* text);

// The process's command-line arguments after the program path, as UTF-8, in order.
std::vector<std::string> CollectCommandLineArguments();

// Opens a console for a debugging session and points the standard streams at it.
void OpenDebugConsole();

// Writes a line of the host's wide output. glibc fixes a stream's orientation at its first
// use and drops output of the other kind, so wide text goes out as UTF-8 on the narrow
// stream, which every other writer in the process uses too.
void writeWideLine(const std::u16string& text);

}  // namespace tavrel::host
