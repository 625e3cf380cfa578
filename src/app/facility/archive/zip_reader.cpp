/*
 * Opens ZIP archives through libzip. When asked, it first reads the end-of-central-directory
 * record through the platform file layer, so an archive declaring too many entries is refused
 * before libzip parses its directory. A ZipReader owns the libzip handle and discards it when
 * destroyed. listEntries turns libzip's stat data into ZipEntry values. stream reads one entry in
 * 64 KiB chunks into a caller's sink, enforces a byte limit, and compares the size and CRC-32 it
 * saw with the header's, using only the entry's index, size and crc.
 */
#include "facility/archive/zip_reader.h"

#include <zip.h>

#include <algorithm>
#include <array>

#include "facility/digest/crc32.h"
#include "platform/seam/files.h"

namespace tavrel {

namespace {

// 65,536 bytes; stream keeps one buffer of this size on its stack.
constexpr std::size_t kChunk = 1 << 16;

QString zipErrorText(zip_error_t* e) { return QString::fromUtf8(zip_error_strerror(e)); }

bool isFolderMode(zip* archive, std::uint64_t index) {
    std::uint8_t opsys = 0;
    std::uint32_t attributes = 0;
    if (zip_file_get_external_attributes(archive, index, 0, &opsys, &attributes) != 0) return false;
    // Unix keeps the file mode in the upper 16 bits, and folders have the directory type there;
    // DOS marks folders with attribute bit 0x10. A failed lookup or any other system counts as not
    // a folder.
    if (opsys == ZIP_OPSYS_UNIX) return ((attributes >> 16) & 0170000) == 0040000;
    if (opsys == ZIP_OPSYS_DOS) return (attributes & 0x10) != 0;
    return false;
}

// Little-endian value of n bytes, built from the last byte down: bytes {0x34, 0x12} give 0x1234.
std::uint64_t le(const unsigned char* p, int n) {
    std::uint64_t v = 0;
    for (int i = n; i-- > 0;) v = (v << 8) | p[i];
    return v;
}

// Reads `n` bytes at `offset`; false when fewer arrive.
bool readAt(platform::FilesApi& files, platform::Handle h, std::int64_t offset, void* out,
            std::uint32_t n) {
    if (!files.setFilePointerEx(h, offset, nullptr, platform::kFILE_BEGIN)) return false;
    std::uint32_t got = 0;
    auto* at = static_cast<char*>(out);
    // Loops because one read may return fewer bytes than asked; a zero-byte read means the file
    // ended early.
    while (got < n) {
        std::uint32_t r = 0;
        if (!files.readFile(h, at + got, n - got, &r) || r == 0) return false;
        got += r;
    }
    return true;
}

}  // namespace

std::optional<std::uint64_t> ZipReader::declaredEntryCount(const QString& windowsPath) {
    auto& files = platform::filesApi();
    const platform::Handle h =
        files.createFileW(windowsPath.toStdU16String().c_str(), platform::kGENERIC_READ,
                          platform::kFILE_SHARE_READ, platform::kOPEN_EXISTING, 0);
    if (h == platform::kINVALID_FILE_HANDLE) return std::nullopt;
    std::optional<std::uint64_t> count;
    std::int64_t size = 0;
    // Below 22 bytes no end record fits, so the count stays empty.
    if (files.getFileSizeEx(h, &size) && size >= 22) {
        // The record (22 bytes) ends the file, after a comment of at most 65,535 bytes.
        const std::int64_t tail = std::min<std::int64_t>(size, 22 + 0xFFFF);
        std::vector<unsigned char> buf(static_cast<std::size_t>(tail));
        if (readAt(files, h, size - tail, buf.data(), static_cast<std::uint32_t>(tail))) {
            // A record's comment may hold bytes that look like another record (with a small
            // count): every candidate counts, and the largest count of those whose comment
            // reaches the end of the file is taken (of all of them when none does).
            std::optional<std::uint64_t> reaching, any;
            // Scans backwards from the last offset where a whole 22-byte record fits.
            for (std::int64_t i = tail - 22; i >= 0; --i) {
                const unsigned char* r = buf.data() + i;
                if (le(r, 4) != 0x06054b50) continue;
                std::uint64_t n = le(r + 10, 2);
                const std::int64_t at = size - tail + i;
                unsigned char loc[20], z64[56];
                // A count of 0xFFFF is saturated. The ZIP64 locator then sits 20 bytes before the
                // record, its bytes 8-15 give the ZIP64 record's offset, and that record's bytes
                // 32-39 hold the full count. A failed read or signature mismatch keeps 0xFFFF.
                if (n == 0xFFFF && at >= 20 && readAt(files, h, at - 20, loc, 20) &&
                    le(loc, 4) == 0x07064b50 &&
                    readAt(files, h, static_cast<std::int64_t>(le(loc + 8, 8)), z64, 56) &&
                    le(z64, 4) == 0x06064b50)
                    n = le(z64 + 32, 8);
                any = std::max(any.value_or(0), n);
                // Bytes 20-21 are the comment length; the buffer ends where the file ends, so
                // equality means the comment reaches the end of the file.
                if (i + 22 + static_cast<std::int64_t>(le(r + 20, 2)) == tail)
                    reaching = std::max(reaching.value_or(0), n);
            }
            count = reaching ? reaching : any;
        }
    }
    // Reached on every path after a successful open, including when no record was found.
    files.closeHandle(h);
    return count;
}

ZipReader::ZipReader(zip* archive) : _archive(archive) {
    const zip_int64_t n = zip_get_num_entries(archive, 0);
    // libzip answers -1 on error, which is stored as zero entries.
    _count = n > 0 ? static_cast<std::uint64_t>(n) : 0;
}

ZipReader::~ZipReader() {
    if (_archive) zip_discard(_archive);
}

std::unique_ptr<ZipReader> ZipReader::open(const QString& windowsPath, QString* error,
                                           std::uint64_t maxEntries) {
    // A maxEntries of 0 skips this check; when no record is found, or the file cannot be opened
    // here, zip_open below decides.
    if (maxEntries > 0) {
        const auto declared = declaredEntryCount(windowsPath);
        if (declared && *declared > maxEntries) {
            if (error) *error = QStringLiteral("too many entries: %1").arg(*declared);
            return nullptr;
        }
    }
    const auto native = platform::filesApi().nativePath(windowsPath.toStdU16String().c_str());
    if (!native) {
        if (error) *error = QStringLiteral("no native path");
        return nullptr;
    }
    int code = 0;
    // ZIP_CHECKCONS asks libzip for extra consistency checks; ZIP_RDONLY opens the archive without
    // write access.
    zip* archive = zip_open(native->c_str(), ZIP_RDONLY | ZIP_CHECKCONS, &code);
    if (!archive) {
        zip_error_t e;
        // zip_open's numeric code is wrapped in a zip_error_t only to get its text, then released.
        zip_error_init_with_code(&e, code);
        if (error) *error = zipErrorText(&e);
        zip_error_fini(&e);
        return nullptr;
    }
    return std::unique_ptr<ZipReader>(new ZipReader(archive));
}

bool ZipReader::listEntries(std::vector<ZipEntry>* out, QString* error) const {
    // Cleared first, so after a failure out holds just the entries before the failing one.
    out->clear();
    out->reserve(static_cast<std::size_t>(_count));
    for (std::uint64_t i = 0; i < _count; ++i) {
        zip_stat_t st;
        zip_stat_init(&st);
        if (zip_stat_index(_archive, i, 0, &st) != 0 || !(st.valid & ZIP_STAT_NAME)) {
            if (error) *error = zipErrorText(zip_get_error(_archive));
            return false;
        }
        ZipEntry e;
        e.index = i;
        // The replacement lets the trailing-slash test below catch folders stored with
        // backslashes.
        e.name = QString::fromUtf8(st.name).replace(u'\\', u'/');
        e.isFolder = e.name.endsWith(u'/') || isFolderMode(_archive, i);
        // A size or CRC that libzip did not supply reads as 0, and stream compares against that
        // value.
        e.size = (st.valid & ZIP_STAT_SIZE) ? st.size : 0;
        e.crc = (st.valid & ZIP_STAT_CRC) ? st.crc : 0;
        out->push_back(std::move(e));
    }
    return true;
}

bool ZipReader::stream(const ZipEntry& entry, std::uint64_t limit,
                       const std::function<bool(const char*, std::size_t)>& sink,
                       QString* error) const {
    zip_file_t* file = zip_fopen_index(_archive, entry.index, 0);
    if (!file) {
        if (error) *error = zipErrorText(zip_get_error(_archive));
        return false;
    }
    std::array<char, kChunk> buffer;
    Crc32 crc;
    std::uint64_t total = 0;
    bool ok = true;
    for (;;) {
        const zip_int64_t n = zip_fread(file, buffer.data(), buffer.size());
        if (n < 0) {
            if (error) *error = zipErrorText(zip_file_get_error(file));
            ok = false;
            break;
        }
        if (n == 0) break;
        total += static_cast<std::uint64_t>(n);
        // Checked before the chunk reaches the CRC or the sink. With a limit of 100,000 and full
        // chunks, the second chunk brings the total to 131,072 and fails, so the sink has received
        // only 65,536 bytes.
        if (total > limit) {
            if (error) *error = QStringLiteral("entry expands beyond its limit");
            ok = false;
            break;
        }
        crc.update(buffer.data(), static_cast<std::size_t>(n));
        if (!sink(buffer.data(), static_cast<std::size_t>(n))) {
            // Text already in error, written while the sink ran, is kept in place of the generic
            // one.
            if (error && error->isEmpty()) *error = QStringLiteral("write failed");
            ok = false;
            break;
        }
    }
    zip_fclose(file);
    // Checked only after the whole entry was read, so a short or altered entry fails here even
    // when every read succeeded.
    if (ok && (total != entry.size || crc.value() != entry.crc)) {
        if (error) *error = QStringLiteral("entry data does not match its header");
        ok = false;
    }
    return ok;
}

}  // namespace tavrel
