// The Linux process snapshots: real child processes found by id and executable base name,
// Wine-run programs by the base of their argv[0].
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "platform/path/utf_text.h"
#include "platform/seam/toolhelp.h"

extern char** environ;

namespace tavrel::platform {
namespace {

namespace fs = std::filesystem;

// A copy of sleep(1) under `name`, started with `argv0`; killed and reaped at the end.
class Child {
public:
    Child(const fs::path& dir, const std::string& name, const std::string& argv0) {
        const fs::path exe = dir / name;
        fs::copy_file("/bin/sleep", exe, fs::copy_options::overwrite_existing);
        std::string a0 = argv0, a1 = "300";
        char* argv[] = {a0.data(), a1.data(), nullptr};
        if (::posix_spawn(&_pid, exe.c_str(), nullptr, nullptr, argv, environ) != 0) _pid = 0;
    }
    ~Child() {
        if (_pid > 0) {
            ::kill(_pid, SIGKILL);
            ::waitpid(_pid, nullptr, 0);
        }
    }
    pid_t pid() const { return _pid; }

private:
    pid_t _pid = 0;
};

std::map<std::uint32_t, std::string> snapshot(ToolhelpApi& api) {
    std::map<std::uint32_t, std::string> out;
    const SnapshotHandle h = api.createToolhelp32Snapshot(kTH32CS_SNAPPROCESS, 0);
    EXPECT_NE(h, kINVALID_HANDLE_VALUE);
    ProcessEntry32W e;
    e.dwSize = sizeof e;
    for (bool ok = api.process32FirstW(h, &e); ok; ok = api.process32NextW(h, &e))
        out[e.th32ProcessID] = utf::toUtf8(e.szExeFile);
    EXPECT_EQ(api.getLastError(), static_cast<std::uint32_t>(kERROR_NO_MORE_FILES));
    EXPECT_NE(api.closeHandle(h), 0);
    return out;
}

TEST(ToolhelpLinux, ChildrenAppearByIdAndExecutableBaseName) {
    const fs::path dir = fs::temp_directory_path() / ("toolhelp-" + std::to_string(::getpid()));
    fs::create_directories(dir);
    const struct {
        const char* file;
        const char* argv0;
        const char* expected;
    } rows[] = {
        {"Upper Game.EXE", "whatever", "Upper Game.EXE"},
        {"wine64-preloader", "C:\\Games\\Hidden Tide\\HiddenTide.exe", "HiddenTide.exe"},
        {"wine-preloader", "Z:/home/u/Games/Forward.exe", "Forward.exe"},
        {"wine64", "Plain.exe", "Plain.exe"},
    };
    std::vector<std::unique_ptr<Child>> children;
    for (const auto& row : rows) {
        const fs::path sub = dir / std::to_string(children.size());
        fs::create_directories(sub);
        children.push_back(std::make_unique<Child>(sub, row.file, row.argv0));
        ASSERT_GT(children.back()->pid(), 0) << row.file;
    }
    // posix_spawn returns once the child runs its own image.
    const std::map<std::uint32_t, std::string> seen = snapshot(systemToolhelpApi());
    for (size_t i = 0; i < children.size(); ++i) {
        SCOPED_TRACE(rows[i].file);
        const auto it = seen.find(static_cast<std::uint32_t>(children[i]->pid()));
        ASSERT_NE(it, seen.end());
        EXPECT_EQ(it->second, rows[i].expected);
    }
    EXPECT_EQ(seen.count(static_cast<std::uint32_t>(::getpid())), 1u);
    children.clear();
    fs::remove_all(dir);
}

TEST(ToolhelpLinux, BadHandlesAndSizesAreRefusedAsWindowsDoes) {
    ToolhelpApi& api = systemToolhelpApi();
    ProcessEntry32W e;
    e.dwSize = sizeof e;
    EXPECT_EQ(api.process32FirstW(12345, &e), 0);
    EXPECT_EQ(api.getLastError(), static_cast<std::uint32_t>(kERROR_INVALID_HANDLE));
    EXPECT_EQ(api.createToolhelp32Snapshot(0, 0), kINVALID_HANDLE_VALUE);
    EXPECT_EQ(api.getLastError(), static_cast<std::uint32_t>(kERROR_INVALID_PARAMETER));

    const SnapshotHandle h = api.createToolhelp32Snapshot(kTH32CS_SNAPPROCESS, 0);
    ProcessEntry32W small;
    small.dwSize = 8;
    EXPECT_EQ(api.process32FirstW(h, &small), 0);
    EXPECT_EQ(api.getLastError(), static_cast<std::uint32_t>(kERROR_INVALID_PARAMETER));
    EXPECT_NE(api.closeHandle(h), 0);
    EXPECT_EQ(api.closeHandle(h), 0);
    EXPECT_EQ(api.process32NextW(h, &e), 0);
    EXPECT_EQ(api.getLastError(), static_cast<std::uint32_t>(kERROR_INVALID_HANDLE));
}

}  // namespace
}  // namespace tavrel::platform
