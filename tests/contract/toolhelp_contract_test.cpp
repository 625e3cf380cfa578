// Process snapshots: this process and a child it starts, the end of a walk, and the handles
// and record sizes the calls refuse.

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "contract/child_process_fixture.h"
#include "platform/path/win_path.h"
#include "platform/seam/toolhelp.h"

namespace tavrel::contract {
namespace {

using namespace platform;

constexpr auto kNoMoreFiles = static_cast<std::uint32_t>(kERROR_NO_MORE_FILES);
constexpr auto kInvalidHandle = static_cast<std::uint32_t>(kERROR_INVALID_HANDLE);
constexpr auto kInvalidParameter = static_cast<std::uint32_t>(kERROR_INVALID_PARAMETER);

struct Entry {
    std::uint32_t pid = 0;
    std::uint32_t parent = 0;
    std::u16string exe;
};

ProcessEntry32W freshRecord() {
    ProcessEntry32W e;
    e.dwSize = sizeof e;
    return e;
}

// Every entry of the snapshot from its first on, in walking order; the walk must end with
// ERROR_NO_MORE_FILES.
std::vector<Entry> walk(SnapshotHandle h) {
    auto& api = toolhelpApi();
    std::vector<Entry> out;
    ProcessEntry32W e = freshRecord();
    for (bool ok = api.process32FirstW(h, &e); ok; ok = api.process32NextW(h, &e))
        out.push_back({e.th32ProcessID, e.th32ParentProcessID, e.szExeFile});
    EXPECT_EQ(api.getLastError(), kNoMoreFiles);
    return out;
}

const Entry* find(const std::vector<Entry>& entries, std::uint32_t pid) {
    for (const Entry& e : entries)
        if (e.pid == pid) return &e;
    return nullptr;
}

// A snapshot closed when the row ends.
class Snapshot {
public:
    Snapshot() : _h(toolhelpApi().createToolhelp32Snapshot(kTH32CS_SNAPPROCESS, 0)) {}
    ~Snapshot() {
        if (_h != kINVALID_HANDLE_VALUE) toolhelpApi().closeHandle(_h);
    }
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
    ASSERT_GT(entries.size(), 1u);

    const Entry* self = find(entries, ownProcessId());
    ASSERT_NE(self, nullptr) << "this process is listed by its id";
    EXPECT_TRUE(winpath::equalsNoCase(self->exe, ownExecutableBaseName()))
        << winpath::toUtf8(self->exe) << " is not " << winpath::toUtf8(ownExecutableBaseName());
    std::map<std::uint32_t, int> seen;
    for (const Entry& e : entries) ++seen[e.pid];
    for (const auto& [pid, count] : seen) EXPECT_EQ(count, 1) << "id " << pid << " listed twice";

    ProcessEntry32W e = freshRecord();
    EXPECT_EQ(api.process32NextW(s.handle(), &e), 0) << "past the end stays at the end";
    EXPECT_EQ(api.getLastError(), kNoMoreFiles);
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
        ASSERT_NE(api.process32NextW(s.handle(), &e), 0);
        EXPECT_EQ(e.th32ProcessID, entries[1].pid) << "a refused call does not move the walk";
    }
}

TEST(ToolhelpContract, ChildIsListedWhileItRunsAndGoneAfterItEnded) {
    Snapshot before;
    ASSERT_NE(before.handle(), kINVALID_HANDLE_VALUE);

    ChildProcess child;
    ASSERT_NE(child.pid(), 0u) << "the child copy did not start";
    std::vector<Entry> during;
    {
        Snapshot s;
        ASSERT_NE(s.handle(), kINVALID_HANDLE_VALUE);
        during = walk(s.handle());
    }
    EXPECT_EQ(find(walk(before.handle()), child.pid()), nullptr)
        << "a snapshot keeps the processes of its own time";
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

}  // namespace
}  // namespace tavrel::contract
