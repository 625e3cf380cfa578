/*
 * Builds the paths of the app's data folders under the user's Documents folder, creates them, and
 * checks for a drive-letter prefix. createDirectoryIfNotExists joins the Documents path, the
 * edition's subfolder and the caller's name through getOwnDataDir, tests the path's attributes,
 * and only then asks the shell call to create the folder and its missing parents. Outcomes are
 * logged, not returned or thrown.
 */
#include "utils/windows_utils.h"

#include "edition/flavors.h"
#include "platform/seam/files.h"
#include "utils/log/xlog.h"
#include "utils/windows_api.h"

namespace tavrel {

namespace {

const QString kTag = QStringLiteral("WindowsUtils");

// The system's wording of the Win32 codes a folder creation gives.
QString win32ErrorText(std::int32_t code) {
    // Fixed English texts for the listed codes; any other code falls back to "Win32 error" and its
    // number.
    switch (code) {
    case platform::kERROR_FILE_NOT_FOUND:
        return QStringLiteral("The system cannot find the file specified.");
    case platform::kERROR_PATH_NOT_FOUND:
        return QStringLiteral("The system cannot find the path specified.");
    case platform::kERROR_ACCESS_DENIED:
        return QStringLiteral("Access is denied.");
    case platform::kERROR_FILE_EXISTS:
        return QStringLiteral("The file exists.");
    case platform::kERROR_ALREADY_EXISTS:
        return QStringLiteral("Cannot create a file when that file already exists.");
    case platform::kERROR_INVALID_NAME:
        return QStringLiteral("The filename, directory name, or volume label syntax is incorrect.");
    case platform::kERROR_BAD_PATHNAME:
        return QStringLiteral("The specified path is invalid.");
    case platform::kERROR_WRITE_FAULT:
        return QStringLiteral("The system cannot write to the specified device.");
    default:
        return QStringLiteral("Win32 error ") + QString::number(code);
    }
}

}  // namespace

QString WindowsUtils::getOwnDataDir(const QString& sub) {
    return WindowsAPI::getDocumentsPath() + QLatin1Char('\\') + F::windowsDocSubPath() +
           QLatin1Char('\\') + sub;
}

void WindowsUtils::createDirectoryIfNotExists(const QString& sub) {
    const QString path = getOwnDataDir(sub);
    TdLog::v(kTag, QStringLiteral("Directory = ") + path);
    auto& files = platform::filesApi();
    // Points at path's own UTF-16 data, valid while path lives unchanged, and is used for both
    // attribute tests and the creation.
    const auto* text = reinterpret_cast<const char16_t*>(path.utf16());
    const std::uint32_t attributes = files.getFileAttributesW(text);
    // Only an existing folder returns early; a file of that name falls through to the creation,
    // which then fails.
    if (attributes != platform::kINVALID_FILE_ATTRIBUTES &&
        (attributes & platform::kFILE_ATTRIBUTE_DIRECTORY)) {
        TdLog::v(kTag, QStringLiteral("Directory already exists."));
        return;
    }
    const std::int32_t rc = files.shCreateDirectoryExW(0, text);
    // The name is taken: by a folder someone else made in between (as good as our own), or
    // by a file in the way.
    const auto isFolder = [&] {
        const std::uint32_t now = files.getFileAttributesW(text);
        return now != platform::kINVALID_FILE_ATTRIBUTES &&
               (now & platform::kFILE_ATTRIBUTE_DIRECTORY);
    };
    // Done when creation succeeds, or when the name exists and is now a folder; a file in the way
    // is logged as a failure.
    if (rc == platform::kERROR_SUCCESS || (rc == platform::kERROR_ALREADY_EXISTS && isFolder())) {
        TdLog::d(kTag,
                 QStringLiteral("Directory ") + sub + QStringLiteral(" created successfully."));
        return;
    }
    TdLog::w(kTag, QStringLiteral("Failed ") + sub + QStringLiteral(" to create directory: ") +
                       win32ErrorText(rc));
}

bool WindowsUtils::isValidWindowsDriver(const QString& text) {
    // Three characters at least: "C:\" and "c:/" pass, "C:" fails.
    if (text.size() < 3) return false;
    const QChar letter = text.at(0);
    // Only ASCII letters count, not other Unicode letters.
    const bool ascii = (letter >= QLatin1Char('a') && letter <= QLatin1Char('z')) ||
                       (letter >= QLatin1Char('A') && letter <= QLatin1Char('Z'));
    return ascii && text.at(1) == QLatin1Char(':') &&
           (text.at(2) == QLatin1Char('\\') || text.at(2) == QLatin1Char('/'));
}

}  // namespace tavrel
