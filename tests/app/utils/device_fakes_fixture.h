/*
 * Fake implementations of the platform seams for COM/WMI, SetupAPI, icons and GDI, the shell,
 * top-level windows, file version info and process exit. Each fake answers from public fields that
 * a test fills in beforehand, such as WMI query results, monitor EDID bytes or bitmaps. Each also
 * records what it was asked and how many handles or interfaces are still open, so a test can check
 * afterwards that everything it opened was closed. Handles are fixed or counted integers that the
 * fakes check when they come back in. DeviceFakes points all seven seams at its fakes on
 * construction and clears them on destruction.
 */
#pragma once

// Fakes of the device, shell, window, version and exit services with counters, and a
// guard that installs them for one test.

#include <algorithm>
#include <cstring>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/seam/com_wmi.h"
#include "platform/seam/icons_gdi.h"
#include "platform/seam/process_exit.h"
#include "platform/seam/setupapi.h"
#include "platform/seam/shell.h"
#include "platform/seam/top_windows.h"
#include "platform/seam/version_info.h"

namespace tavrel::test {

using namespace tavrel::platform;

// ---- COM / WMI ----

struct FakeWmiObject {
    // Property name to value. A property that is not listed makes get fail as not found.
    std::map<std::u16string, std::optional<std::u16string>> props;  // nullopt: a null property
    // Makes get fail for every property of this object.
    bool failGet = false;
};

// Totals shared by every fake interface of one FakeComApi. live goes up when an interface is made
// and down on its first release, and overReleased counts releases after that.
struct ComCounters {
    int live = 0;  // interfaces handed out and not yet released
    int released = 0;
    int overReleased = 0;
    int objectsRead = 0;  // objects handed out by Next
    int variantsCleared = 0;
};

class FakeComApi : public ComApi {
public:
    // Apartment state of the (single) test thread.
    int inits = 0;
    // The mode of the first successful initialisation; later calls must match it.
    std::optional<std::uint32_t> mode;
    int uninitCalls = 0;
    // createResult, connectResult and queryResult make their call fail when negative.
    // blanketResult is returned from coSetProxyBlanket as it is.
    HResult createResult = kS_OK;
    HResult connectResult = kS_OK;
    HResult blanketResult = kS_OK;
    HResult queryResult = kS_OK;
    // Keyed by the exact query text passed to execQuery.
    std::map<std::u16string, std::vector<FakeWmiObject>> classes;  // by query text
    // Every query text in call order, including queries that then fail.
    std::vector<std::u16string> queries;
    ComCounters counters;

    // The first call records the mode and returns S_OK with inits at 1. A call with the same mode
    // returns S_FALSE and adds one, while a different mode returns RPC_E_CHANGED_MODE and counts
    // nothing. For example, modes 2, 2, 0 leave inits at 2.
    HResult coInitializeEx(void*, std::uint32_t coInit) override {
        if (inits == 0) {
            inits = 1;
            mode = coInit;
            return kS_OK;
        }
        if (mode != coInit) return kRPC_E_CHANGED_MODE;
        ++inits;
        return kS_FALSE;
    }
    void coUninitialize() override {
        ++uninitCalls;
        // Every interface must be gone before COM goes.
        uninitWithLive += counters.live;
        // Does not go below zero, so extra uninitialisations show only in uninitCalls.
        if (inits > 0) --inits;
    }
    // The sum of live interfaces at each coUninitialize. It stays 0 when every interface was
    // released first.
    int uninitWithLive = 0;

