#include "utils/app_paths.h"

#include <atomic>
#include <vector>

#include "edition/flavors.h"
#include "platform/seam/files.h"
#include "platform/seam/folders.h"
#include "platform/seam/host_process.h"
#include "platform/seam/program.h"
#include "utils/log/xlog.h"
#include "utils/qt_text.h"
#include "utils/windows_api.h"

namespace tavrel {

namespace {

// Set once a host has started this library: from then on the version data must be there.
std::atomic<bool> gStartedByHost{false};
std::atomic<bool> gFallbackWarned{false};

std::optional<QString> versionString(const char16_t* name) {
    std::u16string value;
    if (!platform::programApi().queryVersionString(name, &value)) return std::nullopt;
    return QString::fromStdU16String(value);
}

// The executable's name without folder and extension.
QString executableBaseName() {
    std::vector<char16_t> buffer(32768, 0);
    const std::uint32_t n =
        platform::programApi().getModuleFileNameW(0, buffer.data(), std::uint32_t(buffer.size()));
    QString path =
        QString::fromUtf16(buffer.data(), qsizetype(std::min<std::size_t>(n, buffer.size() - 1)));
    path = path.mid(
        std::max(path.lastIndexOf(QLatin1Char('\\')), path.lastIndexOf(QLatin1Char('/'))) + 1);
    const auto dot = path.lastIndexOf(QLatin1Char('.'));
    return dot > 0 ? path.left(dot) : path;
}

// Characters a folder name cannot hold become "_"; white space and then points at the end
// are cut (also after cutting to 255 characters, so the name stays valid).
QString sanitizedFolderName(const QString& name) {
    QString out;
    out.reserve(name.size());
    for (const QChar c : name) {
        const bool refused = c.unicode() < 0x20 || QStringLiteral("<>:\"/\\|?*").contains(c);
        out += refused ? QLatin1Char('_') : c;
    }
    const auto trim = [](QString& s) {
        while (!s.isEmpty() && s.back().isSpace()) s.chop(1);
        while (!s.isEmpty() && s.back() == QLatin1Char('.')) s.chop(1);
    };
    trim(out);
    if (out.size() > 255) {
        out.truncate(255);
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
    if (!givenCompany && !givenProduct) {
        // No version data handed over (tests, which start no host): the names the hosts
        // carry. In a host it means the hand-over failed, and the version is wrong too.
        if (gStartedByHost.load() && !gFallbackWarned.exchange(true))
            TdLog::w(QStringLiteral("AppPaths"),
                     QStringLiteral("no version data from the host: the application-support "
                                    "folder is named from the edition settings"));
        company = F::windowsRoamingBrandSubPath();
        product = F::selfWindowTitle();
    } else {
        company = givenCompany.value_or(QString());
        product = givenProduct.value_or(QString());
    }
    company = sanitizedFolderName(company);
    product = sanitizedFolderName(product);
    if (product.isEmpty()) product = sanitizedFolderName(executableBaseName());
    QString dir = *roaming;
    if (!company.isEmpty()) dir += QLatin1Char('\\') + company;
    if (!product.isEmpty()) dir += QLatin1Char('\\') + product;

    auto& files = platform::filesApi();
    const std::uint32_t attributes = files.getFileAttributesW(u16(dir));
    if (attributes != platform::kINVALID_FILE_ATTRIBUTES &&
        (attributes & platform::kFILE_ATTRIBUTE_DIRECTORY))
        return dir;
    const std::int32_t rc = files.shCreateDirectoryExW(0, u16(dir));
    if (rc != platform::kERROR_SUCCESS && rc != platform::kERROR_ALREADY_EXISTS)
        return std::nullopt;
    return dir;
}

void adoptHostVersionData(const HostVersionHandOver* data) {
    if (data) {
        std::vector<platform::HostVersionText> texts;
        for (const auto& [name, value] : data->texts)
            texts.push_back({name.c_str(), value.c_str()});
        platform::setHostVersionData(texts.data(), texts.size(), data->fileVersion);
    }
    gStartedByHost.store(true);
}

std::optional<QString> nativePath(const QString& windowsPath) {
    const auto native = platform::filesApi().nativePath(u16(windowsPath));
    if (!native) return std::nullopt;
    return QString::fromStdString(*native);
}

}  // namespace tavrel
