// Windows backend of the process snapshot service: thin pass-throughs to kernel32.

#include <windows.h>
// tlhelp32.h needs the types of windows.h first.
#include <tlhelp32.h>

#include <algorithm>
#include <iterator>

#include "platform/seam/toolhelp.h"

namespace tavrel::platform {

namespace {

// Turns the seam's snapshot handle back into a HANDLE.
HANDLE h(SnapshotHandle v) { return reinterpret_cast<HANDLE>(v); }

// The seam's record is filled from the system's own; the system checks its own dwSize.
std::int32_t copyEntry(BOOL ok, const PROCESSENTRY32W& in, ProcessEntry32W* out) {
    // On failure, out is left untouched, so the caller's previous record survives a failed next
    // call. Success returns 1, matching the system's true.
    if (!ok) return 0;
    out->th32ProcessID = in.th32ProcessID;
    out->cntThreads = in.cntThreads;
    out->th32ParentProcessID = in.th32ParentProcessID;
    out->pcPriClassBase = in.pcPriClassBase;
    // The system's name array has exactly kMAX_PATH units, so the copy fills out->szExeFile
    // without running past it.
    static_assert(std::size(decltype(in.szExeFile){}) == kMAX_PATH);
    std::copy(std::begin(in.szExeFile), std::end(in.szExeFile), out->szExeFile);
    // Forces a terminator in the last unit even if the system's name filled the array.
    out->szExeFile[kMAX_PATH - 1] = u'\0';
    return 1;
}

// Each method forwards to the toolhelp or process call of the same name. The process walk goes
// through a fresh system record that copyEntry then translates into the seam's record.
class WinToolhelpApi final : public ToolhelpApi {
public:
    SnapshotHandle createToolhelp32Snapshot(std::uint32_t flags, std::uint32_t processId) override {
        return reinterpret_cast<SnapshotHandle>(::CreateToolhelp32Snapshot(flags, processId));
    }
    std::int32_t process32FirstW(SnapshotHandle snapshot, ProcessEntry32W* entry) override {
        // The caller's record must declare a dwSize of at least the seam's record size. The system
        // record is a separate local whose own dwSize is set just below.
        if (!valid(entry)) return 0;
        PROCESSENTRY32W e{};
        e.dwSize = sizeof e;
        return copyEntry(::Process32FirstW(h(snapshot), &e), e, entry);
    }
    std::int32_t process32NextW(SnapshotHandle snapshot, ProcessEntry32W* entry) override {
        if (!valid(entry)) return 0;
        PROCESSENTRY32W e{};
        e.dwSize = sizeof e;
        return copyEntry(::Process32NextW(h(snapshot), &e), e, entry);
    }
    std::int32_t closeHandle(SnapshotHandle snapshot) override {
        return ::CloseHandle(h(snapshot)) ? 1 : 0;
    }
    std::uint32_t getLastError() override { return ::GetLastError(); }
    ProcessHandle openProcess(std::uint32_t access, std::int32_t inheritHandle,
                              std::uint32_t processId) override {
        return reinterpret_cast<ProcessHandle>(
            ::OpenProcess(access, inheritHandle ? TRUE : FALSE, processId));
    }
    std::int32_t queryFullProcessImageNameW(ProcessHandle process, std::uint32_t flags,
                                            char16_t* exeName, std::uint32_t* size) override {
        // A null size is refused the way the system refuses bad input: it sets the last error and
        // returns 0.
        if (!size) {
            ::SetLastError(ERROR_INVALID_PARAMETER);
            return 0;
        }
        static_assert(sizeof(wchar_t) == sizeof(char16_t));
        // Going in, *size is the buffer capacity in characters. On success it becomes the
        // characters written, not counting the terminator. On failure it is left unchanged.
        DWORD units = *size;
        if (!::QueryFullProcessImageNameW(h(process), flags, reinterpret_cast<LPWSTR>(exeName),
                                          &units))
            return 0;
        *size = units;
        return 1;
    }

private:
    // Sets ERROR_INVALID_PARAMETER so callers reading getLastError see why the walk call returned
    // 0.
    static bool valid(const ProcessEntry32W* entry) {
        if (entry && entry->dwSize >= sizeof(ProcessEntry32W)) return true;
        ::SetLastError(ERROR_INVALID_PARAMETER);
        return false;
    }
};

}  // namespace

ToolhelpApi& systemToolhelpApi() {
    static auto* api = new WinToolhelpApi();
    return *api;
}

}  // namespace tavrel::platform
