#pragma once

// Reading ZIP archives through libzip: the archive is opened by its native path (checked for
// consistency), its entries listed, and each entry streamed out in chunks, never whole.

#include <QString>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

struct zip;

namespace tavrel {

struct ZipEntry {
    std::uint64_t index = 0;
    QString name;  // as stored, every "\" made "/"
    bool isFolder = false;
    std::uint64_t size = 0;  // declared uncompressed size
    std::uint32_t crc = 0;   // declared CRC-32
};

class ZipReader {
public:
    // The archive at a Windows-form path; null with the reason in `error`. With `maxEntries`
    // an archive whose end record declares more entries is refused before its central
    // directory is parsed (a million entries would cost seconds and hundreds of MB).
    static std::unique_ptr<ZipReader> open(const QString& windowsPath, QString* error,
                                           std::uint64_t maxEntries = 0);
    // The entry count the end-of-central-directory record declares (its ZIP64 form when the
    // plain one is saturated); none when no such record is found.
    static std::optional<std::uint64_t> declaredEntryCount(const QString& windowsPath);
    ~ZipReader();
    ZipReader(const ZipReader&) = delete;
    ZipReader& operator=(const ZipReader&) = delete;

    std::uint64_t entryCount() const { return _count; }
    // Every entry in archive order; false with the reason when a header cannot be read.
    bool listEntries(std::vector<ZipEntry>* out, QString* error) const;

    // Hands the entry's bytes to `sink` chunk by chunk. Fails when the entry yields more
    // than `limit` bytes, when the data or its CRC-32 is bad, or when `sink` answers false.
    bool stream(const ZipEntry& entry, std::uint64_t limit,
                const std::function<bool(const char*, std::size_t)>& sink, QString* error) const;

private:
    explicit ZipReader(zip* archive);
    zip* _archive;
    std::uint64_t _count = 0;
};

}  // namespace tavrel
