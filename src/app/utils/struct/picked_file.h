#pragma once

#include <QString>
#include <cstdint>

namespace tavrel {

// A file the user picked for import.
struct PickedFile {
    QString name;           // the last component of the path, extension included
    QString path;           // the full Windows-form path
    std::int64_t size = 0;  // bytes when picked; 0 when it did not exist then

    bool operator==(const PickedFile&) const = default;
};

}  // namespace tavrel
