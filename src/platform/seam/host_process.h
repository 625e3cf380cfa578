#pragma once

// Process-level services the host programs use before and around their window, shaped like
// kernel32/user32/ole32/shell32: the single-instance mutex, the console, DPI awareness, COM,
// the command line and its UTF-16 to UTF-8 conversion, the program's own path, the
// temporary folder, the process id, the local time, debug output and loading libraries.

#include <array>
#include <cstddef>
#include <cstdint>

#include "platform/seam/win32_types.h"

namespace tavrel::platform {

using Handle = std::uintptr_t;
using ModuleHandle = std::uintptr_t;

inline constexpr std::uint32_t kATTACH_PARENT_PROCESS = 0xFFFFFFFFu;
inline constexpr std::uint32_t kCP_UTF8 = 65001;
inline constexpr std::uint32_t kWC_ERR_INVALID_CHARS = 0x80;
// DPI_AWARENESS_CONTEXT_PER_MONITOR_AWARE_V2, as the handle value Windows defines.
inline constexpr std::intptr_t kDPI_AWARENESS_CONTEXT_PER_MONITOR_AWARE_V2 = -4;
inline constexpr std::uint32_t kLOAD_LIBRARY_SEARCH_APPLICATION_DIR = 0x00000200;
inline constexpr std::uint32_t kLOAD_LIBRARY_SEARCH_USER_DIRS = 0x00000400;
inline constexpr std::uint32_t kLOAD_LIBRARY_SEARCH_SYSTEM32 = 0x00000800;

// SYSTEMTIME
struct SystemTime {
    std::uint16_t wYear, wMonth, wDayOfWeek, wDay, wHour, wMinute, wSecond, wMilliseconds;
};

enum class StdStream { output, error };

class HostProcessApi {
public:
    virtual ~HostProcessApi() = default;

    // Named mutex: a handle (0 on failure); lastError() tells whether it already existed.
    virtual Handle createMutexW(const char16_t* name, bool initialOwner) = 0;
    virtual std::uint32_t getLastError() = 0;
    virtual bool closeHandle(Handle handle) = 0;

    // Console.
    virtual bool attachConsole(std::uint32_t processId) = 0;
    virtual bool allocConsole() = 0;
    virtual bool isDebuggerPresent() = 0;
    // freopen of the stream on "CONOUT$" for writing.
    virtual bool reopenOnConsole(StdStream stream) = 0;
    // _dup2 of the standard-output descriptor onto `fd`.
    virtual void duplicateStdoutOnto(int fd) = 0;
    // Makes the C++ stream objects follow the reopened standard handles.
    virtual void syncStdStreams() = 0;

    virtual bool setProcessDpiAwarenessContext(std::intptr_t context) = 0;
    // HRESULTs.
    virtual std::int32_t coInitializeEx(std::uint32_t flags) = 0;
    virtual void coUninitialize() = 0;

    // The process command line; the split result is freed with localFree.
    virtual const char16_t* getCommandLineW() = 0;
    virtual char16_t** commandLineToArgvW(const char16_t* commandLine, int* count) = 0;
    virtual void localFree(void* memory) = 0;
    virtual int wideCharToMultiByte(std::uint32_t codePage, std::uint32_t flags,
                                    const char16_t* text, int length, char* out, int outSize) = 0;

    // GetModuleFileNameW(nullptr, ...): characters written, 0 on failure.
    virtual std::uint32_t getModuleFileNameW(char16_t* buffer, std::uint32_t size) = 0;
    // GetTempPathW: characters written without the terminator, or the size needed. The
    // folder of the machine's TMP or TEMP variable, with a final backslash.
    virtual std::uint32_t getTempPathW(std::uint32_t size, char16_t* buffer) = 0;
    virtual std::uint32_t getCurrentProcessId() = 0;
    // The local time; false when it cannot be had.
    virtual bool getLocalTime(SystemTime* out) = 0;

    virtual void outputDebugStringA(const char* text) = 0;

    // Library loading. A library name is a Windows file name ("x.dll"); the backend maps
    // only the file name to the platform's naming of shared libraries.
    virtual ModuleHandle loadLibraryExA(const char* fileName, std::uint32_t flags) = 0;
    // Loads exactly the library at this full path (never a search).
    virtual ModuleHandle loadLibraryFullPathW(const char16_t* fullPath) = 0;
    virtual void* getProcAddress(ModuleHandle module, const char* name) = 0;
};

HostProcessApi& hostProcessApi();
void setHostProcessApiForTest(HostProcessApi* api);
HostProcessApi& systemHostProcessApi();

// One entry of the running program's version strings (CompanyName, ProductName, ...).
struct HostVersionText {
    const char16_t* name;
    const char16_t* value;
};

// The running host's version data, handed over once at start. Windows reads the program's
// version resource instead, so this does nothing there; a Linux executable carries none,
// so the version lookups of the Linux backend answer with this data from here on.
void setHostVersionData(const HostVersionText* texts, std::size_t count,
                        std::array<std::uint16_t, 4> fileVersion);

}  // namespace tavrel::platform
