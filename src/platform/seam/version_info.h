#pragma once

// Version resources of files, shaped like version.dll, and the running program's path.

#include <cstdint>
#include <string>

namespace tavrel::platform {

// VS_FIXEDFILEINFO
struct FixedFileInfo {
    std::uint32_t dwSignature;  // 0xFEEF04BD
    std::uint32_t dwStrucVersion;
    std::uint32_t dwFileVersionMS;
    std::uint32_t dwFileVersionLS;
    std::uint32_t dwProductVersionMS;
    std::uint32_t dwProductVersionLS;
    std::uint32_t dwFileFlagsMask;
    std::uint32_t dwFileFlags;
    std::uint32_t dwFileOS;
    std::uint32_t dwFileType;
    std::uint32_t dwFileSubtype;
    std::uint32_t dwFileDateMS;
    std::uint32_t dwFileDateLS;
};

class VersionInfoApi {
public:
    virtual ~VersionInfoApi() = default;

    virtual std::uint32_t getFileVersionInfoSizeW(const char16_t* path, std::uint32_t* handle) = 0;
    virtual bool getFileVersionInfoW(const char16_t* path, std::uint32_t handle, std::uint32_t size,
                                     void* block) = 0;
    // `*buffer` points into `block`; "\" gives the FixedFileInfo.
    virtual bool verQueryValueW(const void* block, const char16_t* subBlock, void** buffer,
                                std::uint32_t* length) = 0;
    // The resolved path of the running program's executable.
    virtual std::u16string currentExecutablePath() = 0;
    // Whether a file exists at the (Windows-form) path.
    virtual bool fileExists(const char16_t* path) = 0;
};

VersionInfoApi& versionInfoApi();
void setVersionInfoApiForTest(VersionInfoApi* api);
VersionInfoApi& systemVersionInfoApi();

}  // namespace tavrel::platform
