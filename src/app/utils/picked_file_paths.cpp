#include "utils/picked_file_paths.h"

#include <QDir>

#include "platform/seam/files.h"
#include "utils/app_paths.h"

namespace tavrel {

std::optional<QString> windowsPathOfNative(const QString& nativeFile) {
#if defined(_WIN32)
    return QDir::toNativeSeparators(nativeFile);
#else
    const QString file = QDir::cleanPath(nativeFile);
    for (char letter = 'c'; letter <= 'z'; ++letter) {
        const QString drive = QString(QLatin1Char(letter)).toUpper() + QStringLiteral(":\\");
        const auto root = nativePath(drive);
        if (!root) continue;
        const QString base = QDir::cleanPath(*root);
        if (!file.startsWith(base + QLatin1Char('/'))) continue;
        QString rest = file.mid(base.size() + 1);
        rest.replace(QLatin1Char('/'), QLatin1Char('\\'));
        return drive + rest;
    }
    return std::nullopt;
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
