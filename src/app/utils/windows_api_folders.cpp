// WindowsAPI: the user's, the system's and the special folders.

#include <vector>

#include "platform/seam/folders.h"
#include "utils/qt_text.h"
#include "utils/windows_api.h"
#include "utils/windows_api_internal.h"

namespace tavrel {

using windows_api_detail::textUpToNul;

namespace {

// The value of a variable of the environment; nullopt when it is not set.
std::optional<QString> environmentVariable(const QString& name) {
    auto& api = platform::foldersApi();
    // The buffer starts at 256 units and is grown at most twice. For example, a 300-unit value
    // first returns 301, the buffer becomes 301, and the next call returns 300. If the value never
    // fits within three calls, nullopt is returned.
    std::vector<char16_t> buffer(256, 0);
    for (int attempt = 0; attempt < 3; ++attempt) {
        const std::uint32_t n =
            api.getEnvironmentVariableW(u16(name), buffer.data(), std::uint32_t(buffer.size()));
        // A return of 0 is treated as "not set".
        if (n == 0) return std::nullopt;
        if (n < buffer.size()) return textUpToNul(buffer.data(), n);
        buffer.assign(n, 0);  // n counts the NUL when the buffer was too small
    }
    return std::nullopt;
}

}  // namespace

QString WindowsAPI::getCurrentUserPath() {
    // If USERPROFILE is not set, the user path is "".
    return environmentVariable(QStringLiteral("USERPROFILE")).value_or(QString());
}

QString WindowsAPI::getSystemDiskPath() {
    // If SystemDrive is not set, "C:\\" is the default.
    return environmentVariable(QStringLiteral("SystemDrive")).value_or(QStringLiteral("C:\\"));
}

QString WindowsAPI::getDocumentsPath() {
    // With an unset user path this gives "\\Documents".
    return getCurrentUserPath() + QStringLiteral("\\Documents");
}

std::optional<QString> WindowsAPI::_specialFolder(int csidl, std::int32_t* code) {
    std::vector<char16_t> buffer(platform::kMAX_PATH, 0);
    const std::int32_t hr = platform::foldersApi().shGetFolderPathW(
        0, csidl, 0, platform::kSHGFP_TYPE_CURRENT, buffer.data());
    // The code is stored before the test, so the caller sees the HRESULT of failures too.
    if (code) *code = hr;
    if (hr < 0) return std::nullopt;
    // The whole MAX_PATH buffer is searched, and the path ends at its first NUL.
    return textUpToNul(buffer.data(), buffer.size());
}

namespace {
QString folderOrErrorText(int csidl) {
    std::int32_t code = 0;
    if (auto folder = WindowsAPI::_specialFolder(csidl, &code)) return *folder;
    // The code is printed as unsigned hex; for example, hr = -1 gives "error code 0xffffffff".
    return QStringLiteral("error code 0x") + QString::number(static_cast<std::uint32_t>(code), 16);
}
}  // namespace

QString WindowsAPI::getProgramDataPath() {
    return folderOrErrorText(platform::kCSIDL_COMMON_APPDATA);
}
QString WindowsAPI::getAppDataRoamingPath() { return folderOrErrorText(platform::kCSIDL_APPDATA); }
QString WindowsAPI::getAppDataLocalPath() {
    return folderOrErrorText(platform::kCSIDL_LOCAL_APPDATA);
}
QString WindowsAPI::getAppDataLocalLowPath() {
    // Appending "Low" turns "...\\Local" into "...\\LocalLow". A failed lookup gets "Low" appended
    // to its error text instead.
    return getAppDataLocalPath() + QStringLiteral("Low");
}

}  // namespace tavrel
