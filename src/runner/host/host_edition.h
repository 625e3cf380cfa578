#pragma once

// The values in which the two host programs differ. One source builds both; the edition is
// chosen when the host executable is compiled.

#include <array>
#include <cstdint>
#include <string_view>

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

inline constexpr HostEdition kLiteHost{
    true, u"TavrelLiteRunOnlyOneInstance", u"TavrelLite", "TavrelLite", true, false,
    u"1.4.0.14", u"14", {1, 4, 0, 14}, u"ulvex", u"tavrel_lite.exe"};

inline constexpr HostEdition kFullHost{
    false, u"TavrelRunOnlyOneInstance", u"3D Vantoria", "3D Vantoria", false, true,
    u"1.4.0.13", u"13", {1, 4, 0, 13}, u"pelm", u"3DVantoria.exe"};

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

// Hands the host's version data to the platform, which on Linux has no version resource
// to read it from: company and product names (the application-support folder) and the
// file version.
void publishHostVersionData(const HostEdition& edition);

}  // namespace tavrel::host
