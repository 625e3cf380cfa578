// Process snapshots: this process and a child it starts, the end of a walk, and the handles
// and record sizes the calls refuse; a process's executable path.

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "contract/child_process_fixture.h"
#include "contract/contract_fixture.h"
#include "platform/path/win_path.h"
#include "platform/seam/toolhelp.h"

namespace tavrel::contract {
namespace {

using namespace platform;

// These are cast to uint32_t so they compare with getLastError's unsigned result in EXPECT_EQ.
constexpr auto kNoMoreFiles = static_cast<std::uint32_t>(kERROR_NO_MORE_FILES);
constexpr auto kInvalidHandle = static_cast<std::uint32_t>(kERROR_INVALID_HANDLE);
constexpr auto kInvalidParameter = static_cast<std::uint32_t>(kERROR_INVALID_PARAMETER);

// This is a copy of the record fields the tests compare. It outlives the record, which every call
// overwrites.
struct Entry {
    std::uint32_t pid = 0;
    std::uint32_t parent = 0;
    std::u16string exe;
};

ProcessEntry32W freshRecord() {
    ProcessEntry32W e;
    // dwSize must equal the full record size. RefusesAWrongRecordSizeWithoutMovingTheWalk shows a
    // smaller or unset size is refused.
    e.dwSize = sizeof e;
    return e;
}

// Every entry of the snapshot from its first on, in walking order; the walk must end with
// ERROR_NO_MORE_FILES.
std::vector<Entry> walk(SnapshotHandle h) {
    auto& api = toolhelpApi();
    std::vector<Entry> out;
    // One record is reused for the whole walk; each successful call rewrites it and dwSize stays
    // set.
    ProcessEntry32W e = freshRecord();
    for (bool ok = api.process32FirstW(h, &e); ok; ok = api.process32NextW(h, &e))
        out.push_back({e.th32ProcessID, e.th32ParentProcessID, e.szExeFile});
    // The last error is read right after the call that ended the loop, before anything else can
    // replace it.
    EXPECT_EQ(api.getLastError(), kNoMoreFiles);
    return out;
}

// This is a linear search by id. The returned pointer points into `entries`, so it is only valid
// while that vector lives.
const Entry* find(const std::vector<Entry>& entries, std::uint32_t pid) {
    for (const Entry& e : entries)
        if (e.pid == pid) return &e;
    return nullptr;
}

// A snapshot closed when the row ends.
class Snapshot {
public:
    // The handle may be kINVALID_HANDLE_VALUE if the snapshot failed; each test checks it before
    // walking.
    Snapshot() : _h(toolhelpApi().createToolhelp32Snapshot(kTH32CS_SNAPPROCESS, 0)) {}
    ~Snapshot() {
        if (_h != kINVALID_HANDLE_VALUE) toolhelpApi().closeHandle(_h);
    }
    // Copying is deleted so that each handle is closed by exactly one destructor.
    Snapshot(const Snapshot&) = delete;
    Snapshot& operator=(const Snapshot&) = delete;
    SnapshotHandle handle() const { return _h; }

private:
    SnapshotHandle _h;
};

TEST(ToolhelpContract, SnapshotListsThisProcessAndWalksToTheEnd) {
    auto& api = toolhelpApi();
    Snapshot s;
    ASSERT_NE(s.handle(), kINVALID_HANDLE_VALUE) << api.getLastError();
    const std::vector<Entry> entries = walk(s.handle());
    // More than one entry is required: this process and at least one other.
    ASSERT_GT(entries.size(), 1u);

    const Entry* self = find(entries, ownProcessId());
    ASSERT_NE(self, nullptr) << "this process is listed by its id";
    // szExeFile holds a base name, compared without regard to case.
    EXPECT_TRUE(winpath::equalsNoCase(self->exe, ownExecutableBaseName()))
        << winpath::toUtf8(self->exe) << " is not " << winpath::toUtf8(ownExecutableBaseName());
    std::map<std::uint32_t, int> seen;
    // Each id is counted once per appearance; any count above 1 means the walk listed a process
    // twice.
    for (const Entry& e : entries) ++seen[e.pid];
    for (const auto& [pid, count] : seen) EXPECT_EQ(count, 1) << "id " << pid << " listed twice";

    ProcessEntry32W e = freshRecord();
    EXPECT_EQ(api.process32NextW(s.handle(), &e), 0) << "past the end stays at the end";
    EXPECT_EQ(api.getLastError(), kNoMoreFiles);
    // Calling First rewinds the walk, so a second full walk must find as many entries as the
    // first.
    ASSERT_NE(api.process32FirstW(s.handle(), &e), 0) << "first starts the walk again";
    EXPECT_EQ(e.th32ProcessID, entries.front().pid);
    EXPECT_EQ(walk(s.handle()).size(), entries.size());
}

TEST(ToolhelpContract, RefusesHandlesThatAreNoSnapshot) {
    auto& api = toolhelpApi();
    const struct {
        const char* what;
        SnapshotHandle handle;
    } rows[] = {
        {"null handle", 0},
        {"the invalid handle value", kINVALID_HANDLE_VALUE},
        {"a handle never given out", 0x7FFF0000},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.what);
        for (const bool first : {true, false}) {
            SCOPED_TRACE(first ? "first" : "next");
            ProcessEntry32W e = freshRecord();
            // 4242 is a sentinel: a refused call must leave the caller's record unwritten.
            e.th32ProcessID = 4242;
            EXPECT_EQ(first ? api.process32FirstW(r.handle, &e) : api.process32NextW(r.handle, &e),
                      0);
            EXPECT_EQ(api.getLastError(), kInvalidHandle);
            EXPECT_EQ(e.th32ProcessID, 4242u) << "the record is left alone";
        }
    }
}

TEST(ToolhelpContract, RefusesAWrongRecordSizeWithoutMovingTheWalk) {
    auto& api = toolhelpApi();
    Snapshot s;
    ASSERT_NE(s.handle(), kINVALID_HANDLE_VALUE);
    const std::vector<Entry> entries = walk(s.handle());
    ASSERT_GE(entries.size(), 2u);

    const struct {
        const char* what;
        std::uint32_t size;
        bool null;
    } rows[] = {
        {"size not set", 0, false},
        {"the size of a narrower record", 8, false},
        {"one byte short", sizeof(ProcessEntry32W) - 1, false},
        {"no record", sizeof(ProcessEntry32W), true},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.what);
        ProcessEntry32W e = freshRecord();
        // Each row rewinds to entry 0 first, so the position before the refused calls is known.
        ASSERT_NE(api.process32FirstW(s.handle(), &e), 0);
        ASSERT_EQ(e.th32ProcessID, entries[0].pid);
        for (const bool first : {true, false}) {
            SCOPED_TRACE(first ? "first" : "next");
            ProcessEntry32W bad;
            bad.dwSize = r.size;
            bad.th32ProcessID = 4242;
            ProcessEntry32W* arg = r.null ? nullptr : &bad;
            EXPECT_EQ(
                first ? api.process32FirstW(s.handle(), arg) : api.process32NextW(s.handle(), arg),
                0);
            EXPECT_EQ(api.getLastError(), kInvalidParameter);
            EXPECT_EQ(bad.th32ProcessID, 4242u) << "the record is left alone";
        }
        // Both refused calls came in between, yet Next yields entries[1], so neither one moved the
        // walk.
        ASSERT_NE(api.process32NextW(s.handle(), &e), 0);
        EXPECT_EQ(e.th32ProcessID, entries[1].pid) << "a refused call does not move the walk";
    }
}

