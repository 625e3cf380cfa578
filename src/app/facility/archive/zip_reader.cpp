#include "facility/archive/zip_reader.h"

#include <zip.h>

#include <array>

#include "facility/digest/crc32.h"
#include "platform/seam/files.h"

namespace tavrel {

namespace {

constexpr std::size_t kChunk = 1 << 16;

QString zipErrorText(zip_error_t* e) { return QString::fromUtf8(zip_error_strerror(e)); }

bool isFolderMode(zip* archive, std::uint64_t index) {
    std::uint8_t opsys = 0;
    std::uint32_t attributes = 0;
    if (zip_file_get_external_attributes(archive, index, 0, &opsys, &attributes) != 0) return false;
    if (opsys == ZIP_OPSYS_UNIX) return ((attributes >> 16) & 0170000) == 0040000;
    if (opsys == ZIP_OPSYS_DOS) return (attributes & 0x10) != 0;
    return false;
}

}  // namespace

ZipReader::ZipReader(zip* archive) : _archive(archive) {
    const zip_int64_t n = zip_get_num_entries(archive, 0);
    _count = n > 0 ? static_cast<std::uint64_t>(n) : 0;
}

ZipReader::~ZipReader() {
    if (_archive) zip_discard(_archive);
}

std::unique_ptr<ZipReader> ZipReader::open(const QString& windowsPath, QString* error) {
    const auto native = platform::filesApi().nativePath(windowsPath.toStdU16String().c_str());
    if (!native) {
        if (error) *error = QStringLiteral("no native path");
        return nullptr;
    }
    int code = 0;
    zip* archive = zip_open(native->c_str(), ZIP_RDONLY | ZIP_CHECKCONS, &code);
    if (!archive) {
        zip_error_t e;
        zip_error_init_with_code(&e, code);
        if (error) *error = zipErrorText(&e);
        zip_error_fini(&e);
        return nullptr;
    }
    return std::unique_ptr<ZipReader>(new ZipReader(archive));
}

bool ZipReader::listEntries(std::vector<ZipEntry>* out, QString* error) const {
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
    zip_fclose(file);
    if (ok && (total != entry.size || crc.value() != entry.crc)) {
        if (error) *error = QStringLiteral("entry data does not match its header");
        ok = false;
    }
    return ok;
}

}  // namespace tavrel
