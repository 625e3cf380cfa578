#pragma once

// The durability the app's own writes have, given to a baseline tool's output, so a
// comparison does not set a flushed write against one left in the page cache.

#include <fcntl.h>
#include <unistd.h>

#include <filesystem>
#include <string>

namespace tavrel::durable {

// The durability the app's own writes have, for a baseline tool's output: an fsync of the
// path (a file, or a folder's entries).
inline void fsyncPath(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return;
    ::fsync(fd);
    ::close(fd);
}
// A file and the folder that names it.
inline void syncFileAndFolder(const std::string& file) {
    fsyncPath(file);
    fsyncPath(std::filesystem::path(file).parent_path().string());
}
// Every file and folder below `dir`, and `dir` itself.
inline void syncTree(const std::string& dir) {
    std::error_code ec;
    for (auto it = std::filesystem::recursive_directory_iterator(dir, ec);
         !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec))
        fsyncPath(it->path().string());
    fsyncPath(dir);
}

// Waits until every write of the file system that holds `path` is on the disk, whoever made
// it: between a benchmark's setup and its timed parts, so that neither side pays for the
// writeback the setup or the other side left behind.
inline void settle(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return;
    ::syncfs(fd);
    ::close(fd);
}

}  // namespace tavrel::durable
