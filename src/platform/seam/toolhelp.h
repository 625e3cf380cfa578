#pragma once

// Process snapshots, shaped like the Toolhelp32 calls of kernel32: a snapshot of the
// running processes, walked with first/next, each entry with its process id and the base
// name of its executable; and a process's full executable path, through OpenProcess and
// QueryFullProcessImageNameW.

#include <cstdint>

#include "platform/seam/win32_types.h"

namespace tavrel::platform {

using SnapshotHandle = std::intptr_t;
// A process handle of openProcess; closed with closeHandle, as snapshots are.
using ProcessHandle = std::intptr_t;

// OpenProcess access right enough for queryFullProcessImageNameW.
inline constexpr std::uint32_t kPROCESS_QUERY_LIMITED_INFORMATION = 0x1000;

// CreateToolhelp32Snapshot flags.
inline constexpr std::uint32_t kTH32CS_SNAPPROCESS = 0x00000002;

// PROCESSENTRY32W: the fields the system reads. `dwSize` must be set to the record's size
// before the first call, as Windows demands.
struct ProcessEntry32W {
    std::uint32_t dwSize = 0;
    std::uint32_t th32ProcessID = 0;
    std::uint32_t cntThreads = 0;
    std::uint32_t th32ParentProcessID = 0;
    std::int32_t pcPriClassBase = 0;
    char16_t szExeFile[kMAX_PATH] = {};
};

class ToolhelpApi {
public:
    virtual ~ToolhelpApi() = default;

    // kINVALID_HANDLE_VALUE on failure (see getLastError).
    virtual SnapshotHandle createToolhelp32Snapshot(std::uint32_t flags,
                                                    std::uint32_t processId) = 0;
    // Non-zero when `entry` was filled; zero at the end (kERROR_NO_MORE_FILES) or on a bad
    // handle or size (kERROR_INVALID_HANDLE, kERROR_INVALID_PARAMETER).
    virtual std::int32_t process32FirstW(SnapshotHandle snapshot, ProcessEntry32W* entry) = 0;
    virtual std::int32_t process32NextW(SnapshotHandle snapshot, ProcessEntry32W* entry) = 0;
    // Closes a snapshot or a process handle.
    virtual std::int32_t closeHandle(SnapshotHandle snapshot) = 0;
    virtual std::uint32_t getLastError() = 0;

    // OpenProcess: a handle, or 0 (kERROR_INVALID_PARAMETER for an id no process has,
    // kERROR_ACCESS_DENIED for one the caller may not query).
    virtual ProcessHandle openProcess(std::uint32_t desiredAccess, std::int32_t inheritHandle,
                                      std::uint32_t processId) = 0;
    // QueryFullProcessImageNameW with `flags` 0: the executable's Windows path ("X:\...").
    // `*size` holds the buffer's units on entry and the path's units without the NUL on
    // success; a buffer that is too small gives zero and kERROR_INSUFFICIENT_BUFFER.
    virtual std::int32_t queryFullProcessImageNameW(ProcessHandle process, std::uint32_t flags,
                                                    char16_t* exeName, std::uint32_t* size) = 0;
};

ToolhelpApi& toolhelpApi();
void setToolhelpApiForTest(ToolhelpApi* api);
ToolhelpApi& systemToolhelpApi();

}  // namespace tavrel::platform