    // out is cleared before any check, so every failure returns with a null locator.
    HResult coCreateInstance(const Guid& clsid, void*, std::uint32_t ctx, const Guid& iid,
                             WbemLocator** out) override {
        *out = nullptr;
        if (createResult < 0) return createResult;
        // Only the WBEM locator class and interface, created in process, are served. Anything else
        // reads as an unregistered class.
        if (!(clsid == kCLSID_WbemLocator) || !(iid == kIID_IWbemLocator) ||
            ctx != kCLSCTX_INPROC_SERVER)
            return kREGDB_E_CLASSNOTREG;
        // The fake keeps ownership in _owned. release only marks the object and does not free it.
        auto* l = new Locator(*this);
        _owned.emplace_back(l);
        *out = l;
        return kS_OK;
    }
    HResult coSetProxyBlanket(WbemServices*, std::uint32_t authn, std::uint32_t authz,
                              const char16_t*, std::uint32_t level, std::uint32_t imp, void*,
                              std::uint32_t caps) override {
        // Stored in argument order (authn, authz, level, imp, caps) so a test can compare all five
        // values at once. It stays empty until the first call.
        blanket = {authn, authz, level, imp, caps};
        return blanketResult;
    }
    std::vector<std::uint32_t> blanket;
    HResult variantClear(Variant* v) override {
        // Counted so a test can check that every Variant get filled is cleared.
        ++counters.variantsCleared;
        v->vt = kVT_EMPTY;
        v->bstrVal.clear();
        return kS_OK;
    }
    std::string errorDescription(HResult code) override {
        return "0x" + std::to_string(static_cast<std::uint32_t>(code));
    }

private:
    template <class Base>
    struct Counted : Base {
        explicit Counted(FakeComApi& owner) : api(owner) { ++api.counters.live; }
        std::uint32_t release() override {
            if (released) {
                ++api.counters.overReleased;
                return 0;
            }
            released = true;
            --api.counters.live;
            ++api.counters.released;
            return 0;  // kept alive for the over-release check; freed with the fake
        }
        FakeComApi& api;
        bool released = false;
    };
    struct Object : Counted<WbemClassObject> {
        Object(FakeComApi& owner, FakeWmiObject object) : Counted(owner), o(std::move(object)) {}
        // failGet wins over the property list. A listed property with a value comes back as a
        // BSTR, and one listed as nullopt comes back as a null Variant.
        HResult get(const char16_t* name, std::int32_t, Variant* v) override {
            if (o.failGet) return kWBEM_E_NOT_FOUND;
            const auto it = o.props.find(name);
            if (it == o.props.end()) return kWBEM_E_NOT_FOUND;
            if (it->second) {
                v->vt = kVT_BSTR;
                v->bstrVal = *it->second;
            } else {
                v->vt = kVT_NULL;
            }
            return kS_OK;
        }
        FakeWmiObject o;
    };
    struct Enumerator : Counted<WbemEnumerator> {
        Enumerator(FakeComApi& owner, std::vector<FakeWmiObject> objects)
            : Counted(owner), objs(std::move(objects)) {}
        HResult next(std::int32_t timeout, std::uint32_t count, WbemClassObject** out,
                     std::uint32_t* returned) override {
            // Only a blocking wait for one object at a time is accepted; any other timeout or
            // count fails with E_FAIL.
            if (timeout != kWBEM_INFINITE || count != 1) return kE_FAIL;
            // Past the last object the enumerator reports S_FALSE with zero returned, which ends
            // the caller's loop.
            if (pos >= objs.size()) {
                *returned = 0;
                return kS_FALSE;
            }
            ++api.counters.objectsRead;
            // Each object read is a new interface with its own copy of the data, so each one needs
            // its own release.
            auto* o = new Object(api, objs[pos++]);
            api._owned.emplace_back(o);
            *out = o;
            *returned = 1;
            return kS_OK;
        }
        std::vector<FakeWmiObject> objs;
        std::size_t pos = 0;
    };
    struct Services : Counted<WbemServices> {
        using Counted::Counted;
        HResult execQuery(const char16_t* lang, const char16_t* q, std::int32_t flags, void*,
                          WbemEnumerator** out) override {
            // Recorded before any check, so failing queries are listed too.
            api.queries.push_back(q);
            *out = nullptr;
            if (api.queryResult < 0) return api.queryResult;
            // Only WQL with flags of exactly 48 is accepted.
            if (std::u16string(lang) != u"WQL" || flags != 48) return kWBEM_E_INVALID_QUERY;
            // operator[] adds an empty list for an unknown query text, so such a query succeeds
            // with no objects.
            auto* e = new Enumerator(api, api.classes[q]);
            api._owned.emplace_back(e);
            *out = e;
            return kS_OK;
        }
    };
    struct Locator : Counted<WbemLocator> {
        using Counted::Counted;
        HResult connectServer(const char16_t* ns, const char16_t*, const char16_t*, const char16_t*,
                              std::int32_t, const char16_t*, void*, WbemServices** out) override {
            *out = nullptr;
            if (api.connectResult < 0) return api.connectResult;
            // Only the ROOT\CIMV2 namespace connects; any other gives an invalid-namespace error.
            if (std::u16string(ns) != u"ROOT\\CIMV2") return kWBEM_E_INVALID_NAMESPACE;
            auto* s = new Services(api);
            api._owned.emplace_back(s);
            *out = s;
            return kS_OK;
        }
    };

