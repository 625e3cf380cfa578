#pragma once

#include <QString>
#include <optional>

namespace tavrel {

// Windows-form path text of the application-support folder (roaming folder, company name,
// product name), created when missing; nullopt when it cannot be had. The logger, the
// object database and the preference store all ask this one function.
std::optional<QString> applicationSupportDir();

// The native path on this machine of a Windows-form path text; nullopt when the text
// cannot be mapped (a relative text, a name Windows refuses, ...).
std::optional<QString> nativePath(const QString& windowsPath);

}  // namespace tavrel
