#pragma once

#include <QString>
#include <cstdint>

namespace tavrel {

// What a picked path turned out to be.
enum class PickedFileKind {
    file,      // a regular file, or a link to one
    missing,   // nothing there (the record keeps size 0)
    notAFile,  // a folder, a named pipe, a socket or a device: never imported
};

// A file the user picked for import.
struct PickedFile {
    QString name;           // the last component of the path, extension included
    QString path;           // the full Windows-form path
    std::int64_t size = 0;  // bytes when picked; 0 when it did not exist then
    PickedFileKind kind = PickedFileKind::file;

    bool operator==(const PickedFile&) const = default;
};

}  // namespace tavrel