    // Objects of several interface types; deleted through their concrete types.
    struct Holder {
        template <class T>
        explicit Holder(T* p) : ptr(p), del([](void* q) { delete static_cast<T*>(q); }) {}
        // A move leaves the source null, so when the vector grows only the new Holder deletes the
        // object. The declared move constructor also leaves Holder without a copy constructor.
        Holder(Holder&& o) noexcept : ptr(o.ptr), del(o.del) { o.ptr = nullptr; }
        ~Holder() {
            if (ptr) del(ptr);
        }
        void* ptr;
        void (*del)(void*);
    };
    // Every interface the fake handed out. They live until the FakeComApi is destroyed, whatever
    // release did.
    std::vector<Holder> _owned;
};

// ---- SetupAPI ----

struct FakeMonitor {
    std::optional<std::vector<std::uint8_t>> edid;  // nullopt: no "EDID" value
    // Makes opening this monitor's registry key fail.
    bool keyFails = false;
    // The registry type reported by the EDID query.
    std::uint32_t type = kREG_BINARY;
};

class FakeSetupApi : public SetupApi {
public:
    std::vector<FakeMonitor> monitors;
    bool setFails = false;
    // openSets and openKeys go up on open and down on destroy or close, so both are 0 when every
    // handle was given back.
    int openSets = 0, openKeys = 0, destroyed = 0, closedKeys = 0;

