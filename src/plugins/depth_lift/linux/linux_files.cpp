// The Linux file backend: POSIX calls on native paths.
#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdio>

#include "plugins/depth_lift/seam/files.h"

namespace tavrel::depth_lift::seam {
namespace {

// Ten characters from random bits and a process-wide counter, so two threads or two
// processes writing into one folder do not meet on a name.
std::string uniqueSuffix() {
    static std::atomic<uint64_t> counter{0};
    uint64_t bits = 0;
    if (::getrandom(&bits, sizeof bits, GRND_NONBLOCK) != ssize_t(sizeof bits))
        bits = uint64_t(::getpid()) << 32;
    bits ^= counter.fetch_add(1, std::memory_order_relaxed) * 0x9E3779B97F4A7C15ull;
    static constexpr char kAlphabet[] =
        "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789-_";
    std::string out(10, '0');
    for (char& c : out) {
        c = kAlphabet[bits & 63];
        bits >>= 6;
    }
    return out;
}

class PosixFileApi final : public FileApi {
public:
    bool folderExists(const std::string& path) override { return isFolder(path); }
    bool isFolder(const std::string& path) override {
        struct stat st {};
        return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
    }
    // The temporary file becomes the user's picture by a rename, so it is made with the mode
    // any new file gets (0666 less the umask) rather than mkstemp's 0600; O_EXCL keeps the
    // name ours.
    FileHandle createTemporaryIn(const std::string& folder, std::string& created) override {
        const std::string prefix = folder + (folder.ends_with('/') ? "" : "/") + ".depth_lift-";
        for (int attempt = 0; attempt < 64; ++attempt) {
            const std::string path = prefix + uniqueSuffix();
            const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
            if (fd >= 0) {
                created = path;
                return fd;
            }
            if (errno != EEXIST && errno != EINTR) return kNoFile;
        }
        return kNoFile;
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
