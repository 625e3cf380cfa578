#include "utils/picked_file_paths.h"

#include <QDir>
#include <string>

#include "platform/path/win_path.h"
#include "platform/seam/files.h"
#include "platform/seam/folders.h"
#include "utils/app_paths.h"
#include "utils/windows_api.h"

namespace tavrel {

namespace {
std::u16string wide(const QString& s) {
    return std::u16string(reinterpret_cast<const char16_t*>(s.utf16()), s.size());
}
QString qt(const std::u16string& s) {
    return QString(reinterpret_cast<const QChar*>(s.data()), static_cast<qsizetype>(s.size()));
}
}  // namespace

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
        // Each name in the form the file layer maps back to it; a name with no Windows form
        // has no path through this drive.
        QStringList names;
        bool named = true;
        for (const QString& name : file.mid(base.size()).split(QLatin1Char('/'))) {
            const auto windowsName = platform::winpath::windowsNameOfNative(wide(name));
            if (!windowsName) {
                named = false;
                break;
            }
            names << qt(*windowsName);
        }
        if (!named) continue;
        best = drive + names.join(QLatin1Char('\\'));
        bestDepth = base.size();
    }
    return best;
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
