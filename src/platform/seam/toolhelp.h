#pragma once

// Process snapshots, shaped like the Toolhelp32 calls of kernel32: a snapshot of the
// running processes, walked with first/next, each entry with its process id and the base
// name of its executable.

#include <cstdint>

#include "platform/seam/win32_types.h"

namespace tavrel::platform {

using SnapshotHandle = std::intptr_t;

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
    virtual std::int32_t closeHandle(SnapshotHandle snapshot) = 0;
    virtual std::uint32_t getLastError() = 0;
};

ToolhelpApi& toolhelpApi();
void setToolhelpApiForTest(ToolhelpApi* api);
ToolhelpApi& systemToolhelpApi();

}  // namespace tavrel::platform
