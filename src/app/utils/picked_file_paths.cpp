#include "utils/picked_file_paths.h"

#include <QDir>
#include <string>

#include "platform/path/win_path.h"
#include "platform/seam/files.h"
#include "utils/app_paths.h"

namespace tavrel {

namespace {
std::u16string wide(const QString& s) {
    return std::u16string(reinterpret_cast<const char16_t*>(s.utf16()), s.size());
}
QString qt(const std::u16string& s) {
    return QString(reinterpret_cast<const QChar*>(s.data()), static_cast<qsizetype>(s.size()));
}
}  // namespace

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
        QStringList names;
        for (const QString& name : file.mid(base.size() + 1).split(QLatin1Char('/'))) {
            const auto windowsName = platform::winpath::windowsNameOfNative(wide(name));
            if (!windowsName) return std::nullopt;
            names << qt(*windowsName);
        }
        return drive + names.join(QLatin1Char('\\'));
    }
    return std::nullopt;
#endif
}

PickedFile inspectPickedFile(const QString& windowsPath) {
    PickedFile c;
    c.kind = PickedFileKind::missing;
    c.path = windowsPath;
    const QString last = windowsPath.mid(windowsPath.lastIndexOf(QLatin1Char('\\')) + 1);
#if defined(_WIN32)
    c.name = last;
#else
    c.name = qt(platform::winpath::nativeNameOfWindows(wide(last)));
#endif
    auto& files = platform::filesApi();
    platform::FindData data;
    const platform::Handle find = files.findFirstFileW(wide(windowsPath).c_str(), &data);
    if (find == platform::kINVALID_FILE_HANDLE) return c;
    files.findClose(find);
    if (data.dwFileAttributes &
        (platform::kFILE_ATTRIBUTE_DIRECTORY | platform::kFILE_ATTRIBUTE_DEVICE)) {
        c.kind = PickedFileKind::notAFile;
        return c;
    }
    if (data.dwFileAttributes == platform::kFILE_ATTRIBUTE_REPARSE_POINT) return c;  // dangling
    c.kind = PickedFileKind::file;
    c.size = static_cast<std::int64_t>(data.fileSize);
    return c;
}

}  // namespace tavrel
