#pragma once

// Linux realisation of the host services that Windows keeps per logon session: the folder
// holding named-mutex lock files and the instances' window sockets, the Windows quoting of
// command lines, and the window system the host program installs.

#include <optional>
#include <string>
#include <vector>

#include "platform/seam/host_window.h"

namespace tavrel::platform::linuxdev {

// Per-user runtime folder, mode 0700: $TAVREL_RUNTIME_DIR, else $XDG_RUNTIME_DIR/tavrel,
// else /tmp/tavrel-<uid>. Created when missing; nullopt when it cannot be had or is not
// private to this user.
std::optional<std::string> hostRuntimeDir();

// One command line in Windows form from arguments, quoted so that CommandLineToArgvW gives
// them back unchanged.
std::u16string quoteCommandLine(const std::vector<std::u16string>& arguments);
// CommandLineToArgvW's splitting rules.
std::vector<std::u16string> splitCommandLine(const std::u16string& commandLine);

// UTF-8 bytes to UTF-16; a byte that is not part of valid UTF-8 becomes a lone surrogate
// (U+DC00 + byte), so a strict conversion back refuses it as Windows refuses such text.
std::u16string utf16FromBytes(const std::string& bytes);
// UTF-16 to UTF-8; the lone surrogates of utf16FromBytes become their bytes again.
std::string utf8Of(const std::u16string& text);

// A Windows-form path for a native absolute path ("Z:\..." as Wine maps the root), and back.
std::u16string windowsFormOfNative(const std::string& nativePath);
std::optional<std::string> nativeOfWindowsForm(const std::u16string& path);

// The window system: the host program installs its Qt-based implementation before it
// creates a window. Until then every window call fails.
void installHostWindowBackend(HostWindowApi* backend);

}  // namespace tavrel::platform::linuxdev
