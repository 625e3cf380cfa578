#pragma once

// The registry, shaped like advapi32's wide-character calls: LSTATUS results (Win32 error
// codes), out-parameters, byte counts for data and character counts for names. Key handles
// are pointer-sized integers; the predefined hives carry their Windows values (sign-extended
// on 64-bit) and are never closed. Every key a call opens belongs to the caller, which
// closes it with regCloseKey. The app only reads the registry, so no writing call exists.

#include <cstdint>

#include "platform/seam/win32_types.h"

namespace tavrel::platform {

using HKey = std::uintptr_t;

constexpr HKey predefinedKey(std::uint32_t value) {
    return static_cast<HKey>(static_cast<std::intptr_t>(static_cast<std::int32_t>(value)));
}
inline constexpr HKey kHKEY_CLASSES_ROOT = predefinedKey(0x80000000u);
inline constexpr HKey kHKEY_CURRENT_USER = predefinedKey(0x80000001u);
inline constexpr HKey kHKEY_LOCAL_MACHINE = predefinedKey(0x80000002u);
inline constexpr HKey kHKEY_USERS = predefinedKey(0x80000003u);

// Value types and access rights are in win32_types.h.

// RegGetValueW type filters and flags.
inline constexpr std::uint32_t kRRF_RT_REG_NONE = 0x00000001;
inline constexpr std::uint32_t kRRF_RT_REG_SZ = 0x00000002;
inline constexpr std::uint32_t kRRF_RT_REG_EXPAND_SZ = 0x00000004;
inline constexpr std::uint32_t kRRF_RT_REG_BINARY = 0x00000008;
inline constexpr std::uint32_t kRRF_RT_REG_DWORD = 0x00000010;
inline constexpr std::uint32_t kRRF_RT_REG_MULTI_SZ = 0x00000020;
inline constexpr std::uint32_t kRRF_RT_REG_QWORD = 0x00000040;
inline constexpr std::uint32_t kRRF_RT_ANY = 0x0000FFFF;
inline constexpr std::uint32_t kRRF_NOEXPAND = 0x10000000;

class RegistryApi {
public:
    virtual ~RegistryApi() = default;

    virtual std::int32_t regOpenKeyExW(HKey key, const char16_t* subKey, std::uint32_t options,
                                       std::uint32_t samDesired, HKey* result) = 0;
    virtual std::int32_t regOpenKeyW(HKey key, const char16_t* subKey, HKey* result) = 0;
    virtual std::int32_t regCloseKey(HKey key) = 0;
    // `subKey` may be null or empty (the key itself). REG_SZ and REG_EXPAND_SZ data is NUL
    // terminated in `data`; a value that does not fit gives ERROR_MORE_DATA and the needed
    // size in `*cbData`; a type outside `flags` gives ERROR_UNSUPPORTED_TYPE.
    virtual std::int32_t regGetValueW(HKey key, const char16_t* subKey, const char16_t* value,
                                      std::uint32_t flags, std::uint32_t* type, void* data,
                                      std::uint32_t* cbData) = 0;
    // The raw data as stored; a string value is terminated only when the buffer has room.
    virtual std::int32_t regQueryValueExW(HKey key, const char16_t* valueName,
                                          std::uint32_t* reserved, std::uint32_t* type,
                                          std::uint8_t* data, std::uint32_t* cbData) = 0;
    // `cchName` counts UTF-16 units with the NUL; ERROR_MORE_DATA when the name is longer.
    virtual std::int32_t regEnumKeyW(HKey key, std::uint32_t index, char16_t* name,
                                     std::uint32_t cchName) = 0;
};

RegistryApi& registryApi();
void setRegistryApiForTest(RegistryApi* api);
RegistryApi& systemRegistryApi();

}  // namespace tavrel::platform
