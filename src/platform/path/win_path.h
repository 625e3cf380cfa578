#pragma once

// Windows-form path texts: parsing as Windows reads them, the names it refuses, and the
// case folding its file systems and registry use. Portable and Qt-free; the Linux backend
// maps a parsed text into the machine, the Windows backend passes the text to the system.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/path/utf_text.h"

namespace tavrel::platform::winpath {

// Path texts convert with the replacing forms of the one codec.
using utf::fromUtf8;
using utf::toUtf8;

// Upper-case folding of one UTF-16 unit as Windows compares names: the simple uppercase of
// every unit of the Basic Multilingual Plane that has one.
char16_t foldCase(char16_t c);
std::u16string folded(std::u16string_view text);
bool equalsNoCase(std::u16string_view a, std::u16string_view b);
// Ordinal comparison of the folded texts: the order of registry sub-keys and folder entries.
bool lessNoCase(std::u16string_view a, std::u16string_view b);

// An absolute Windows path split into its drive and its names: separators of both kinds,
// repeated separators collapsed, "." and ".." resolved, trailing dots and spaces stripped
// from every name.
struct ParsedPath {
    char16_t drive = u'C';  // upper case
    std::vector<std::u16string> names;
};

enum class PathError { empty, relative, unc, refusedName };

struct ParseResult {
    std::optional<ParsedPath> path;
    PathError error = PathError::empty;
};

// "X:\..." on drive X; "\..." (root-relative) on drive C; every other relative text ("a\b",
// "C:a") and UNC or device paths ("\\server\share", "\\?\...") are refused, as are names
// holding <>:"|?* or control characters and the device names (CON, NUL, COM1, ...).
ParseResult parse(std::u16string_view text);

// Whether Windows refuses `name` (after its trailing dots and spaces are stripped): forbidden
// characters and the device names (CON, PRN, AUX, NUL, CONIN$, CONOUT$, COM and LPT with a
// digit 0-9 or a superscript 1-3), also with an extension.
bool isRefusedName(std::u16string_view name);

// Trailing dots and spaces removed, as Windows does to every name it is given.
std::u16string stripTrailingDotsAndSpaces(std::u16string_view name);

// Names another system allows but Windows refuses ("a:b", "back\slash", "name.", "CON")
// reach Windows programs with each offending character moved into the private-use area
// (U+F000 plus the character), as Wine shows them: the refused characters, trailing dots
// and spaces, and the first character of a device name. Nothing when the native name holds
// such a private-use character itself: no Windows text would map back to it.
std::optional<std::u16string> windowsNameOfNative(std::u16string_view nativeName);
// The way back: every unit U+F001..U+F07F becomes its ASCII character.
std::u16string nativeNameOfWindows(std::u16string_view windowsName);

// "*" and "?" matching without regard to case; "*.*" matches every name.
bool matchesPattern(std::u16string_view name, std::u16string_view pattern);

}  // namespace tavrel::platform::winpath
