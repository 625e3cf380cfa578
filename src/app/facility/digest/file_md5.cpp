/*
 * Opens the file for shared reading through the platform file layer and feeds it to an MD5 hash in
 * pieces of bufferSize bytes until a read returns nothing. FileDigest then carries either the
 * lower-case hex digest and byte count, or the Win32 error code and a short text.
 */
#include "facility/digest/file_md5.h"

#include <QCryptographicHash>
#include <vector>

#include "platform/seam/files.h"

namespace tavrel::digest {

FileDigest md5OfFile(const QString& windowsPath, std::uint32_t bufferSize) {
    auto& files = platform::filesApi();
    FileDigest out;
    const std::u16string path = windowsPath.toStdU16String();
    const platform::Handle h =
        files.createFileW(path.c_str(), platform::kGENERIC_READ, platform::kFILE_SHARE_READ,
                          platform::kOPEN_EXISTING, 0);
    if (h == platform::kINVALID_FILE_HANDLE) {
        // Taken right after the failing call, before the handle is closed.
        out.error = files.getLastError();
        out.errorText = QStringLiteral("open failed (%1)").arg(out.error);
        return out;
    }
    QCryptographicHash hash(QCryptographicHash::Md5);
    // A bufferSize of 0 becomes 1 byte, so reads still advance.
    std::vector<char> buffer(bufferSize ? bufferSize : 1);
    for (;;) {
        std::uint32_t n = 0;
        if (!files.readFile(h, buffer.data(), static_cast<std::uint32_t>(buffer.size()), &n)) {
            out.error = files.getLastError();
            out.errorText = QStringLiteral("read failed (%1)").arg(out.error);
            files.closeHandle(h);
            // ok stays false and md5 empty; length keeps the bytes hashed before the failure.
            return out;
        }
        if (n == 0) break;
        hash.addData(QByteArrayView(buffer.data(), static_cast<qsizetype>(n)));
        out.length += n;
    }
    files.closeHandle(h);
    out.ok = true;
    out.md5 = QString::fromLatin1(hash.result().toHex());
    return out;
}

}  // namespace tavrel::digest