    DevInfoSet setupDiGetClassDevsW(const Guid* g, const char16_t*, std::uintptr_t,
                                    std::uint32_t flags) override {
        // Only the monitor class with the present flag yields the fixed set handle 0x77. Anything
        // else sets error 13 and returns an invalid handle.
        if (setFails || !g || !(*g == kGUID_DEVCLASS_MONITOR) || flags != kDIGCF_PRESENT) {
            lastError = 13;
            return kINVALID_HANDLE_VALUE;
        }
        ++openSets;
        return 0x77;
    }
    bool setupDiEnumDeviceInfo(DevInfoSet set, std::uint32_t i, SpDevInfoData* d) override {
        // Index i maps to monitors[i] through devInst. Enumeration stops past the end, on a wrong
        // set handle or on a wrong cbSize.
        if (set != 0x77 || d->cbSize != 32 || i >= monitors.size()) return false;
        d->devInst = i;
        return true;
    }
    DevRegKey setupDiOpenDevRegKey(DevInfoSet, SpDevInfoData* d, std::uint32_t scope,
                                   std::uint32_t profile, std::uint32_t keyType,
                                   std::uint32_t sam) override {
        // Fails for a monitor with keyFails, or when any argument differs from the values checked
        // here.
        if (monitors[d->devInst].keyFails || scope != 1 || profile != 0 || keyType != 1 ||
            sam != kKEY_READ)
            return kINVALID_HANDLE_VALUE;
        ++openKeys;
        // The key handle is 0x1000 plus the monitor index, which regQueryValueExW subtracts to
        // find the monitor again.
        return 0x1000 + d->devInst;
    }
    bool setupDiDestroyDeviceInfoList(DevInfoSet) override {
        ++destroyed;
        --openSets;
        return true;
    }
    std::int32_t regQueryValueExW(DevRegKey key, const char16_t* name, std::uint32_t*,
                                  std::uint32_t* type, std::uint8_t* data,
                                  std::uint32_t* size) override {
        const FakeMonitor& m = monitors[static_cast<std::size_t>(key - 0x1000)];
        // Only the "EDID" value exists, and only when the monitor has bytes.
        if (std::u16string(name) != u"EDID" || !m.edid) {
            lastError = 2;
            return kERROR_FILE_NOT_FOUND;
        }
        if (type) *type = m.type;
        const auto len = static_cast<std::uint32_t>(m.edid->size());
        // A two-step read. With no buffer, only the size is reported. A buffer that is too small
        // gets ERROR_MORE_DATA, and otherwise the bytes are copied. For example, with a 128-byte
        // EDID the first call sets size to 128, a 100-byte buffer fails and a 128-byte one is
        // filled.
        if (!data) {
            *size = len;
            return kERROR_SUCCESS;
        }
        if (*size < len) return kERROR_MORE_DATA;
        std::memcpy(data, m.edid->data(), len);
        *size = len;
        return kERROR_SUCCESS;
    }
    std::int32_t regCloseKey(DevRegKey) override {
        ++closedKeys;
        --openKeys;
        return kERROR_SUCCESS;
    }
    std::uint32_t getLastError() override { return lastError; }
    // Set only by the failures above and not cleared, so it holds the last failure's code.
    std::uint32_t lastError = 0;
};

// ---- icons and GDI ----

struct FakeBitmap {
    BitmapInfo info;
    std::vector<std::uint8_t> bits;
};

class FakeIconsGdiApi : public IconsGdiApi {
public:
    // What the extraction call reports, and the icon it leaves in the cell.
    std::uint32_t extractCount = 1;
    bool fillCell = true;
    bool associatedIcon = true;
    std::optional<FakeBitmap> color;  // nullopt: a monochrome icon without a colour bitmap
    FakeBitmap mask;
    // The live counts go up when the fake makes an icon or bitmap and down when one is destroyed
    // or deleted. deletedNull counts deletions of the null bitmap.
    int liveIcons = 0, destroyedIcons = 0, liveBitmaps = 0, deletedBitmaps = 0, deletedNull = 0;
    // The width and height of each extraction request, in order.
    std::vector<std::pair<std::int32_t, std::int32_t>> extractSizes;

