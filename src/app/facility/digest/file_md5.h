#pragma once

// The MD5 of a file, streamed through the Windows-path file layer in bounded pieces, so a
// file of any size is hashed with the same small buffer. Safe on any thread.

#include <QString>
#include <cstdint>

namespace tavrel::digest {

struct FileDigest {
    bool ok = false;
    std::int64_t length = 0;  // the bytes read
    QString md5;              // lower-case hexadecimal, empty unless ok
    std::uint32_t error = 0;  // the Win32 code of the failing call
    QString errorText;        // "open failed (2)", for the log line
};

// Reads the file at the Windows-form path from its start to its end.
FileDigest md5OfFile(const QString& windowsPath, std::uint32_t bufferSize = 1u << 20);

}  // namespace tavrel::digest
