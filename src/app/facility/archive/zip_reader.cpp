#include "facility/archive/zip_reader.h"

#include <zip.h>

#include <QLibrary>
#include <algorithm>
#include <array>
#include <type_traits>

#include "facility/digest/crc32.h"
#include "platform/seam/files.h"

namespace tavrel {

namespace {

constexpr std::size_t kChunk = 1 << 16;

// The archive library, loaded at the first archive opened rather than with the app: it
// brings the crypto library with it (for encrypted archives), whose loading, relocation and
// pages every start paid for before its first page, and no start opens an archive then.
struct ZipLibrary {
    decltype(&zip_open) open = nullptr;
    decltype(&zip_discard) discard = nullptr;
    decltype(&zip_get_num_entries) numEntries = nullptr;
    decltype(&zip_stat_init) statInit = nullptr;
    decltype(&zip_stat_index) statIndex = nullptr;
    decltype(&zip_file_get_external_attributes) externalAttributes = nullptr;
    decltype(&zip_fopen_index) fopenIndex = nullptr;
    decltype(&zip_fread) fread = nullptr;
    decltype(&zip_fclose) fclose = nullptr;
    decltype(&zip_get_error) archiveError = nullptr;
    decltype(&zip_file_get_error) fileError = nullptr;
    decltype(&zip_error_init_with_code) errorInitWithCode = nullptr;
    decltype(&zip_error_strerror) errorText = nullptr;
    decltype(&zip_error_fini) errorFini = nullptr;
    QString failure;  // why it cannot be used; empty when every function was found
};

const ZipLibrary& zipLibrary() {
    static const ZipLibrary library = [] {
        ZipLibrary l;
        // libzip.so.4: the file's ABI version (the headers' release is 1.x). Never unloaded.
        auto* file = new QLibrary(QStringLiteral("zip"), 4);
        if (!file->load()) {
            l.failure =
                QStringLiteral("the archive library could not be loaded: ") + file->errorString();
            return l;
        }
        bool ok = true;
        const auto get = [&](auto& fn, const char* symbol) {
            fn = reinterpret_cast<std::remove_reference_t<decltype(fn)>>(file->resolve(symbol));
            ok = ok && fn;
        };
        get(l.open, "zip_open");
        get(l.discard, "zip_discard");
        get(l.numEntries, "zip_get_num_entries");
        get(l.statInit, "zip_stat_init");
        get(l.statIndex, "zip_stat_index");
        get(l.externalAttributes, "zip_file_get_external_attributes");
        get(l.fopenIndex, "zip_fopen_index");
        get(l.fread, "zip_fread");
        get(l.fclose, "zip_fclose");
        get(l.archiveError, "zip_get_error");
        get(l.fileError, "zip_file_get_error");
        get(l.errorInitWithCode, "zip_error_init_with_code");
        get(l.errorText, "zip_error_strerror");
        get(l.errorFini, "zip_error_fini");
        if (!ok) l.failure = QStringLiteral("the archive library lacks a function it needs");
        return l;
    }();
    return library;
}

QString zipErrorText(zip_error_t* e) { return QString::fromUtf8(zipLibrary().errorText(e)); }

bool isFolderMode(zip* archive, std::uint64_t index) {
    std::uint8_t opsys = 0;
    std::uint32_t attributes = 0;
    if (zipLibrary().externalAttributes(archive, index, 0, &opsys, &attributes) != 0) return false;
    if (opsys == ZIP_OPSYS_UNIX) return ((attributes >> 16) & 0170000) == 0040000;
    if (opsys == ZIP_OPSYS_DOS) return (attributes & 0x10) != 0;
    return false;
}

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
    if (files.getFileSizeEx(h, &size) && size >= 22) {
        // The record (22 bytes) ends the file, after a comment of at most 65,535 bytes.
        const std::int64_t tail = std::min<std::int64_t>(size, 22 + 0xFFFF);
        std::vector<unsigned char> buf(static_cast<std::size_t>(tail));
        if (readAt(files, h, size - tail, buf.data(), static_cast<std::uint32_t>(tail))) {
            // A record's comment may hold bytes that look like another record (with a small
            // count): every candidate counts, and the largest count of those whose comment
            // reaches the end of the file is taken (of all of them when none does).
            std::optional<std::uint64_t> reaching, any;
            for (std::int64_t i = tail - 22; i >= 0; --i) {
                const unsigned char* r = buf.data() + i;
                if (le(r, 4) != 0x06054b50) continue;
                std::uint64_t n = le(r + 10, 2);
                const std::int64_t at = size - tail + i;
                unsigned char loc[20], z64[56];
                if (n == 0xFFFF && at >= 20 && readAt(files, h, at - 20, loc, 20) &&
                    le(loc, 4) == 0x07064b50 &&
                    readAt(files, h, static_cast<std::int64_t>(le(loc + 8, 8)), z64, 56) &&
                    le(z64, 4) == 0x06064b50)
                    n = le(z64 + 32, 8);
                any = std::max(any.value_or(0), n);
                if (i + 22 + static_cast<std::int64_t>(le(r + 20, 2)) == tail)
                    reaching = std::max(reaching.value_or(0), n);
            }
            count = reaching ? reaching : any;
        }
    }
    files.closeHandle(h);
    return count;
}

// A reader exists only once the library was found (open() checks it).
ZipReader::ZipReader(zip* archive) : _archive(archive) {
    const zip_int64_t n = zipLibrary().numEntries(archive, 0);
    _count = n > 0 ? static_cast<std::uint64_t>(n) : 0;
}

ZipReader::~ZipReader() {
    if (_archive) zipLibrary().discard(_archive);
}

std::unique_ptr<ZipReader> ZipReader::open(const QString& windowsPath, QString* error,
                                           std::uint64_t maxEntries) {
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
    const ZipLibrary& lib = zipLibrary();
    if (!lib.failure.isEmpty()) {
        if (error) *error = lib.failure;
        return nullptr;
    }
    int code = 0;
    zip* archive = lib.open(native->c_str(), ZIP_RDONLY | ZIP_CHECKCONS, &code);
    if (!archive) {
        zip_error_t e;
        lib.errorInitWithCode(&e, code);
        if (error) *error = zipErrorText(&e);
        lib.errorFini(&e);
        return nullptr;
    }
    return std::unique_ptr<ZipReader>(new ZipReader(archive));
}

bool ZipReader::listEntries(std::vector<ZipEntry>* out, QString* error) const {
    const ZipLibrary& lib = zipLibrary();
    out->clear();
    out->reserve(static_cast<std::size_t>(_count));
    for (std::uint64_t i = 0; i < _count; ++i) {
        zip_stat_t st;
        lib.statInit(&st);
        if (lib.statIndex(_archive, i, 0, &st) != 0 || !(st.valid & ZIP_STAT_NAME)) {
            if (error) *error = zipErrorText(lib.archiveError(_archive));
            return false;
        }
        ZipEntry e;
        e.index = i;
        e.name = QString::fromUtf8(st.name).replace(u'\\', u'/');
        e.isFolder = e.name.endsWith(u'/') || isFolderMode(_archive, i);
        e.size = (st.valid & ZIP_STAT_SIZE) ? st.size : 0;
        e.crc = (st.valid & ZIP_STAT_CRC) ? st.crc : 0;
        out->push_back(std::move(e));
    }
    return true;
}

bool ZipReader::stream(const ZipEntry& entry, std::uint64_t limit,
                       const std::function<bool(const char*, std::size_t)>& sink,
                       QString* error) const {
    const ZipLibrary& lib = zipLibrary();
    zip_file_t* file = lib.fopenIndex(_archive, entry.index, 0);
    if (!file) {
        if (error) *error = zipErrorText(lib.archiveError(_archive));
        return false;
    }
    std::array<char, kChunk> buffer;
    Crc32 crc;
    std::uint64_t total = 0;
    bool ok = true;
    for (;;) {
        const zip_int64_t n = lib.fread(file, buffer.data(), buffer.size());
        if (n < 0) {
            if (error) *error = zipErrorText(lib.fileError(file));
            ok = false;
            break;
        }
        if (n == 0) break;
        total += static_cast<std::uint64_t>(n);
        if (total > limit) {
            if (error) *error = QStringLiteral("entry expands beyond its limit");
            ok = false;
            break;
        }
        crc.update(buffer.data(), static_cast<std::size_t>(n));
        if (!sink(buffer.data(), static_cast<std::size_t>(n))) {
            if (error && error->isEmpty()) *error = QStringLiteral("write failed");
            ok = false;
            break;
        }
    }
    lib.fclose(file);
    if (ok && (total != entry.size || crc.value() != entry.crc)) {
        if (error) *error = QStringLiteral("entry data does not match its header");
        ok = false;
    }
    return ok;
}

}  // namespace tavrel
