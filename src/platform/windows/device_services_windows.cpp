// Windows backend of the device, shell, window, version and exit services: thin
// pass-throughs to the real API.

#include <objbase.h>
#include <oleauto.h>
#include <setupapi.h>
#include <shellapi.h>
#include <wbemidl.h>
#include <windows.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/path/win_path.h"
#include "platform/seam/com_wmi.h"
#include "platform/seam/icons_gdi.h"
#include "platform/seam/process_exit.h"
#include "platform/seam/setupapi.h"
#include "platform/seam/shell.h"
#include "platform/seam/top_windows.h"
#include "platform/seam/user_locale.h"
#include "platform/seam/version_info.h"

namespace tavrel::platform {

namespace {

// Hands a char16_t string to the W functions as wchar_t; on Windows both are 16-bit units, so
// every unit passes through unchanged. The overload below does the same for buffers the system
// writes into.
const wchar_t* w(const char16_t* s) { return reinterpret_cast<const wchar_t*>(s); }
wchar_t* w(char16_t* s) { return reinterpret_cast<wchar_t*>(s); }

// Copies the seam's Guid into the system GUID field by field; Data4 takes its eight trailing bytes
// in the same order.
GUID toGuid(const Guid& g) {
    GUID r;
    r.Data1 = g.data1;
    r.Data2 = g.data2;
    r.Data3 = g.data3;
    std::memcpy(r.Data4, g.data4, 8);
    return r;
}

// Wraps an IWbemClassObject that WinEnumerator::next hands out and holds its one reference;
// release() drops that reference and deletes the wrapper, so the wrapper must not be touched after
// release.
class WinObject final : public WbemClassObject {
public:
    explicit WinObject(IWbemClassObject* o) : _o(o) {}
    // Reads the property into a local VARIANT, then copies the type tag and, for a non-null BSTR,
    // its text measured by SysStringLen so embedded NULs survive. For any other type only vt
    // crosses, and on failure `value` is left as it was.
    HResult get(const char16_t* name, std::int32_t flags, Variant* value) override {
        VARIANT v;
        VariantInit(&v);
        const HRESULT hr = _o->Get(w(name), flags, &v, nullptr, nullptr);
        if (SUCCEEDED(hr)) {
            value->vt = v.vt;
            if (v.vt == VT_BSTR && v.bstrVal)
                value->bstrVal.assign(reinterpret_cast<const char16_t*>(v.bstrVal),
                                      SysStringLen(v.bstrVal));
        }
        // Frees the BSTR that Get allocated. It also runs on failure, which works because
        // VariantInit left v empty.
        VariantClear(&v);
        return hr;
    }
    // Returns the count the COM object reports after the release, so callers still see the usual
    // Release result.
    std::uint32_t release() override {
        const ULONG left = _o->Release();
        delete this;
        return left;
    }

private:
    IWbemClassObject* _o;
};

// Hands out results one object per call; the seam has no batch form.
class WinEnumerator final : public WbemEnumerator {
public:
    explicit WinEnumerator(IEnumWbemClassObject* e) : _e(e) {}
    HResult next(std::int32_t timeout, std::uint32_t count, WbemClassObject** objects,
                 std::uint32_t* returned) override {
        // A count other than 1 is refused before the enumerator is touched, and `returned` is not
        // written in that case.
        if (count != 1) return E_INVALIDARG;
        IWbemClassObject* o = nullptr;
        ULONG n = 0;
        // `returned` always gets the system's count. An object is wrapped only when exactly one
        // came back, so at the end of the results objects[0] keeps its old value and callers must
        // check `returned` first.
        const HRESULT hr = _e->Next(timeout, 1, &o, &n);
        *returned = n;
        if (n == 1 && o) objects[0] = new WinObject(o);
        return hr;
    }
    std::uint32_t release() override {
        const ULONG left = _e->Release();
        delete this;
        return left;
    }

private:
    IEnumWbemClassObject* _e;
};

// `s` is public so that WinComApi::coSetProxyBlanket can reach the raw proxy inside this wrapper.
class WinServices final : public WbemServices {
public:
    explicit WinServices(IWbemServices* services) : s(services) {}
    HResult execQuery(const char16_t* language, const char16_t* query, std::int32_t flags, void*,
                      WbemEnumerator** enumerator) override {
        // The BSTRs are built from NUL-terminated inputs and freed right after ExecQuery, whatever
        // it returns.
        BSTR lang = SysAllocString(w(language));
        BSTR q = SysAllocString(w(query));
        IEnumWbemClassObject* e = nullptr;
        const HRESULT hr = s->ExecQuery(lang, q, flags, nullptr, &e);
        SysFreeString(lang);
        SysFreeString(q);
        *enumerator = SUCCEEDED(hr) && e ? new WinEnumerator(e) : nullptr;
        return hr;
    }
    std::uint32_t release() override {
        const ULONG left = s->Release();
        delete this;
        return left;
    }
    IWbemServices* s;
};

// Wraps the IWbemLocator that WinComApi::coCreateInstance creates, holding its one reference.
class WinLocator final : public WbemLocator {
public:
    explicit WinLocator(IWbemLocator* l) : _l(l) {}
    HResult connectServer(const char16_t* ns, const char16_t* user, const char16_t* password,
                          const char16_t* locale, std::int32_t flags, const char16_t* authority,
                          void*, WbemServices** services) override {
        BSTR n = SysAllocString(w(ns));
        // Optional arguments that are null stay null BSTRs, so ConnectServer sees them as not
        // given.
        BSTR u = user ? SysAllocString(w(user)) : nullptr;
        BSTR p = password ? SysAllocString(w(password)) : nullptr;
        BSTR lc = locale ? SysAllocString(w(locale)) : nullptr;
        BSTR a = authority ? SysAllocString(w(authority)) : nullptr;
        IWbemServices* s = nullptr;
        const HRESULT hr = _l->ConnectServer(n, u, p, lc, flags, a, nullptr, &s);
        // SysFreeString ignores null, so the loop frees all five strings without checking which
        // ones were allocated.
        for (BSTR b : {n, u, p, lc, a}) SysFreeString(b);
        *services = SUCCEEDED(hr) && s ? new WinServices(s) : nullptr;
        return hr;
    }
    std::uint32_t release() override {
        const ULONG left = _l->Release();
        delete this;
        return left;
    }

private:
    IWbemLocator* _l;
};

// Passes the COM calls through and wraps the created locator. Whatever iid is given, the result is
// taken as an IWbemLocator, so iid must name that interface.
class WinComApi final : public ComApi {
public:
    HResult coInitializeEx(void* reserved, std::uint32_t coInit) override {
        return ::CoInitializeEx(reserved, coInit);
    }
    void coUninitialize() override { ::CoUninitialize(); }
    HResult coCreateInstance(const Guid& clsid, void*, std::uint32_t context, const Guid& iid,
                             WbemLocator** out) override {
        const GUID c = toGuid(clsid), i = toGuid(iid);
        IWbemLocator* l = nullptr;
        const HRESULT hr = ::CoCreateInstance(c, nullptr, context, i, reinterpret_cast<void**>(&l));
        *out = SUCCEEDED(hr) && l ? new WinLocator(l) : nullptr;
        return hr;
    }
    HResult coSetProxyBlanket(WbemServices* proxy, std::uint32_t authn, std::uint32_t authz,
                              const char16_t* principal, std::uint32_t level, std::uint32_t imp,
                              void* authInfo, std::uint32_t caps) override {
        // The cast requires that `proxy` came from this backend's connectServer, which always
        // yields a WinServices.
        auto* s = static_cast<WinServices*>(proxy);
        return ::CoSetProxyBlanket(s->s, authn, authz, const_cast<wchar_t*>(w(principal)), level,
                                   imp, authInfo, caps);
    }
    // The seam's Variant holds copied text rather than a BSTR, so clearing only resets it in
    // place, makes no system call and always reports S_OK.
    HResult variantClear(Variant* value) override {
        value->vt = VT_EMPTY;
        value->bstrVal.clear();
        return S_OK;
    }
    // Renders a code as hex plus the system text. The cast through uint32 makes -2147024891 print
    // as "0x80070005"; when no text is found, the result is "0x80070005 Unknown error".
    std::string errorDescription(HResult code) override {
        char hex[16];
        std::snprintf(hex, sizeof hex, "0x%08lx",
                      static_cast<unsigned long>(static_cast<std::uint32_t>(code)));
        // The wide form: the ANSI text is in the system's code page, not UTF-8, and would
        // come out garbled on a Windows in another language.
        wchar_t* text = nullptr;
        // ALLOCATE_BUFFER has the system allocate `text`, so it is passed as a pointer to the
        // pointer. Language 0 lets the system pick the language.
        const DWORD units = FormatMessageW(
            FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
                FORMAT_MESSAGE_IGNORE_INSERTS,
            nullptr, static_cast<DWORD>(code), 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
        // `units` is the length without the NUL, so the view takes exactly the message text.
        std::string out = std::string(hex) + " " +
                          (text && units ? winpath::toUtf8(std::u16string_view(
                                               reinterpret_cast<const char16_t*>(text), units))
                                         : std::string("Unknown error"));
        // The buffer came from the system's allocator and is released with LocalFree. Trailing
        // CR/LF, which system messages end with, are then trimmed.
        if (text) LocalFree(text);
        while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
        return out;
    }
};

// SetupAPI and registry calls pass through, with the handles carried above the seam as opaque
// integers.
class WinSetupApi final : public SetupApi {
public:
    DevInfoSet setupDiGetClassDevsW(const Guid* g, const char16_t* e, std::uintptr_t parent,
                                    std::uint32_t flags) override {
        // `g` is dereferenced and must not be null.
        const GUID c = toGuid(*g);
        return reinterpret_cast<DevInfoSet>(
            ::SetupDiGetClassDevsW(&c, w(e), reinterpret_cast<HWND>(parent), flags));
    }
    bool setupDiEnumDeviceInfo(DevInfoSet set, std::uint32_t index, SpDevInfoData* data) override {
        // Both asserts pin the seam's record to the system layout so the pointer can be
        // reinterpreted; the caller sets cbSize as SetupDiEnumDeviceInfo requires.
        static_assert(sizeof(SP_DEVINFO_DATA) == kSP_DEVINFO_DATA_SIZE);
        static_assert(sizeof(SP_DEVINFO_DATA) == sizeof(SpDevInfoData));
        return ::SetupDiEnumDeviceInfo(reinterpret_cast<HDEVINFO>(set), index,
                                       reinterpret_cast<SP_DEVINFO_DATA*>(data));
    }
    DevRegKey setupDiOpenDevRegKey(DevInfoSet set, SpDevInfoData* data, std::uint32_t scope,
                                   std::uint32_t profile, std::uint32_t type,
                                   std::uint32_t sam) override {
        return reinterpret_cast<DevRegKey>(::SetupDiOpenDevRegKey(
            reinterpret_cast<HDEVINFO>(set), reinterpret_cast<SP_DEVINFO_DATA*>(data), scope,
            profile, type, sam));
    }
    bool setupDiDestroyDeviceInfoList(DevInfoSet set) override {
        return ::SetupDiDestroyDeviceInfoList(reinterpret_cast<HDEVINFO>(set));
    }
    std::int32_t regQueryValueExW(DevRegKey key, const char16_t* name, std::uint32_t*,
                                  std::uint32_t* type, std::uint8_t* data,
                                  std::uint32_t* size) override {
        // `type` and `size` go in and out through DWORD locals. Null ones stay null for the
        // system. On ERROR_MORE_DATA, `*size` receives the size needed.
        DWORD t = 0, s = size ? *size : 0;
        const LSTATUS rc = ::RegQueryValueExW(reinterpret_cast<HKEY>(key), w(name), nullptr,
                                              type ? &t : nullptr, data, size ? &s : nullptr);
        if (type) *type = t;
        if (size) *size = s;
        return rc;
    }
    std::int32_t regCloseKey(DevRegKey key) override {
        return ::RegCloseKey(reinterpret_cast<HKEY>(key));
    }
    std::uint32_t getLastError() override { return ::GetLastError(); }
};

// Icon and GDI calls for reading icons out of files and inspecting their bitmaps.
class WinIconsGdiApi final : public IconsGdiApi {
public:
    std::uint32_t privateExtractIconsW(const char16_t* file, std::int32_t index, std::int32_t cx,
                                       std::int32_t cy, HIcon* icons, std::uint32_t* ids,
                                       std::uint32_t count, std::uint32_t flags) override {
        // Extracts at most one icon per call: any non-zero count asks the system for exactly one.
        // icons[0] is written whenever `icons` is non-null, even when count is 0, in which case it
        // receives null.
        HICON h = nullptr;
        UINT id = 0;
        const UINT n = ::PrivateExtractIconsW(w(file), index, cx, cy, count ? &h : nullptr,
                                              ids ? &id : nullptr, count ? 1 : 0, flags);
        if (icons) icons[0] = reinterpret_cast<HIcon>(h);
        if (ids) ids[0] = id;
        return n;
    }
    HIcon extractAssociatedIconW(std::uintptr_t instance, char16_t* path,
                                 std::uint16_t* index) override {
        // `index` is in/out through a WORD; the system may rewrite both `path` and `index` to name
        // the file and icon it actually used, so `path` must be writable.
        WORD i = index ? *index : 0;
        const HICON h =
            ::ExtractAssociatedIconW(reinterpret_cast<HINSTANCE>(instance), w(path), &i);
        if (index) *index = i;
        return reinterpret_cast<HIcon>(h);
    }
    bool destroyIcon(HIcon icon) override { return ::DestroyIcon(reinterpret_cast<HICON>(icon)); }
    // Only on success are the fields copied. GetIconInfo creates the mask and colour bitmaps, so
    // the caller deletes them with deleteObject.
    bool getIconInfo(HIcon icon, IconInfo* info) override {
        ICONINFO ii{};
        const BOOL ok = ::GetIconInfo(reinterpret_cast<HICON>(icon), &ii);
        if (ok) {
            info->fIcon = ii.fIcon;
            info->xHotspot = ii.xHotspot;
            info->yHotspot = ii.yHotspot;
            info->hbmMask = reinterpret_cast<HBitmap>(ii.hbmMask);
            info->hbmColor = reinterpret_cast<HBitmap>(ii.hbmColor);
        }
        return ok;
    }
    // The asserts ensure a BitmapInfo buffer has exactly the BITMAP layout that GetObjectW fills.
    std::int32_t getObjectW(HBitmap object, std::int32_t size, void* out) override {
        static_assert(sizeof(BITMAP) == kBITMAP_SIZE);
        static_assert(sizeof(BITMAP) == sizeof(BitmapInfo));
        return ::GetObjectW(reinterpret_cast<HGDIOBJ>(object), size, out);
    }
    bool deleteObject(HBitmap object) override {
        return ::DeleteObject(reinterpret_cast<HGDIOBJ>(object));
    }
    // Returns null when the module cannot be loaded; GetProcAddress gives null when the name is
    // missing.
    void* lookupProc(const char* module, const char* name) override {
        HMODULE m = ::LoadLibraryA(module);
        return m ? reinterpret_cast<void*>(::GetProcAddress(m, name)) : nullptr;
    }
};

// Builds the real record from the seam's record and runs it.
class WinShellApi final : public ShellApi {
public:
    std::int32_t shellExecuteExW(ShellExecuteInfo* info) override {
        static_assert(sizeof(SHELLEXECUTEINFOW) == kSHELLEXECUTEINFOW_SIZE);
        // The caller's record must claim the real record's size, as the system requires.
        if (!info || info->cbSize != kSHELLEXECUTEINFOW_SIZE) {
            ::SetLastError(ERROR_INVALID_PARAMETER);
            return 0;
        }
        // Zeroed first, so every field not copied below (icon, class, process handle and the rest)
        // is empty. Nothing from the real record is copied back to `info`.
        SHELLEXECUTEINFOW s{};
        s.cbSize = sizeof s;
        s.fMask = info->fMask;
        s.hwnd = reinterpret_cast<HWND>(info->hwnd);
        s.lpVerb = w(info->lpVerb);
        s.lpFile = w(info->lpFile);
        s.lpParameters = w(info->lpParameters);
        s.lpDirectory = w(info->lpDirectory);
        s.nShow = info->nShow;
        return ::ShellExecuteExW(&s) ? 1 : 0;
    }
};

// Window calls pass through, with the handles cast between HWnd and HWND.
class WinTopWindowsApi final : public TopWindowsApi {
public:
    HWnd findWindowW(const char16_t* cls, const char16_t* title) override {
        return reinterpret_cast<HWnd>(::FindWindowW(w(cls), w(title)));
    }
    std::int32_t showWindow(HWnd h, std::int32_t cmd) override {
        return ::ShowWindow(reinterpret_cast<HWND>(h), cmd);
    }
    std::int32_t isWindowVisible(HWnd h) override {
        return ::IsWindowVisible(reinterpret_cast<HWND>(h));
    }
    std::int32_t isIconic(HWnd h) override { return ::IsIconic(reinterpret_cast<HWND>(h)); }
    std::int32_t setForegroundWindow(HWnd h) override {
        return ::SetForegroundWindow(reinterpret_cast<HWND>(h));
    }
    HWnd setActiveWindow(HWnd h) override {
        return reinterpret_cast<HWnd>(::SetActiveWindow(reinterpret_cast<HWND>(h)));
    }
    HWnd setFocus(HWnd h) override {
        return reinterpret_cast<HWnd>(::SetFocus(reinterpret_cast<HWND>(h)));
    }
    // The captureless lambda converts to the plain callback pointer EnumWindows needs. proc and
    // context ride in the local Call through LPARAM, which works because EnumWindows makes every
    // call before it returns.
    std::int32_t enumWindows(EnumWindowsProc proc, std::intptr_t context) override {
        struct Call {
            EnumWindowsProc proc;
            std::intptr_t context;
        } call{proc, context};
        return ::EnumWindows(
            [](HWND h, LPARAM p) -> BOOL {
                const auto* c = reinterpret_cast<const Call*>(p);
                return c->proc(reinterpret_cast<HWnd>(h), c->context);
            },
            reinterpret_cast<LPARAM>(&call));
    }
    // The system writes at most size - 1 characters plus a NUL and returns the length without the
    // NUL.
    std::int32_t getWindowTextA(HWnd h, char* buffer, std::int32_t size) override {
        return ::GetWindowTextA(reinterpret_cast<HWND>(h), buffer, size);
    }
};

// Version resource calls pass through, along with the executable path and a file-exists check.
class WinVersionInfoApi final : public VersionInfoApi {
public:
    // `handle` is optional; the size returned is what getFileVersionInfoW needs for `block`.
    std::uint32_t getFileVersionInfoSizeW(const char16_t* path, std::uint32_t* handle) override {
        DWORD h = 0;
        const DWORD n = ::GetFileVersionInfoSizeW(w(path), &h);
        if (handle) *handle = h;
        return n;
    }
    bool getFileVersionInfoW(const char16_t* path, std::uint32_t handle, std::uint32_t size,
                             void* block) override {
        return ::GetFileVersionInfoW(w(path), handle, size, block);
    }
    bool verQueryValueW(const void* block, const char16_t* sub, void** buffer,
                        std::uint32_t* length) override {
        // The root block (a single backslash) hands back the system's own record, read by
        // callers as FixedFileInfo.
        static_assert(sizeof(VS_FIXEDFILEINFO) == sizeof(FixedFileInfo));
        // `*buffer` points into `block`, so `block` must outlive any use of it. `length` is always
        // written and must not be null.
        UINT n = 0;
        const BOOL ok = ::VerQueryValueW(block, w(sub), buffer, &n);
        *length = n;
        return ok;
    }
    // 32768 units covers the longest extended-length path. `n` excludes the NUL and is 0 on
    // failure, which gives an empty string.
    std::u16string currentExecutablePath() override {
        wchar_t buf[32768];
        const DWORD n = ::GetModuleFileNameW(nullptr, buf, 32768);
        return std::u16string(reinterpret_cast<const char16_t*>(buf), n);
    }
    // A directory counts as absent, as does any path whose attributes cannot be read.
    bool fileExists(const char16_t* path) override {
        const DWORD a = ::GetFileAttributesW(w(path));
        return a != INVALID_FILE_ATTRIBUTES && !(a & FILE_ATTRIBUTE_DIRECTORY);
    }
};

// exit goes through std::exit, which runs atexit handlers and destroys static objects; exitProcess
// calls ExitProcess directly.
class WinProcessExitApi final : public ProcessExitApi {
public:
    void exit(int code) override { std::exit(code); }
    void exitProcess(unsigned code) override { ::ExitProcess(code); }
};

// Returns units written including the NUL, or 0 on failure; kLOCALE_NAME_MAX_LENGTH units always
// suffice.
class WinUserLocaleApi final : public UserLocaleApi {
public:
    int getUserDefaultLocaleName(char16_t* buffer, int size) override {
        return ::GetUserDefaultLocaleName(w(buffer), size);
    }
};

}  // namespace

// Each factory builds its backend once, on first call, under the language's thread-safe static
// initialisation. The object is never deleted, so references stay valid during static destruction.
ComApi& systemComApi() {
    static auto* a = new WinComApi();
    return *a;
}
SetupApi& systemSetupApi() {
    static auto* a = new WinSetupApi();
    return *a;
}
IconsGdiApi& systemIconsGdiApi() {
    static auto* a = new WinIconsGdiApi();
    return *a;
}
ShellApi& systemShellApi() {
    static auto* a = new WinShellApi();
    return *a;
}
TopWindowsApi& systemTopWindowsApi() {
    static auto* a = new WinTopWindowsApi();
    return *a;
}
VersionInfoApi& systemVersionInfoApi() {
    static auto* a = new WinVersionInfoApi();
    return *a;
}
UserLocaleApi& systemUserLocaleApi() {
    static auto* a = new WinUserLocaleApi();
    return *a;
}
ProcessExitApi& systemProcessExitApi() {
    static auto* a = new WinProcessExitApi();
    return *a;
}

}  // namespace tavrel::platform