TEST(ToolhelpContract, ChildIsListedWhileItRunsAndGoneAfterItEnded) {
    // This snapshot is taken before the child starts.
    Snapshot before;
    ASSERT_NE(before.handle(), kINVALID_HANDLE_VALUE);

    ChildProcess child;
    ASSERT_NE(child.pid(), 0u) << "the child copy did not start";
    std::vector<Entry> during;
    {
        // The scope closes this snapshot right after its walk; only the copied entries are kept.
        Snapshot s;
        ASSERT_NE(s.handle(), kINVALID_HANDLE_VALUE);
        during = walk(s.handle());
    }
    // The older snapshot is walked only now, while the child runs. The pointer into the temporary
    // vector is just compared to null within the same expression.
    EXPECT_EQ(find(walk(before.handle()), child.pid()), nullptr)
        << "a snapshot keeps the processes of its own time";
    // The child is ended before `after` is created, so that snapshot postdates its exit.
    ASSERT_TRUE(child.end());
    Snapshot after;
    ASSERT_NE(after.handle(), kINVALID_HANDLE_VALUE);

    const Entry* listed = find(during, child.pid());
    ASSERT_NE(listed, nullptr) << "the running child is listed by its id";
    EXPECT_TRUE(winpath::equalsNoCase(listed->exe, ownExecutableBaseName()))
        << winpath::toUtf8(listed->exe);
    EXPECT_EQ(listed->parent, ownProcessId());
    EXPECT_EQ(find(walk(after.handle()), child.pid()), nullptr) << "the ended child is gone";
}

