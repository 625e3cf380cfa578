#pragma once

// The durability the app's own writes have, given to a baseline tool's output, so a
// comparison does not set a flushed write against one left in the page cache.

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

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

// The same on `threads` threads at once: the file system commits flushes that wait together
// in one go, so this is the strongest baseline of that durability, as fast as the placement's
// own flushes on their threads can hope to be. The folders go last, once their files are.
inline void syncTreeOnThreads(const std::string& dir, int threads) {
    std::vector<std::string> files, folders;
    std::error_code ec;
    for (auto it = std::filesystem::recursive_directory_iterator(dir, ec);
         !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec))
        (it->is_directory(ec) ? folders : files).push_back(it->path().string());
    folders.push_back(dir);
    const auto onThreads = [threads](const std::vector<std::string>& paths) {
        std::atomic<std::size_t> next{0};
        std::vector<std::thread> workers;
        for (int t = 0; t < threads; ++t)
            workers.emplace_back([&] {
                for (std::size_t i; (i = next.fetch_add(1)) < paths.size();) fsyncPath(paths[i]);
            });
        for (auto& w : workers) w.join();
    };
    onThreads(files);
    onThreads(folders);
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
