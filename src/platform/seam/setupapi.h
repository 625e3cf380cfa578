#pragma once

// Device set-up enumeration of monitors and the read of their device registry keys,
// shaped like SetupAPI and the registry value query.

#include <cstdint>

#include "platform/seam/com_wmi.h"
#include "platform/seam/win32_types.h"

namespace tavrel::platform {

using DevInfoSet = std::intptr_t;  // HDEVINFO
using DevRegKey = std::intptr_t;   // HKEY of a device's hardware key

inline constexpr std::uint32_t kDIGCF_PRESENT = 0x2;
inline constexpr std::uint32_t kDICS_FLAG_GLOBAL = 0x1;
inline constexpr std::uint32_t kDIREG_DEV = 0x1;

// {4d36e96e-e325-11ce-bfc1-08002be10318}
inline constexpr Guid kGUID_DEVCLASS_MONITOR{
    0x4d36e96e, 0xe325, 0x11ce, {0xbf, 0xc1, 0x08, 0x00, 0x2b, 0xe1, 0x03, 0x18}};

// ERROR_INVALID_USER_BUFFER: a record whose cbSize is not the Windows record's size.
inline constexpr std::int32_t kERROR_INVALID_USER_BUFFER = 1784;

// sizeof(SP_DEVINFO_DATA) on 64-bit Windows: what cbSize must hold.
inline constexpr std::uint32_t kSP_DEVINFO_DATA_SIZE = 32;

// SP_DEVINFO_DATA: 32 bytes on 64-bit Windows.
struct SpDevInfoData {
    std::uint32_t cbSize;
    Guid classGuid;
    std::uint32_t devInst;
    std::uintptr_t reserved;
};

static_assert(sizeof(SpDevInfoData) == kSP_DEVINFO_DATA_SIZE || sizeof(void*) != 8);

class SetupApi {
public:
    virtual ~SetupApi() = default;

    virtual DevInfoSet setupDiGetClassDevsW(const Guid* classGuid, const char16_t* enumerator,
                                            std::uintptr_t parent, std::uint32_t flags) = 0;
    virtual bool setupDiEnumDeviceInfo(DevInfoSet set, std::uint32_t index,
                                       SpDevInfoData* data) = 0;
    virtual DevRegKey setupDiOpenDevRegKey(DevInfoSet set, SpDevInfoData* data, std::uint32_t scope,
                                           std::uint32_t hwProfile, std::uint32_t keyType,
                                           std::uint32_t samDesired) = 0;
    virtual bool setupDiDestroyDeviceInfoList(DevInfoSet set) = 0;
    // RegQueryValueExW on a device key: with no data buffer it only reports type and size.
    virtual std::int32_t regQueryValueExW(DevRegKey key, const char16_t* name,
                                          std::uint32_t* reserved, std::uint32_t* type,
                                          std::uint8_t* data, std::uint32_t* size) = 0;
    virtual std::int32_t regCloseKey(DevRegKey key) = 0;
    virtual std::uint32_t getLastError() = 0;
};

SetupApi& setupApi();
void setSetupApiForTest(SetupApi* api);
SetupApi& systemSetupApi();

}  // namespace tavrel::platform
