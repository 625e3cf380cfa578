/*
 * Works out the application-support folder from the roaming application-data folder and the
 * program's version strings, with fallbacks for missing names, and creates the folder when it is
 * absent. Each name is sanitized before being joined with a backslash. The result stays in Windows
 * form, and nativePath maps such text to the machine's own form.
 */
#include "utils/app_paths.h"

#include <vector>

#include "edition/flavors.h"
#include "platform/seam/files.h"
#include "platform/seam/folders.h"
#include "platform/seam/program.h"
#include "utils/qt_text.h"
#include "utils/windows_api.h"

namespace tavrel {

namespace {

std::optional<QString> versionString(const char16_t* name) {
    std::u16string value;
    if (!platform::programApi().queryVersionString(name, &value)) return std::nullopt;
    return QString::fromStdU16String(value);
}

// The executable's name without folder and extension.
QString executableBaseName() {
    // 32768 units hold the longest Windows path plus its terminator; the length read below is
    // capped at size - 1 in case the returned count reaches the buffer size.
    std::vector<char16_t> buffer(32768, 0);
    const std::uint32_t n =
        platform::programApi().getModuleFileNameW(0, buffer.data(), std::uint32_t(buffer.size()));
    QString path =
        QString::fromUtf16(buffer.data(), qsizetype(std::min<std::size_t>(n, buffer.size() - 1)));
    // The name starts after the last separator of either kind, so C:\app\tool.exe gives tool.exe.
    // With no separator, lastIndexOf returns -1 and mid(0) keeps the whole text.
    path = path.mid(
        std::max(path.lastIndexOf(QLatin1Char('\\')), path.lastIndexOf(QLatin1Char('/'))) + 1);
    const auto dot = path.lastIndexOf(QLatin1Char('.'));
    // A point at index 0 is not taken as an extension: ".cfg" stays whole, while "tool.exe"
    // becomes "tool".
    return dot > 0 ? path.left(dot) : path;
}

// Characters a folder name cannot hold become "_"; white space and then points at the end
// are cut (also after cutting to 255 characters, so the name stays valid).
QString sanitizedFolderName(const QString& name) {
    QString out;
    out.reserve(name.size());
    for (const QChar c : name) {
        // Control characters below 0x20 and the nine reserved marks are replaced, so "A:B?"
        // becomes "A_B_".
        const bool refused = c.unicode() < 0x20 || QStringLiteral("<>:\"/\\|?*").contains(c);
        out += refused ? QLatin1Char('_') : c;
    }
    // Spaces are cut first, then points, one pass each: "Name. " becomes "Name", but "Name ." only
    // loses the point and keeps its space.
    const auto trim = [](QString& s) {
        while (!s.isEmpty() && s.back().isSpace()) s.chop(1);
        while (!s.isEmpty() && s.back() == QLatin1Char('.')) s.chop(1);
    };
    trim(out);
    if (out.size() > 255) {
        out.truncate(255);
        // Truncation can leave a new trailing space or point at the end, so the name is trimmed
        // again.
        trim(out);
    }
    return out;
}

}  // namespace

std::optional<QString> applicationSupportDir() {
    const auto roaming = WindowsAPI::_specialFolder(platform::kCSIDL_APPDATA);
    if (!roaming || roaming->isEmpty()) return std::nullopt;
    QString company;
    QString product;
    const auto givenCompany = versionString(u"CompanyName");
    const auto givenProduct = versionString(u"ProductName");
    // The built-in names are used only when both strings are missing; if only one is present, the
    // other becomes empty.
    if (!givenCompany && !givenProduct) {
        // No host published its version data (tests, which start none): the names the
        // hosts carry.
        company = F::windowsRoamingBrandSubPath();
        product = F::selfWindowTitle();
    } else {
        company = givenCompany.value_or(QString());
        product = givenProduct.value_or(QString());
    }
    company = sanitizedFolderName(company);
    product = sanitizedFolderName(product);
    // An empty product name, whether missing or trimmed away, falls back to the executable's base
    // name. An empty company name just leaves out that folder level.
    if (product.isEmpty()) product = sanitizedFolderName(executableBaseName());
    QString dir = *roaming;
    if (!company.isEmpty()) dir += QLatin1Char('\\') + company;
    if (!product.isEmpty()) dir += QLatin1Char('\\') + product;

    auto& files = platform::filesApi();
    const std::uint32_t attributes = files.getFileAttributesW(u16(dir));
    // An existing directory is returned without any create call. A plain file of that name fails
    // this check and goes on to the create call.
    if (attributes != platform::kINVALID_FILE_ATTRIBUTES &&
        (attributes & platform::kFILE_ATTRIBUTE_DIRECTORY))
        return dir;
    const std::int32_t rc = files.shCreateDirectoryExW(0, u16(dir));
    if (rc != platform::kERROR_SUCCESS && rc != platform::kERROR_ALREADY_EXISTS)
        return std::nullopt;
    return dir;
}

std::optional<QString> nativePath(const QString& windowsPath) {
    const auto native = platform::filesApi().nativePath(u16(windowsPath));
    if (!native) return std::nullopt;
    return QString::fromStdString(*native);
}

}  // namespace tavrel
