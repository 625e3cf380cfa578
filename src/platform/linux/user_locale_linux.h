#pragma once

#include <string>
#include <string_view>

namespace tavrel::platform::linuxdev {

// The Windows form of a POSIX locale name: "de_DE.UTF-8" is "de-DE", "sr_RS@latin" is
// "sr-RS". Windows always has a user locale, so no name, "C", "POSIX" (with or without an
// encoding) and anything that is no language code give "en-US", the locale a fresh Windows
// reports.
std::u16string windowsLocaleName(std::string_view posixName);

// The POSIX name in effect for messages: LC_ALL, else LC_MESSAGES, else LANG (the first that
// is set and not empty); empty when none is.
std::string posixMessagesLocale();

}  // namespace tavrel::platform::linuxdev
