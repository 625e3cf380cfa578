#pragma once

// The file calls of the JPEG writer: a temporary file in the target's folder, written,
// flushed, closed and then put in place of the target. Paths are native, UTF-8 (UTF-16 for
// the Windows calls).
#include <cstddef>
#include <cstdint>
#include <string>

namespace tavrel::depth_lift::seam {

using FileHandle = intptr_t;
inline constexpr FileHandle kNoFile = -1;

class FileApi {
public:
    virtual ~FileApi() = default;
    virtual bool folderExists(const std::string& path) = 0;
    virtual bool isFolder(const std::string& path) = 0;
    // Creates a new, empty file of a unique name in `folder`; its path goes to `created`.
    virtual FileHandle createTemporaryIn(const std::string& folder, std::string& created) = 0;
    virtual bool write(FileHandle file, const void* data, size_t size) = 0;
    virtual bool flush(FileHandle file) = 0;
    virtual bool close(FileHandle file) = 0;
    // Puts `from` in place of `to`, replacing a file there (MoveFileEx, replace + write-through).
    virtual bool replace(const std::string& from, const std::string& to) = 0;
    virtual bool remove(const std::string& path) = 0;
};

FileApi& fileApi();
void setFileApiForTest(FileApi* api);

}  // namespace tavrel::depth_lift::seam
