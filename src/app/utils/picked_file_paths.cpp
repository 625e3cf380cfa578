#include "utils/picked_file_paths.h"

#include <QDir>

#include "platform/seam/files.h"
#include "platform/seam/folders.h"
#include "utils/app_paths.h"
#include "utils/windows_api.h"

namespace tavrel {

std::optional<QString> nativeVideosFolder() {
    const auto videos = WindowsAPI::_specialFolder(platform::kCSIDL_MYVIDEO);
    if (!videos) return std::nullopt;
    return nativePath(*videos);
}

std::optional<QString> windowsPathOfNative(const QString& nativeFile) {
#if defined(_WIN32)
    return QDir::toNativeSeparators(nativeFile);
#else
    // Every drive of the machine may hold the file (Wine's z: is the whole file system); the
    // drive whose folder lies deepest names it, as Windows names the file by the drive it
    // is on.
    const QString file = QDir::cleanPath(nativeFile);
    std::optional<QString> best;
    qsizetype bestDepth = -1;
    for (char letter = 'a'; letter <= 'z'; ++letter) {
        const QString drive = QString(QLatin1Char(letter)).toUpper() + QStringLiteral(":\\");
        const auto root = nativePath(drive);
        if (!root) continue;
        QString base = QDir::cleanPath(*root);
        if (!base.endsWith(QLatin1Char('/'))) base += QLatin1Char('/');
        if (!file.startsWith(base) || file.size() == base.size() || base.size() <= bestDepth)
            continue;
        QString rest = file.mid(base.size());
        rest.replace(QLatin1Char('/'), QLatin1Char('\\'));
        best = drive + rest;
        bestDepth = base.size();
    }
    return best;
#endif
}

PickedFile pickedFileAt(const QString& windowsPath) {
    PickedFile f;
    f.path = windowsPath;
    f.name = windowsPath.mid(windowsPath.lastIndexOf(QLatin1Char('\\')) + 1);
    auto& files = platform::filesApi();
    const platform::Handle h = files.createFileW(
        reinterpret_cast<const char16_t*>(windowsPath.utf16()), 0,
        platform::kFILE_SHARE_READ | platform::kFILE_SHARE_WRITE | platform::kFILE_SHARE_DELETE,
        platform::kOPEN_EXISTING, 0);
    if (h != platform::kINVALID_FILE_HANDLE) {
        std::int64_t size = 0;
        if (files.getFileSizeEx(h, &size)) f.size = size;
        files.closeHandle(h);
    }
    return f;
}

}  // namespace tavrel