TEST(ToolhelpContract, ClosingIsOncePerSnapshotAndLeavesOthersAlone) {
    auto& api = toolhelpApi();
    // `a` is a raw handle closed by hand below, while `b` is closed by its Snapshot destructor.
    const SnapshotHandle a = api.createToolhelp32Snapshot(kTH32CS_SNAPPROCESS, 0);
    Snapshot b;
    ASSERT_NE(a, kINVALID_HANDLE_VALUE);
    ASSERT_NE(b.handle(), kINVALID_HANDLE_VALUE);
    ASSERT_NE(a, b.handle());

    ProcessEntry32W e = freshRecord();
    ASSERT_NE(api.process32FirstW(b.handle(), &e), 0);
    const std::uint32_t firstOfB = e.th32ProcessID;
    ASSERT_NE(api.process32FirstW(a, &e), 0);
    ASSERT_NE(api.process32NextW(a, &e), 0);

    EXPECT_NE(api.closeHandle(a), 0);
    EXPECT_EQ(api.closeHandle(a), 0) << "a second close fails";
    EXPECT_EQ(api.getLastError(), kInvalidHandle);
    EXPECT_EQ(api.process32NextW(a, &e), 0) << "a closed snapshot is no snapshot";
    EXPECT_EQ(api.getLastError(), kInvalidHandle);

    ASSERT_NE(api.process32FirstW(b.handle(), &e), 0) << "the other snapshot still walks";
    EXPECT_EQ(e.th32ProcessID, firstOfB);
}

// The executable path of process `pid` through openProcess and queryFullProcessImageNameW, or
// nothing (with the last error of the failing call).
std::optional<std::u16string> imagePath(std::uint32_t pid, std::uint32_t* error = nullptr) {
    auto& api = toolhelpApi();
    // On failure openProcess answers 0 and the error is taken at once. On success the handle is
    // closed before returning, whatever the query gave.
    const ProcessHandle h = api.openProcess(kPROCESS_QUERY_LIMITED_INFORMATION, 0, pid);
    if (!h) {
        if (error) *error = api.getLastError();
        return std::nullopt;
    }
    char16_t buffer[1024] = {};
    // size goes in as the buffer's capacity in units and comes out as the path length without the
    // NUL.
    std::uint32_t size = 1024;
    const bool ok = api.queryFullProcessImageNameW(h, 0, buffer, &size) != 0;
    // The error is read before closeHandle, which can replace the last error.
    if (!ok && error) *error = api.getLastError();
    EXPECT_NE(api.closeHandle(h), 0);
    if (!ok) return std::nullopt;
    EXPECT_EQ(std::u16string(buffer).size(), size) << "the size is the path's, NUL ended";
    return std::u16string(buffer, size);
}

