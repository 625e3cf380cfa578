/*
 * Turns a path into a FolderIdentity by opening the folder for its attributes and asking its
 * volume serial and file id. It prefers the 128-bit FileIdInfo and falls back to the 64-bit file
 * index, going through the platform files seam throughout. FolderIdentity::key and spellingKey
 * both reduce their input to a SHA-256 hash cut to 32 hex digits, so keys of either kind share one
 * form.
 */
#include "manager/mod/folder_identity.h"

#include <QCryptographicHash>

#include "manager/mod/mod_paths.h"
#include "platform/seam/files.h"

namespace tavrel {

namespace {

namespace p = platform;

// SHA-256 gives 64 hex digits; left(32) keeps the first 32.
QString hashKey(const QByteArray& bytes) {
    return QString::fromLatin1(
        QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex().left(32));
}

}  // namespace

QString FolderIdentity::key() const {
    QByteArray bytes = QByteArrayLiteral("folder ");
    // The volume is appended low byte first after the "folder " prefix, so the key does not depend
    // on the machine's byte order.
    for (int i = 0; i < 8; ++i) bytes.append(static_cast<char>((volume >> (8 * i)) & 0xFF));
    for (const std::uint8_t b : file) bytes.append(static_cast<char>(b));
    return hashKey(bytes);
}

bool FolderIdentityRead::missing() const {
    if (identity) return false;
    for (const std::int32_t code :
         {p::kERROR_FILE_NOT_FOUND, p::kERROR_PATH_NOT_FOUND, p::kERROR_DIRECTORY,
          p::kERROR_BAD_PATHNAME, p::kERROR_INVALID_NAME})
        if (error == static_cast<std::uint32_t>(code)) return true;
    return false;
}

FolderIdentityRead folderIdentityOf(const QString& path) {
    auto& files = p::filesApi();
    FolderIdentityRead r;
    // An empty path is reported as path-not-found, which missing() counts as no folder.
    if (path.isEmpty()) {
        r.error = static_cast<std::uint32_t>(p::kERROR_PATH_NOT_FOUND);
        return r;
    }
    const std::u16string text = path.toStdU16String();
    const std::uint32_t attributes = files.getFileAttributesW(text.c_str());
    if (attributes == p::kINVALID_FILE_ATTRIBUTES) {
        r.error = files.getLastError();
        return r;
    }
    // A file answers with ERROR_DIRECTORY, which missing() also treats as no folder.
    if (!(attributes & p::kFILE_ATTRIBUTE_DIRECTORY)) {
        r.error = static_cast<std::uint32_t>(p::kERROR_DIRECTORY);
        return r;
    }
    const p::Handle h =
        files.createFileW(text.c_str(), p::kFILE_READ_ATTRIBUTES,
                          p::kFILE_SHARE_READ | p::kFILE_SHARE_WRITE | p::kFILE_SHARE_DELETE,
                          p::kOPEN_EXISTING, p::kFILE_FLAG_BACKUP_SEMANTICS);
    if (h == p::kINVALID_FILE_HANDLE) {
        r.error = files.getLastError();
        return r;
    }
    p::FileIdInfo id;
    p::ByHandleFileInformation info;
    if (files.getFileInformationByHandleEx(h, p::kFileIdInfo, &id, sizeof id)) {
        FolderIdentity f;
        f.volume = id.VolumeSerialNumber;
        std::copy(std::begin(id.FileId), std::end(id.FileId), f.file.begin());
        r.identity = f;
    } else if (files.getFileInformationByHandle(h, &info)) {
        FolderIdentity f;
        f.volume = info.dwVolumeSerialNumber;
        // The 64-bit index fills the first 8 bytes of file, low byte first, and the last 8 stay
        // zero.
        const std::uint64_t index = (std::uint64_t(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
        for (int i = 0; i < 8; ++i) f.file[static_cast<std::size_t>(i)] = (index >> (8 * i)) & 0xFF;
        r.identity = f;
    } else {
        r.error = files.getLastError();
    }
    files.closeHandle(h);
    return r;
}

bool leadsTo(const QString& path, const FolderIdentity& identity) {
    const FolderIdentityRead r = folderIdentityOf(path);
    return r.identity && *r.identity == identity;
}

QString spellingKey(const QString& path) { return hashKey(foldedPathText(path).toUtf8()); }

}  // namespace tavrel
