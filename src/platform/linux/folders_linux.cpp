// Special folders and environment variables of the machine: the profile variables that
// Windows (and Wine) set, derived from the Linux user's name and changed per machine.

#include <cstring>
#include <filesystem>

#include "platform/linux/machine.h"
#include "platform/seam/folders.h"

namespace tavrel::platform {

namespace {

// Per-thread error code, set only by the failing paths of getEnvironmentVariableW in this file, so
// one thread's failure never overwrites another's.
thread_local std::int32_t tLastError = 0;

class LinuxFoldersApi final : public FoldersApi {
public:
    // Answers an HRESULT (0 on success) and writes the folder in Windows form, terminated, into
    // path, which must hold kMAX_PATH characters. Each folder comes from the current machine's
    // profile variables: APPDATA, LOCALAPPDATA and ProgramData directly, Documents and Videos as
    // subfolders of USERPROFILE.
    std::int32_t shGetFolderPathW(std::uintptr_t, std::int32_t csidl, std::uintptr_t, std::uint32_t,
                                  char16_t* path) override {
        if (!path) return hresultFromWin32(kERROR_INVALID_PARAMETER);
        const std::string root = linuxdev::currentMachineRoot();
        std::optional<std::u16string> folder;
        // Only the low byte selects the folder, so flag bits combined into csidl do not make a
        // known folder look unknown.
        switch (csidl & 0xFF) {
        case kCSIDL_APPDATA:
            folder = linuxdev::machineEnvironmentVariable(root, u"APPDATA");
            break;
        case kCSIDL_LOCAL_APPDATA:
            folder = linuxdev::machineEnvironmentVariable(root, u"LOCALAPPDATA");
            break;
        case kCSIDL_COMMON_APPDATA:
            folder = linuxdev::machineEnvironmentVariable(root, u"ProgramData");
            break;
        case kCSIDL_PERSONAL:
            if (auto profile = linuxdev::machineEnvironmentVariable(root, u"USERPROFILE"))
                folder = *profile + u"\\Documents";
            break;
        case kCSIDL_MYVIDEO:
            if (auto profile = linuxdev::machineEnvironmentVariable(root, u"USERPROFILE"))
                folder = *profile + u"\\Videos";
            break;
        // Any folder id outside the five handled here fails as an invalid parameter, not as a
        // missing folder.
        default:
            return hresultFromWin32(kERROR_INVALID_PARAMETER);
        }
        // A missing or empty variable counts as file not found. Trailing backslashes are then
        // trimmed only while more than three characters remain, so "C:\Users\me\\" becomes
        // "C:\Users\me" but a drive root "C:\" keeps its backslash.
        if (!folder || folder->empty()) return hresultFromWin32(kERROR_FILE_NOT_FOUND);
        while (folder->size() > 3 && folder->back() == u'\\') folder->pop_back();
        // The text and its terminator must fit in a kMAX_PATH buffer, so a length of kMAX_PATH or
        // more is refused.
        if (folder->size() >= kMAX_PATH) return hresultFromWin32(kERROR_INSUFFICIENT_BUFFER);
        // Without the create flag, a folder that is not there is a failure.
        const auto mapped = linuxdev::mapWindowsPath(root, *folder);
        // Existence is checked on the Linux path the Windows path maps to; a path with no native
        // mapping is also reported as not found.
        if (!mapped.native || !std::filesystem::is_directory(*mapped.native))
            return hresultFromWin32(kERROR_PATH_NOT_FOUND);
        // The Windows form, not the native path, goes back to the caller.
        std::memcpy(path, folder->data(), folder->size() * sizeof(char16_t));
        path[folder->size()] = 0;
        return 0;
    }

    // Reads the variable from the machine's environment, not the process's. Following the Windows
    // contract: for "abc" (n = 3), a size of 3 or a null buffer returns 4, the size needed with
    // terminator; a size of 4 copies the text and returns 3.
    std::uint32_t getEnvironmentVariableW(const char16_t* name, char16_t* buffer,
                                          std::uint32_t size) override {
        if (!name) {
            tLastError = kERROR_INVALID_PARAMETER;
            return 0;
        }
        const auto value =
            linuxdev::machineEnvironmentVariable(linuxdev::currentMachineRoot(), name);
        if (!value) {
            tLastError = kERROR_ENVVAR_NOT_FOUND;
            return 0;
        }
        const auto n = static_cast<std::uint32_t>(value->size());
        if (!buffer || size < n + 1) return n + 1;
        std::memcpy(buffer, value->data(), n * sizeof(char16_t));
        buffer[n] = 0;
        return n;
    }
};

}  // namespace

// One instance for the process, created on first use and never deleted, so the reference stays
// valid until the program ends.
FoldersApi& systemFoldersApi() {
    static auto* api = new LinuxFoldersApi;
    return *api;
}

}  // namespace tavrel::platform
