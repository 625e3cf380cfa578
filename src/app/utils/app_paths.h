#pragma once

#include <QString>
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace tavrel {

// Windows-form path text of the application-support folder (roaming folder, company name,
// product name), created when missing; nullopt when it cannot be had. The logger, the
// object database and the preference store all ask this one function.
std::optional<QString> applicationSupportDir();

// The host's version data as the app library's entry point receives it (through the engine).
struct HostVersionHandOver {
    std::vector<std::pair<std::u16string, std::u16string>> texts;  // CompanyName, ...
    std::array<std::uint16_t, 4> fileVersion{};
};

// Called once by the app library's entry point, which only a host calls: from here on this
// library's program-version lookups (its own version, the application-support folder's
// names) answer with the host's data. `data` is null when the host handed none over; the
// folder's names then fall back to the edition settings with a warning.
void adoptHostVersionData(const HostVersionHandOver* data);

// The native path on this machine of a Windows-form path text; nullopt when the text
// cannot be mapped (a relative text, a name Windows refuses, ...).
std::optional<QString> nativePath(const QString& windowsPath);

}  // namespace tavrel
