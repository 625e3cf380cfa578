/*
 * Declares the COM and WMI calls the program makes as abstract interfaces, together with the
 * HRESULT codes, flags and GUIDs passed to them, so code written against ComApi can run on the
 * system or on a test replacement. The signatures chain into one path. coCreateInstance gives a
 * locator, whose connectServer gives services, whose execQuery gives an enumerator. That
 * enumerator's next gives objects, whose get fills a Variant. coSetProxyBlanket acts on the
 * services, and each object obtained is given up through release().
 */
#pragma once

// COM apartments and the WMI client interfaces, shaped like their Win32 counterparts:
// HRESULT results, out-pointers, and interfaces that the caller releases once.

#include <cstdint>
#include <string>

#include "platform/seam/win32_types.h"

namespace tavrel::platform {

using HResult = std::int32_t;

// Success codes are 0 or positive (S_FALSE, 1, is a success); failure codes have the top bit set,
// so the cast from the unsigned literal makes them negative as int32.
inline constexpr HResult kS_OK = 0;
inline constexpr HResult kS_FALSE = 1;
inline constexpr HResult kE_FAIL = static_cast<HResult>(0x80004005u);
inline constexpr HResult kE_POINTER = static_cast<HResult>(0x80004003u);
inline constexpr HResult kE_NOINTERFACE = static_cast<HResult>(0x80004002u);
// The thread was already initialised for COM with another apartment model.
inline constexpr HResult kRPC_E_CHANGED_MODE = static_cast<HResult>(0x80010106u);
inline constexpr HResult kCO_E_NOTINITIALIZED = static_cast<HResult>(0x800401F0u);
inline constexpr HResult kREGDB_E_CLASSNOTREG = static_cast<HResult>(0x80040154u);
inline constexpr HResult kWBEM_E_INVALID_NAMESPACE = static_cast<HResult>(0x8004100Eu);
inline constexpr HResult kWBEM_E_INVALID_CLASS = static_cast<HResult>(0x80041010u);
inline constexpr HResult kWBEM_E_INVALID_QUERY = static_cast<HResult>(0x80041017u);
inline constexpr HResult kWBEM_E_NOT_FOUND = static_cast<HResult>(0x80041002u);

// Context, authentication, authorisation and impersonation arguments for coCreateInstance and
// coSetProxyBlanket.
inline constexpr std::uint32_t kCLSCTX_INPROC_SERVER = 0x1;
inline constexpr std::uint32_t kRPC_C_AUTHN_WINNT = 10;
inline constexpr std::uint32_t kRPC_C_AUTHZ_NONE = 0;
inline constexpr std::uint32_t kRPC_C_AUTHN_LEVEL_CALL = 3;
inline constexpr std::uint32_t kRPC_C_IMP_LEVEL_IMPERSONATE = 3;
inline constexpr std::uint32_t kEOAC_NONE = 0;
// Flags ORed together for execQuery's flags argument.
inline constexpr std::int32_t kWBEM_FLAG_FORWARD_ONLY = 0x20;
inline constexpr std::int32_t kWBEM_FLAG_RETURN_IMMEDIATELY = 0x10;
// A timeout for next that waits without limit.
inline constexpr std::int32_t kWBEM_INFINITE = -1;

// Type tags for Variant::vt; only kVT_BSTR carries text, in bstrVal.
inline constexpr std::uint16_t kVT_EMPTY = 0;
inline constexpr std::uint16_t kVT_NULL = 1;
inline constexpr std::uint16_t kVT_BSTR = 8;

// Laid out like the Win32 GUID: one 32-bit, two 16-bit and eight single-byte parts.
struct Guid {
    std::uint32_t data1;
    std::uint16_t data2;
    std::uint16_t data3;
    std::uint8_t data4[8];
    // The defaulted comparison compares all four members, including every byte of data4.
    friend bool operator==(const Guid&, const Guid&) = default;
};

// {4590f811-1d3a-11d0-891f-00aa004b2e24}
inline constexpr Guid kCLSID_WbemLocator{
    0x4590f811, 0x1d3a, 0x11d0, {0x89, 0x1f, 0x00, 0xaa, 0x00, 0x4b, 0x2e, 0x24}};
// {dc12a687-737f-11cf-884d-00aa004b2e24}
inline constexpr Guid kIID_IWbemLocator{
    0xdc12a687, 0x737f, 0x11cf, {0x88, 0x4d, 0x00, 0xaa, 0x00, 0x4b, 0x2e, 0x24}};

// The part of a VARIANT that property reads use: its type and, for VT_BSTR, the text.
struct Variant {
    std::uint16_t vt = kVT_EMPTY;
    std::u16string bstrVal;
};

class WbemClassObject {
public:
    virtual HResult get(const char16_t* name, std::int32_t flags, Variant* value) = 0;
    virtual std::uint32_t release() = 0;

protected:
    // The protected destructor stops holders from deleting the object, so release() is the only
    // way to give it up; the same holds for the other three WMI interfaces.
    virtual ~WbemClassObject() = default;
};

class WbemEnumerator {
public:
    // Up to `count` objects into `objects`; the number given back in `returned`.
    virtual HResult next(std::int32_t timeout, std::uint32_t count, WbemClassObject** objects,
                         std::uint32_t* returned) = 0;
    virtual std::uint32_t release() = 0;

protected:
    virtual ~WbemEnumerator() = default;
};

class WbemServices {
public:
    virtual HResult execQuery(const char16_t* language, const char16_t* query, std::int32_t flags,
                              void* context, WbemEnumerator** enumerator) = 0;
    virtual std::uint32_t release() = 0;

protected:
    virtual ~WbemServices() = default;
};

class WbemLocator {
public:
    virtual HResult connectServer(const char16_t* networkResource, const char16_t* user,
                                  const char16_t* password, const char16_t* locale,
                                  std::int32_t securityFlags, const char16_t* authority,
                                  void* context, WbemServices** services) = 0;
    virtual std::uint32_t release() = 0;

protected:
    virtual ~WbemLocator() = default;
};

class ComApi {
public:
    // Unlike the WMI interfaces, ComApi has a public destructor.
    virtual ~ComApi() = default;

    virtual HResult coInitializeEx(void* reserved, std::uint32_t coInit) = 0;
    virtual void coUninitialize() = 0;
    // Only the WMI locator is asked for; any other class answers REGDB_E_CLASSNOTREG.
    virtual HResult coCreateInstance(const Guid& clsid, void* outer, std::uint32_t context,
                                     const Guid& iid, WbemLocator** out) = 0;
    virtual HResult coSetProxyBlanket(WbemServices* proxy, std::uint32_t authnService,
                                      std::uint32_t authzService, const char16_t* serverPrincipal,
                                      std::uint32_t authnLevel, std::uint32_t impLevel,
                                      void* authInfo, std::uint32_t capabilities) = 0;
    virtual HResult variantClear(Variant* value) = 0;
    // The platform's text of a Windows error: the code in hexadecimal and its message.
    virtual std::string errorDescription(HResult code) = 0;
};

// comApi() gives the instance in use, setComApiForTest installs another, and systemComApi is the
// platform's own; all three are defined by the slot macro in device_seams.cpp.
ComApi& comApi();
void setComApiForTest(ComApi* api);
ComApi& systemComApi();

}  // namespace tavrel::platform
