/*
 * Answers file questions through the platform file layer: attribute checks, folder listings,
 * whole-file reads and writes. Each function reports failure as a flag plus the Win32 code from
 * getLastError, and none throws. isAbsenceError separates "nothing there" codes from real failures
 * for the checks and reads. HandleCloser closes the handle on every return of the read and write
 * functions, while listFolder closes its search handle itself. writeFileIfChanged compares through
 * holdsExactly first and writes through writeFileReplacing only on a difference.
 */
#include "utils/file_utils.h"

#include <cstring>
#include <limits>

#include "platform/seam/files.h"
#include "utils/qt_text.h"

namespace tavrel {

namespace {

// Four codes mean nothing is there: a missing file or folder, or a name or path that cannot exist.
// The unsigned code is compared against the layer's signed constants.
bool isAbsenceError(std::uint32_t error) {
    switch (static_cast<std::int32_t>(error)) {
    case platform::kERROR_FILE_NOT_FOUND:
    case platform::kERROR_PATH_NOT_FOUND:
    case platform::kERROR_INVALID_NAME:
    case platform::kERROR_BAD_PATHNAME:
        return true;
    default:
        return false;
    }
}

// One attribute query answers both kinds. A path of the other kind is absent with code 0, as for a
// folder passed to checkFileExists.
FileCheck checkKind(const QString& windowsPath, bool wantFolder) {
    auto& files = platform::filesApi();
    const std::uint32_t attributes = files.getFileAttributesW(u16(windowsPath));
    if (attributes != platform::kINVALID_FILE_ATTRIBUTES) {
        const bool isFolder = (attributes & platform::kFILE_ATTRIBUTE_DIRECTORY) != 0;
        return {isFolder == wantFolder ? FileCheck::State::exists : FileCheck::State::absent, 0};
    }
    // Only a failed query yields a code, and an absence code still travels with the absent state.
    const std::uint32_t error = files.getLastError();
    return {isAbsenceError(error) ? FileCheck::State::absent : FileCheck::State::failed, error};
}

// Closes a kernel handle on every path out.
class HandleCloser {
public:
    explicit HandleCloser(platform::Handle h) : _h(h) {}
    ~HandleCloser() {
        if (_h != platform::kINVALID_FILE_HANDLE) platform::filesApi().closeHandle(_h);
    }
    HandleCloser(const HandleCloser&) = delete;
    HandleCloser& operator=(const HandleCloser&) = delete;

private:
    platform::Handle _h;
};

}  // namespace

FileCheck checkFileExists(const QString& windowsPath) { return checkKind(windowsPath, false); }

FileCheck checkFolderExists(const QString& windowsPath) { return checkKind(windowsPath, true); }

FolderListing listFolder(const QString& windowsPath) {
    auto& files = platform::filesApi();
    FolderListing out;
    // The pattern matches every entry directly inside the folder.
    const QString pattern = windowsPath + QStringLiteral("\\*");
    platform::FindData data;
    const platform::Handle find = files.findFirstFileW(u16(pattern), &data);
    if (find == platform::kINVALID_FILE_HANDLE) {
        out.error = files.getLastError();
        // An empty folder still lists "." and "..": no entry at all means no folder.
        return out;
    }
    for (;;) {
        const QString name = QString::fromUtf16(data.cFileName);
        if (name != QStringLiteral(".") && name != QStringLiteral(".."))
            out.entries.push_back(
                {windowsPath + QLatin1Char('\\') + name,
                 (data.dwFileAttributes & platform::kFILE_ATTRIBUTE_DIRECTORY) != 0});
        // Each findNextFileW call starts from a zeroed record.
        data = platform::FindData{};
        // The search ends only through a failed findNextFileW, which closes the handle on both
        // outcomes. Only no-more-files counts as a complete listing.
        if (!files.findNextFileW(find, &data)) {
            const std::uint32_t error = files.getLastError();
            files.findClose(find);
            if (error != static_cast<std::uint32_t>(platform::kERROR_NO_MORE_FILES)) {
                // A listing that broke off midway is dropped, not returned in part.
                out.entries.clear();
                out.error = error;
                return out;
            }
            break;
        }
    }
    out.ok = true;
    return out;
}

FileRead readFileBytes(const QString& windowsPath) {
    auto& files = platform::filesApi();
    FileRead out;
    // Read access with every share mode, so the read works while other programs hold the file open
    // for writing or deleting.
    const platform::Handle h = files.createFileW(
        u16(windowsPath), platform::kGENERIC_READ,
        platform::kFILE_SHARE_READ | platform::kFILE_SHARE_WRITE | platform::kFILE_SHARE_DELETE,
        platform::kOPEN_EXISTING, platform::kFILE_ATTRIBUTE_NORMAL);
    if (h == platform::kINVALID_FILE_HANDLE) {
        out.error = files.getLastError();
        out.absent = isAbsenceError(out.error);
        return out;
    }
    HandleCloser closer(h);
    // Reads 64 KiB blocks until a read of zero bytes. A 150,000-byte file takes reads of 65,536,
    // 65,536 and 18,928 bytes, then one of 0.
    char buffer[64 * 1024];
    for (;;) {
        std::uint32_t read = 0;
        if (!files.readFile(h, buffer, sizeof buffer, &read)) {
            // A failed read returns no partial bytes and is never marked absent.
            out.bytes.clear();
            out.error = files.getLastError();
            return out;
        }
        if (read == 0) break;
        out.bytes.append(buffer, static_cast<qsizetype>(read));
    }
    out.ok = true;
    return out;
}

TextRead readUtf8File(const QString& windowsPath) {
    FileRead raw = readFileBytes(windowsPath);
    TextRead out;
    out.ok = raw.ok;
    out.absent = raw.absent;
    out.error = raw.error;
    if (!raw.ok) return out;
    // Only the three-byte UTF-8 byte-order mark is stripped, and only once.
    if (raw.bytes.startsWith("\xEF\xBB\xBF")) raw.bytes.remove(0, 3);
    out.text = QString::fromUtf8(raw.bytes);
    return out;
}

bool writeFileReplacing(const QString& windowsPath, const QByteArray& bytes, std::uint32_t* error) {
    auto& files = platform::filesApi();
    // The file is opened with no sharing, and CREATE_ALWAYS creates it or truncates it. Empty
    // bytes leave an empty file and return true.
    const platform::Handle h =
        files.createFileW(u16(windowsPath), platform::kGENERIC_WRITE, 0, platform::kCREATE_ALWAYS,
                          platform::kFILE_ATTRIBUTE_NORMAL);
    if (h == platform::kINVALID_FILE_HANDLE) {
        if (error) *error = files.getLastError();
        return false;
    }
    HandleCloser closer(h);
    qsizetype offset = 0;
    while (offset < bytes.size()) {
        // Each call writes at most INT32_MAX bytes, so the count always fits the layer's 32-bit
        // length.
        const auto chunk = static_cast<std::uint32_t>(
            std::min<qsizetype>(bytes.size() - offset, std::numeric_limits<std::int32_t>::max()));
        std::uint32_t written = 0;
        // A write that succeeds but moves no bytes counts as a failure, so the loop cannot spin
        // forever.
        if (!files.writeFile(h, bytes.constData() + offset, chunk, &written) || written == 0) {
            if (error) *error = files.getLastError();
            return false;
        }
        offset += written;
    }
    return true;
}

namespace {

// Whether the file at the path holds exactly `bytes`. Any failure to open or read it counts
// as a difference: the write that follows reports the real error.
bool holdsExactly(const QString& windowsPath, const QByteArray& bytes) {
    auto& files = platform::filesApi();
    const platform::Handle h = files.createFileW(
        u16(windowsPath), platform::kGENERIC_READ,
        platform::kFILE_SHARE_READ | platform::kFILE_SHARE_WRITE | platform::kFILE_SHARE_DELETE,
        platform::kOPEN_EXISTING, platform::kFILE_ATTRIBUTE_NORMAL);
    if (h == platform::kINVALID_FILE_HANDLE) return false;
    HandleCloser closer(h);
    std::int64_t size = -1;
    // A size mismatch ends the comparison before any read.
    if (!files.getFileSizeEx(h, &size) || size != bytes.size()) return false;
    char buffer[64 * 1024];
    qsizetype offset = 0;
    for (;;) {
        std::uint32_t read = 0;
        if (!files.readFile(h, buffer, sizeof buffer, &read)) return false;
        // At end of file the two match only if every expected byte was seen.
        if (read == 0) return offset == bytes.size();
        // A file that grew after the size check yields more bytes than expected and counts as
        // different.
        if (read > bytes.size() - offset ||
            std::memcmp(buffer, bytes.constData() + offset, read) != 0)
            return false;
        offset += read;
    }
}

}  // namespace

bool writeFileIfChanged(const QString& windowsPath, const QByteArray& bytes, std::uint32_t* error) {
    // A match returns true without touching the file or `*error`.
    if (holdsExactly(windowsPath, bytes)) return true;
    return writeFileReplacing(windowsPath, bytes, error);
}

}  // namespace tavrel
