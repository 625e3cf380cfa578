// The Linux file backend: POSIX calls on native paths.
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <vector>

#include "plugins/depth_lift/seam/files.h"

namespace tavrel::depth_lift::seam {
namespace {

class PosixFileApi final : public FileApi {
public:
    bool folderExists(const std::string& path) override { return isFolder(path); }
    bool isFolder(const std::string& path) override {
        struct stat st {};
        return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
    }
    FileHandle createTemporaryIn(const std::string& folder, std::string& created) override {
        std::string pattern = folder + (folder.ends_with('/') ? "" : "/") + ".depth_lift-XXXXXX";
        std::vector<char> buf(pattern.begin(), pattern.end());
        buf.push_back('\0');
        int fd = ::mkstemp(buf.data());
        if (fd < 0) return kNoFile;
        created = buf.data();
        return fd;
    }
    bool write(FileHandle file, const void* data, size_t size) override {
        const char* p = static_cast<const char*>(data);
        while (size > 0) {
            ssize_t n = ::write(int(file), p, size);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) return false;
            p += n;
            size -= size_t(n);
        }
        return true;
    }
    bool flush(FileHandle file) override { return ::fsync(int(file)) == 0; }
    bool close(FileHandle file) override { return ::close(int(file)) == 0; }
    bool replace(const std::string& from, const std::string& to) override {
        if (isFolder(to)) return false;
        return std::rename(from.c_str(), to.c_str()) == 0;
    }
    bool remove(const std::string& path) override { return ::unlink(path.c_str()) == 0; }
};

}  // namespace

FileApi& backendFileApi() {
    static PosixFileApi api;
    return api;
}

}  // namespace tavrel::depth_lift::seam