    std::uint32_t privateExtractIconsW(const char16_t*, std::int32_t, std::int32_t cx,
                                       std::int32_t cy, HIcon* icons, std::uint32_t*, std::uint32_t,
                                       std::uint32_t) override {
        // Recorded even when nothing is extracted. The returned count does not depend on fillCell,
        // so a test can report an icon without leaving one in the cell.
        extractSizes.emplace_back(cx, cy);
        if (extractCount != 0 && fillCell) icons[0] = newIcon();
        return extractCount;
    }
    HIcon extractAssociatedIconW(std::uintptr_t, char16_t*, std::uint16_t*) override {
        // 0 stands for no icon.
        return associatedIcon ? newIcon() : 0;
    }
    bool destroyIcon(HIcon icon) override {
        if (icon == 0) return false;
        ++destroyedIcons;
        --liveIcons;
        return true;
    }
    bool getIconInfo(HIcon icon, IconInfo* info) override {
        if (icon == 0) return false;
        info->fIcon = true;
        // Each call hands out the colour bitmap at 0x500, only when color is set, and the mask at
        // 0x501 always, storing copies in bitmaps. The caller must delete each one to bring
        // liveBitmaps back down.
        if (color) {
            info->hbmColor = 0x500;
            bitmaps[0x500] = *color;
            ++liveBitmaps;
        }
        info->hbmMask = 0x501;
        bitmaps[0x501] = mask;
        ++liveBitmaps;
        return true;
    }
    std::int32_t getObjectW(HBitmap b, std::int32_t size, void* out) override {
        const auto it = bitmaps.find(b);
        // Only a request of exactly 32 bytes for a known bitmap is answered, and it then returns
        // 32.
        if (it == bitmaps.end() || size != 32) return 0;
        std::memcpy(out, &it->second.info, sizeof(BitmapInfo));
        return 32;
    }
    bool deleteObject(HBitmap b) override {
        // Null deletions are counted apart from real ones, and they fail.
        if (b == 0) {
            ++deletedNull;
            return false;
        }
        if (bitmaps.erase(b)) {
            ++deletedBitmaps;
            --liveBitmaps;
            return true;
        }
        return false;
    }
    void* lookupProc(const char* module, const char* name) override {
        if (std::string(module) != "gdi32.dll" || std::string(name) != "GetBitmapBits")
            return nullptr;
        // bitsEntry is a plain function with no captures, so it finds the fake through current().
        // It reads from whichever fake handed out the address last.
        current() = this;
        return reinterpret_cast<void*>(&bitsEntry);
    }
    std::map<HBitmap, FakeBitmap> bitmaps;

private:
    HIcon newIcon() {
        ++liveIcons;
        // Live plus destroyed equals the number of icons made so far, as long as only the fake's
        // own icons are destroyed, so each handle is new. The first is 0x901, and after destroying
        // it the next is 0x902.
        return 0x900 + static_cast<HIcon>(liveIcons + destroyedIcons);
    }
    static FakeIconsGdiApi*& current() {
        static FakeIconsGdiApi* c = nullptr;
        return c;
    }
    static std::int32_t bitsEntry(HBitmap b, std::int32_t count, void* out) {
        auto* self = current();
        const auto it = self->bitmaps.find(b);
        if (it == self->bitmaps.end()) return 0;
        // Copies at most count bytes and no more than the bitmap has, and returns how many were
        // copied.
        const std::size_t n =
            std::min<std::size_t>(static_cast<std::size_t>(count), it->second.bits.size());
        std::memcpy(out, it->second.bits.data(), n);
        return static_cast<std::int32_t>(n);
    }
};

// ---- shell, windows, versions, exit ----

struct ShellCall {
    std::uint32_t cbSize, fMask;
    std::u16string verb, file;
    // Set only for non-null pointers, so a test can tell null from empty for the parameters and
    // the directory. Verb and file read a null pointer as empty.
    std::optional<std::u16string> params, dir;
    std::int32_t nShow;
};

class RecordingShellApi : public ShellApi {
public:
    std::vector<ShellCall> calls;
    // Returned by every call.
    std::int32_t result = 1;
    std::int32_t shellExecuteExW(ShellExecuteInfo* i) override {
        ShellCall c{i->cbSize,
                    i->fMask,
                    i->lpVerb ? i->lpVerb : u"",
                    i->lpFile ? i->lpFile : u"",
                    std::nullopt,
                    std::nullopt,
                    i->nShow};
        if (i->lpParameters) c.params = i->lpParameters;
        if (i->lpDirectory) c.dir = i->lpDirectory;
        calls.push_back(c);
        return result;
    }
};

class FakeTopWindowsApi : public TopWindowsApi {
public:
    std::u16string title = u"3D Vantoria";
    bool visible = true, minimized = false;
    // One entry per call, in order, so a test can check the sequence of find, show, foreground,
    // active and focus.
    std::vector<std::string> calls;
    HWnd findWindowW(const char16_t* cls, const char16_t* t) override {
        // Records whether a class was passed. Only the title decides the match, giving handle 0x42
        // or 0.
        calls.push_back(cls ? "find-with-class" : "find");
        return std::u16string(t) == title ? 0x42 : 0;
    }
    std::int32_t showWindow(HWnd h, std::int32_t cmd) override {
        // Each call is logged as "show" plus the command number, with " null" added for a null
        // handle. A null handle changes nothing and returns 0.
        calls.push_back("show " + std::to_string(cmd) + (h ? "" : " null"));
        if (h == 0) return 0;
        // The return value is whether the window was visible before: hiding a visible window
        // returns 1, and a second hide returns 0.
        const bool was = visible;
        if (cmd == kSW_HIDE) visible = false;
        if (cmd == kSW_MINIMIZE) minimized = true;
        // Restore clears minimized and also shows the window.
        if (cmd == kSW_RESTORE) minimized = false, visible = true;
        if (cmd == kSW_SHOWWINDOW) visible = true;
        return was ? 1 : 0;
    }
    // Both report 0 for a null handle, whatever the state.
    std::int32_t isWindowVisible(HWnd h) override { return h && visible ? 1 : 0; }
    std::int32_t isIconic(HWnd h) override { return h && minimized ? 1 : 0; }
    std::int32_t setForegroundWindow(HWnd) override {
        calls.push_back("foreground");
        return 1;
    }
    HWnd setActiveWindow(HWnd h) override {
        calls.push_back("active");
        return h;
    }
    HWnd setFocus(HWnd h) override {
        calls.push_back("focus");
        return h;
    }
};

class FakeVersionInfoApi : public VersionInfoApi {
public:
    // Path to file version (MS, LS); a listed path with nullopt exists without a resource.
    std::map<std::u16string, std::optional<std::pair<std::uint32_t, std::uint32_t>>> files;
    std::u16string self = u"C:\\app\\3DVantoria.exe";
    // Counts size lookups, including those for unknown paths.
    int sizeCalls = 0;

