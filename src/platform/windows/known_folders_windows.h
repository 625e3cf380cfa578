#pragma once

// Folders that Windows itself named (the shell's known folders), remembered so that paths
// below them are taken in every form Windows gives, network shares and the long-path
// prefix included, while texts from anywhere else keep the path layer's refusals.

#include <string>
#include <string_view>

namespace tavrel::platform::windowsdev {

void rememberKnownFolder(std::u16string_view folder);
// Whether `path` is a remembered folder or lies below one (names compared as Windows does).
bool isBelowKnownFolder(std::u16string_view path);
// Forgets every remembered folder (tests).
void forgetKnownFolders();

}  // namespace tavrel::platform::windowsdev
