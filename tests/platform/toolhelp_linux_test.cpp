// The Linux process snapshots: real child processes found by id and executable base name,
// Wine-run programs by the base of their argv[0].
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/path/utf_text.h"
#include "platform/seam/toolhelp.h"
#include "support/machine_fixture.h"

// posix_spawn takes the environment explicitly; passing environ lets the children inherit this
// process's environment.
extern char** environ;

namespace tavrel::platform {
namespace {

namespace fs = std::filesystem;

// A copy of sleep(1) under `name`, started with `argv0`; killed and reaped at the end.
class Child {
public:
    // Copying /bin/sleep under the row's name makes the executable's base name whatever the test
    // needs, while argv[0] is set separately. The argument "300" keeps the child alive for the
    // whole test, and a failed spawn leaves _pid at 0.
    Child(const fs::path& dir, const std::string& name, const std::string& argv0) {
        const fs::path exe = dir / name;
        fs::copy_file("/bin/sleep", exe, fs::copy_options::overwrite_existing);
        std::string a0 = argv0, a1 = "300";
        // posix_spawn wants mutable char pointers; a0 and a1 own the text and outlive the call.
        char* argv[] = {a0.data(), a1.data(), nullptr};
        if (::posix_spawn(&_pid, exe.c_str(), nullptr, nullptr, argv, environ) != 0) _pid = 0;
    }
    // The child is killed with SIGKILL and then reaped, so no zombie is left; a failed spawn skips
    // both steps.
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

// The snapshot is walked with First and then Next until either call returns false. The end of the
// walk must report ERROR_NO_MORE_FILES, and the handle is closed after the walk. dwSize must be
// set before the first call, because a wrong size is refused.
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

// A native child is reported by its file's own base name, case kept, whatever its argv[0]. A child
// started as a Wine loader is reported by the base of its argv[0], with either separator. Each
// child gets a numbered subfolder.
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
    // The test process itself must appear exactly once.
    EXPECT_EQ(seen.count(static_cast<std::uint32_t>(::getpid())), 1u);
    // Clearing the vector kills and reaps the children before their folders are removed.
    children.clear();
    fs::remove_all(dir);
}

// Opens the process with limited query rights, and size goes in as the buffer's capacity. The
// string is then read using the length the call leaves in size. Distinct markers show whether
// opening or querying failed.
std::string imagePath(ToolhelpApi& api, pid_t pid) {
    const ProcessHandle h =
        api.openProcess(kPROCESS_QUERY_LIMITED_INFORMATION, 0, static_cast<std::uint32_t>(pid));
    if (!h) return "(no handle)";
    char16_t buffer[1024];
    std::uint32_t size = 1024;
    const bool ok = api.queryFullProcessImageNameW(h, 0, buffer, &size) != 0;
    api.closeHandle(h);
    return ok ? utf::toUtf8(std::u16string(buffer, size)) : "(no path)";
}

// Full paths in the machine's terms: a native program on the drive that holds it, a Wine-run
// one by argv[0] mapped through the machine's drives (names in the case they have there).
TEST(ToolhelpLinux, ImagePathsAreTheMachinesPaths) {
    tavrel::test::MachineBuilder m;
    const std::string d = m.drive('d');
    m.file("Games/Hidden Tide/HiddenTide.exe", "MZ");
    m.folder("Games/Native Game");
    std::filesystem::create_directories(d + "/G");
    const fs::path outside = fs::temp_directory_path() / ("image-" + std::to_string(::getpid()));
    fs::create_directories(outside);
    const struct {
        fs::path dir;
        const char* file;
        const char* argv0;
        std::string expected;
    } rows[] = {
        {m.driveC() + "/Games/Native Game", "run", "whatever", "C:\\Games\\Native Game\\run"},
        {d + "/G", "g", "g", "D:\\G\\g"},
        {outside / "a", "wine64-preloader", "c:\\games\\hidden tide\\HiddenTide.exe",
         "C:\\Games\\Hidden Tide\\HiddenTide.exe"},
        {outside / "b", "wine-preloader", "C:/Games/Hidden Tide/HiddenTide.exe",
         "C:\\Games\\Hidden Tide\\HiddenTide.exe"},
        {outside / "c", "wine64", "Z:/home/u/Forward.exe", "Z:\\home\\u\\Forward.exe"},
        {outside / "d", "native", "x", "\\\\?\\unix" + (outside / "d" / "native").string()},
    };
    std::vector<std::unique_ptr<Child>> children;
    for (const auto& row : rows) {
        fs::create_directories(row.dir);
        children.push_back(std::make_unique<Child>(row.dir, row.file, row.argv0));
        ASSERT_GT(children.back()->pid(), 0) << row.file;
    }
    ToolhelpApi& api = systemToolhelpApi();
    for (size_t i = 0; i < children.size(); ++i) {
        SCOPED_TRACE(rows[i].file);
        std::string want = rows[i].expected;
        // The native path in that row uses slashes, but the reported path uses backslashes
        // throughout.
        if (want.starts_with("\\\\?\\unix")) std::replace(want.begin(), want.end(), '/', '\\');
        EXPECT_EQ(imagePath(api, children[i]->pid()), want);
    }
    children.clear();
    fs::remove_all(outside);
}

// The refusals checked are: an unknown handle, a snapshot with no flags, and an entry whose dwSize
// is 8. Closing the same snapshot twice fails the second time, and a closed snapshot can't be
// walked.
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