// The path must be longer than the name and have a backslash just before it. For example,
// "C:\bin\t.exe" matches "t.exe", but "t.exe" alone or "C:\bint.exe" do not.
bool endsWithName(const std::u16string& path, const std::u16string& name) {
    return path.size() > name.size() && (path[path.size() - name.size() - 1] == u'\\') &&
           winpath::equalsNoCase(path.substr(path.size() - name.size()), name);
}

// A process started from a file of the machine names that file; a copy started from the
// test's own file names the same file as the test.
TEST(ToolhelpContract, ImagePathIsTheFileTheProcessRuns) {
    // Unlike szExeFile, this is the full path, hence the suffix check.
    const auto self = imagePath(ownProcessId());
    ASSERT_TRUE(self);
    EXPECT_TRUE(endsWithName(*self, ownExecutableBaseName())) << winpath::toUtf8(*self);

    auto machine = makeMachine();
    // The folder path contains a space, and the child is started from a file of that name placed
    // inside it.
    machine->folder(machine->scratch() + u"\\Games\\Some Game\\bin");
    const std::u16string copy =
        machine->scratch() + u"\\Games\\Some Game\\bin\\" + ownExecutableBaseName();
    {
        ChildProcess placed(copy);
        ASSERT_NE(placed.pid(), 0u) << "the copy in the machine did not start";
        const auto path = imagePath(placed.pid());
        ASSERT_TRUE(path);
        EXPECT_TRUE(winpath::equalsNoCase(*path, copy))
            << winpath::toUtf8(*path) << " is not " << winpath::toUtf8(copy);
        EXPECT_TRUE(placed.end());
    }
    ChildProcess same;
    ASSERT_NE(same.pid(), 0u);
    const auto path = imagePath(same.pid());
    ASSERT_TRUE(path);
    EXPECT_TRUE(winpath::equalsNoCase(*path, *self)) << winpath::toUtf8(*path);
}

TEST(ToolhelpContract, ImagePathRefusesEndedProcessesShortBuffersAndClosedHandles) {
    auto& api = toolhelpApi();
    std::uint32_t ended = 0;
    {
        ChildProcess child;
        ASSERT_NE(child.pid(), 0u);
        ended = child.pid();
        ASSERT_TRUE(child.end());
    }
    // Wine's server lets go of an ended process later than Windows: its id may still open.
    if (!underWine()) {
        std::uint32_t error = 0;
        EXPECT_FALSE(imagePath(ended, &error)) << "an ended process has no handle";
        // Opening an ended process's id answers INVALID_PARAMETER rather than INVALID_HANDLE.
        EXPECT_EQ(error, kInvalidParameter);
    }

    const ProcessHandle h = api.openProcess(kPROCESS_QUERY_LIMITED_INFORMATION, 0, ownProcessId());
    ASSERT_NE(h, 0);
    // Three units cannot hold any full path, so the query answers INSUFFICIENT_BUFFER.
    char16_t small[3] = {u'x', u'x', u'x'};
    std::uint32_t size = 3;
    EXPECT_EQ(api.queryFullProcessImageNameW(h, 0, small, &size), 0);
    EXPECT_EQ(api.getLastError(), static_cast<std::uint32_t>(kERROR_INSUFFICIENT_BUFFER));
    EXPECT_NE(api.closeHandle(h), 0);
    EXPECT_EQ(api.closeHandle(h), 0) << "a second close fails";
    EXPECT_EQ(api.getLastError(), kInvalidHandle);
    char16_t buffer[1024];
    size = 1024;
    EXPECT_EQ(api.queryFullProcessImageNameW(h, 0, buffer, &size), 0)
        << "a closed handle is no process";
    EXPECT_EQ(api.getLastError(), kInvalidHandle);
}

}  // namespace
}  // namespace tavrel::contract