    std::uint32_t getFileVersionInfoSizeW(const char16_t* p, std::uint32_t*) override {
        ++sizeCalls;
        const auto it = files.find(p);
        // A listed path with a version reports 200 bytes; unknown paths and paths without a
        // resource report 0.
        return it != files.end() && it->second ? 200 : 0;
    }
    bool getFileVersionInfoW(const char16_t* p, std::uint32_t, std::uint32_t size,
                             void* block) override {
        const auto it = files.find(p);
        // Needs a listed version and a block of at least 200 bytes. The FixedFileInfo is written
        // 40 bytes into the block.
        if (it == files.end() || !it->second || size < 200) return false;
        FixedFileInfo f{};
        f.dwSignature = 0xFEEF04BD;
        f.dwFileVersionMS = it->second->first;
        f.dwFileVersionLS = it->second->second;
        f.dwProductVersionMS = 0x00630063;  // never read
        std::memcpy(static_cast<char*>(block) + 40, &f, sizeof f);
        return true;
    }
    bool verQueryValueW(const void* block, const char16_t* sub, void** buf,
                        std::uint32_t* len) override {
        // Only the root query "\" is answered, pointing at the same 40-byte offset where
        // getFileVersionInfoW put the record.
        if (std::u16string(sub) != u"\\") return false;
        *buf = const_cast<char*>(static_cast<const char*>(block) + 40);
        *len = sizeof(FixedFileInfo);
        return true;
    }
    std::u16string currentExecutablePath() override { return self; }
    // True for every listed path, also one without a version resource.
    bool fileExists(const char16_t* p) override { return files.count(p) != 0; }
};

class FakeProcessExitApi : public ProcessExitApi {
public:
    std::vector<int> exits;
    std::vector<unsigned> hardExits;
    bool exitThrows = false;
    void exit(int code) override {
        exits.push_back(code);
        // The code is recorded before the throw, so a test sees the attempt even when exit is
        // refused.
        if (exitThrows) throw std::runtime_error("exit refused");
    }
    // Only records the code; nothing ends.
    void exitProcess(unsigned code) override { hardExits.push_back(code); }
};

// Installs every fake for the life of the fixture.
struct DeviceFakes {
    FakeComApi com;
    FakeSetupApi setup;
    FakeIconsGdiApi gdi;
    RecordingShellApi shell;
    FakeTopWindowsApi windows;
    FakeVersionInfoApi versions;
    FakeProcessExitApi exit;

    // The fakes are members, so they exist before the seams point at them.
    DeviceFakes() {
        setComApiForTest(&com);
        setSetupApiForTest(&setup);
        setIconsGdiApiForTest(&gdi);
        setShellApiForTest(&shell);
        setTopWindowsApiForTest(&windows);
        setVersionInfoApiForTest(&versions);
        setProcessExitApiForTest(&exit);
    }
    // Runs before the members are destroyed, so no seam is left pointing at a destroyed fake.
    ~DeviceFakes() {
        setComApiForTest(nullptr);
        setSetupApiForTest(nullptr);
        setIconsGdiApiForTest(nullptr);
        setShellApiForTest(nullptr);
        setTopWindowsApiForTest(nullptr);
        setVersionInfoApiForTest(nullptr);
        setProcessExitApiForTest(nullptr);
    }
};

}  // namespace tavrel::test
