#pragma once

// The values in which the two host programs differ. One source builds both; the edition is
// chosen when the host executable is compiled.

#include <array>
#include <cstdint>
#include <string_view>

#include "runner/host_version_data.h"

namespace tavrel::host {

struct HostEdition {
    bool lite;
    const char16_t* mutexName;
    const char16_t* windowTitle;  // also the exact text that finds a running instance
    const char* windowTitleAnsi;
    bool setsDpiAwarenessByCall;
    bool configuresWindowKit;  // custom frame, window hidden until the app shows it
    const char16_t* version;
    const char16_t* buildNumber;
    std::array<std::uint16_t, 4> fileVersion;
    const char16_t* companyWord;  // version block's company name and the log folder's brand
    const char16_t* fileName;
};

// Titles, company words, versions and file names come from the version data the build
// generates from each edition's settings.
inline constexpr HostEdition kLiteHost{true,
                                       u"TavrelLiteRunOnlyOneInstance",
                                       generated::kLITEHostVersion.productName,
                                       generated::kLITEHostVersion.productNameAnsi,
                                       true,
                                       false,
                                       generated::kLITEHostVersion.version,
                                       generated::kLITEHostVersion.buildNumber,
                                       generated::kLITEHostVersion.fileVersion,
                                       generated::kLITEHostVersion.companyName,
                                       generated::kLITEHostVersion.originalFilename};

inline constexpr HostEdition kFullHost{false,
                                       u"TavrelRunOnlyOneInstance",
                                       generated::kFULLHostVersion.productName,
                                       generated::kFULLHostVersion.productNameAnsi,
                                       false,
                                       true,
                                       generated::kFULLHostVersion.version,
                                       generated::kFULLHostVersion.buildNumber,
                                       generated::kFULLHostVersion.fileVersion,
                                       generated::kFULLHostVersion.companyName,
                                       generated::kFULLHostVersion.originalFilename};

// The generated version data of an edition's host.
inline const generated::HostVersionData& hostVersionData(const HostEdition& edition) {
    return edition.lite ? generated::kLITEHostVersion : generated::kFULLHostVersion;
}

// The full host's first window, in logical units.
inline constexpr int kFullOriginX = 10;
inline constexpr int kFullOriginY = 10;
inline constexpr int kFullWidth = 1280;
inline constexpr int kFullHeight = 720;

// The edition whose window has this exact title; null when none has.
inline const HostEdition* hostEditionByTitle(std::u16string_view title) {
    if (title == kLiteHost.windowTitle) return &kLiteHost;
    if (title == kFullHost.windowTitle) return &kFullHost;
    return nullptr;
}

// The edition of the running host program (set once at start).
void setCurrentHostEdition(const HostEdition* edition);
const HostEdition* currentHostEdition();

// Hands the host's generated version data to the platform, which on Linux has no version
// resource to read it from: company and product names (the application-support folder)
// and the file version. The app library uses the same platform library, so it reads the
// same data. On Windows the version resource carries it.
void publishHostVersionData(const HostEdition& edition);

}  // namespace tavrel::host
