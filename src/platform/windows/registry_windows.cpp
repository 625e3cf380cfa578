// The registry on Windows: the advapi32 calls themselves.

#ifdef _WIN32

#include <windows.h>

#include "platform/seam/registry.h"

namespace tavrel::platform {

namespace {

// The reinterpret casts between char16_t and wchar_t pointers below depend on this equal width.
static_assert(sizeof(wchar_t) == sizeof(char16_t), "UTF-16 wide characters");

// Turns the seam's integer-sized key handle back into an HKEY.
HKEY h(HKey key) { return reinterpret_cast<HKEY>(key); }
const wchar_t* w(const char16_t* s) { return reinterpret_cast<const wchar_t*>(s); }

// Each method forwards to the advapi32 call of the same name and returns its status code,
// ERROR_SUCCESS on success.
class WindowsRegistryApi final : public RegistryApi {
public:
    std::int32_t regOpenKeyExW(HKey key, const char16_t* subKey, std::uint32_t options,
                               std::uint32_t samDesired, HKey* result) override {
        // The opened key is written to result only on success and only when result is non-null; on
        // failure result keeps its earlier value.
        HKEY out = nullptr;
        const LSTATUS rc = ::RegOpenKeyExW(h(key), w(subKey), options, samDesired, &out);
        if (rc == ERROR_SUCCESS && result) *result = reinterpret_cast<HKey>(out);
        return rc;
    }
    std::int32_t regOpenKeyW(HKey key, const char16_t* subKey, HKey* result) override {
        HKEY out = nullptr;
        const LSTATUS rc = ::RegOpenKeyW(h(key), w(subKey), &out);
        if (rc == ERROR_SUCCESS && result) *result = reinterpret_cast<HKey>(out);
        return rc;
    }
    std::int32_t regCloseKey(HKey key) override { return ::RegCloseKey(h(key)); }
    // The seam's uint32_t in/out values are copied through DWORD locals. A null pointer stays
    // null, so the system skips that output. Going in, cbData is the buffer size in bytes; coming
    // out, it is the bytes written or, with ERROR_MORE_DATA, the bytes needed. Both values are
    // written back whether the call succeeds or fails.
    std::int32_t regGetValueW(HKey key, const char16_t* subKey, const char16_t* value,
                              std::uint32_t flags, std::uint32_t* type, void* data,
                              std::uint32_t* cbData) override {
        DWORD t = type ? *type : 0;
        DWORD cb = cbData ? *cbData : 0;
        const LSTATUS rc = ::RegGetValueW(h(key), w(subKey), w(value), flags, type ? &t : nullptr,
                                          data, cbData ? &cb : nullptr);
        if (type) *type = t;
        if (cbData) *cbData = cb;
        return rc;
    }
    // Uses the same copy-in, copy-out handling as regGetValueW; reserved is passed through as
    // given.
    std::int32_t regQueryValueExW(HKey key, const char16_t* valueName, std::uint32_t* reserved,
                                  std::uint32_t* type, std::uint8_t* data,
                                  std::uint32_t* cbData) override {
        DWORD t = type ? *type : 0;
        DWORD cb = cbData ? *cbData : 0;
        const LSTATUS rc =
            ::RegQueryValueExW(h(key), w(valueName), reinterpret_cast<LPDWORD>(reserved),
                               type ? &t : nullptr, data, cbData ? &cb : nullptr);
        if (type) *type = t;
        if (cbData) *cbData = cb;
        return rc;
    }
    // cchName counts characters. An index past the last subkey gives ERROR_NO_MORE_ITEMS, which
    // ends an enumeration loop.
    std::int32_t regEnumKeyW(HKey key, std::uint32_t index, char16_t* name,
                             std::uint32_t cchName) override {
        return ::RegEnumKeyW(h(key), index, reinterpret_cast<wchar_t*>(name), cchName);
    }
};

}  // namespace

RegistryApi& systemRegistryApi() {
    static auto* api = new WindowsRegistryApi;
    return *api;
}

}  // namespace tavrel::platform

#endif  // _WIN32
