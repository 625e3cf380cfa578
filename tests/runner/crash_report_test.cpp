/*
 * Tests the host's crash-report agent setup against the agent library at kAgent, reading back what
 * that library recorded through its exported functions. The fixture installs fake process and
 * folder seams, so every path and clock value is fixed. Tests cover the order and text of the
 * agent calls, the bytes of the configuration record, each failure path, and the callback that
 * attaches the day's main log. A replaced global operator new counts this thread's allocations.
 * That lets the tests check that the crash callback and the library's crash handler allocate
 * nothing and read no clock. The log day comes from PrepareCrashReportRecord or
 * announceMainLogDay, never from the clock at attach time.
 */
#include "runner/host/crash_report.h"

#include <dlfcn.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <QFile>
#include <QTemporaryDir>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <new>

#include "host_fakes_fixture.h"
#include "platform/linux/machine.h"
#include "platform/seam/folders.h"
#include "platform/seam/main_log_day.h"
#include "utils/app_paths.h"

// Allocations of this thread while counting is on (the crash callback must make none).
namespace {
// Thread-local, so only allocations made by the test thread between switching counting on and off
// are counted; other threads' allocations leave the count alone.
thread_local bool tCountAllocations = false;
thread_local int tAllocations = 0;
}  // namespace

// A request for zero bytes is sent to malloc as one byte, so a distinct non-null pointer still
// comes back. A failed malloc throws bad_alloc, as operator new must.
void* operator new(std::size_t size) {
    if (tCountAllocations) ++tAllocations;
    if (void* p = std::malloc(size ? size : 1)) return p;
    throw std::bad_alloc();
}
// Both plain and sized delete are replaced, so every block from the malloc-based new above is
// released with free and never reaches another allocator.
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }

namespace tavrel::host {
namespace {

// The same file is given to the fake process as agentLibraryPath and is opened again by
// AgentRecord. dlopen of an already loaded file returns its existing handle, so the record reads
// the state the host's calls wrote.
const std::string kAgent = std::string(TAVREL_BINARY_DIR) + "/bin/libclient_extension.so";

// Answers only CSIDL_APPDATA, and only while roaming holds a value; anything else gets a failure
// code. Setting roaming to nullopt makes every lookup fail. lookups counts every call, so a test
// can prove the callback looked up no folder.
class FakeFolders : public platform::FoldersApi {
public:
    std::optional<std::u16string> roaming = u"C:\\users\\t\u00E9ster\\AppData\\Roaming";
    int lookups = 0;
    std::int32_t shGetFolderPathW(std::uintptr_t, std::int32_t csidl, std::uintptr_t, std::uint32_t,
                                  char16_t* path) override {
        ++lookups;
        if (!roaming || csidl != platform::kCSIDL_APPDATA)
            return static_cast<std::int32_t>(0x80070002u);
        // Copies size+1 units so the terminator comes along; the caller's buffer must hold the
        // whole roaming path.
        std::char_traits<char16_t>::copy(path, roaming->c_str(), roaming->size() + 1);
        return 0;
    }
    // Every environment lookup reports nothing found.
    std::uint32_t getEnvironmentVariableW(const char16_t*, char16_t*, std::uint32_t) override {
        return 0;
    }
};

// The stand-in's record of calls, reached through the library the host loaded.
struct AgentRecord {
    // Null when the file cannot be loaded; SetUp asserts on it before any accessor calls dlsym on
    // the handle.
    void* lib = ::dlopen(kAgent.c_str(), RTLD_NOW);
    std::string calls() {
        // Each accessor resolves its symbol on every call. The returned text holds one line per
        // recorded call since the last reset.
        return reinterpret_cast<const char* (*)()>(::dlsym(lib, "faultix_standin_calls"))();
    }
    std::vector<unsigned char> config() {
        // Sized to 128 before the library fills it, and cleared when the library reports no
        // record, so a size check tells "no record" from "record".
        std::vector<unsigned char> out(128);
        if (!reinterpret_cast<bool (*)(unsigned char*)>(::dlsym(lib, "faultix_standin_config"))(
                out.data()))
            out.clear();
        return out;
    }
    void collectReport() {
        reinterpret_cast<void (*)()>(::dlsym(lib, "faultix_standin_collect_report"))();
    }
    void reset() { reinterpret_cast<void (*)()>(::dlsym(lib, "faultix_standin_reset"))(); }
    // What the stand-in's handler does on a crash, minus the signal.
    void reportCrash(int signal) {
        reinterpret_cast<void (*)(int)>(::dlsym(lib, "faultix_standin_report_crash"))(signal);
    }
};

// Member order matters: fakes and folders are built before the seam override f that points at
// folders. They are destroyed in reverse, so the override is removed before folders dies.
class CrashAgent : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_NE(record.lib, nullptr) << ::dlerror();
        // The library stays loaded for the whole process, so its record is cleared for each test.
        record.reset();
        fakes.process.modulePath = u"Z:\\opt\\host\\tavrel_lite";
        fakes.process.tempPath = u"C:\\users\\t\\Temp\\";
        fakes.process.agentLibraryPath = kAgent;
        // Fields run year, month, day-of-week, day. {2026, 12, 1, 14} therefore names the file
        // 2026-12-14.main.log.
        fakes.process.localTime = platform::SystemTime{2026, 12, 1, 14, 10, 0, 0, 0};
        setCurrentHostEdition(&kLiteHost);
    }
    // The environment variables are unset here too, because an ASSERT that fails in a test returns
    // before that test's own unsetenv.
    void TearDown() override {
        setCurrentHostEdition(nullptr);
        platform::setMainLogDayListener(nullptr);
        ::unsetenv("TAVREL_CRASH_AGENT_NO_AGENT");
        ::unsetenv("TAVREL_CRASH_AGENT_INIT_RESULT");
    }
    testing::HostFakes fakes;
    FakeFolders folders;
    platform::ScopedSeamOverride<platform::FoldersApi> f{&platform::setFoldersApiForTest, folders};
    AgentRecord record;
};

TEST_F(CrashAgent, CallsInOrderWithTheTextsTheHostBuilds) {
    ASSERT_TRUE(LoadCrashReportAgent(kLiteHost));
    // The system folders first, then only the copy beside the executable, by full path.
    EXPECT_EQ(fakes.process.loads,
              (std::vector<std::string>{"search:client_extension.dll",
                                        "full:Z:\\opt\\host\\client_extension.dll"}));
    // tempPath already ends in a backslash and a separator is added, so "Temp\\Harvale" shows a
    // doubled backslash. The handler and extra-handler paths come from the folder of modulePath.
    EXPECT_EQ(record.calls(),
              "factory\n"
              "2 handler=Z:\\opt\\host\\crashpad_handler.exe data=C:\\users\\t\\Temp\\\\Harvale "
              "data2=C:\\users\\t\\Temp\\\\Harvale id=7e03b1a6c4 "
              "key=4f8e2a91-6d3c-4b7e-9a05-c2d18e7f3b60 "
              "version=1.4.0.14 bundle=com.pelm.tavrel names=tavrel,tavrel build=14\n"
              "31 true\n"
              "21\n"
              "20 true\n"
              "28 true Z:\\opt\\host\\faultix_extra_handler.dll\n"
              "10 callback 0\n"
              "13 true 10485760\n"
              "7 tavrel4711 Tavrel_pid\n"
              "7 is_pop_dialog true\n"
              "33 tavrel\n");
}

// Every multi-byte field is read little-endian. The checks cover the leading size of 128, ten
// non-null 8-byte fields at offsets 8 to 80, zero bytes from 88 to 111, 5000 at 112, seven single
// bytes from 116, and zero at 124.
TEST_F(CrashAgent, ConfigurationRecordBytes) {
    ASSERT_TRUE(LoadCrashReportAgent(kFullHost));
    const std::vector<unsigned char> c = record.config();
    ASSERT_EQ(c.size(), 128u);
    auto u32 = [&](std::size_t o) {
        // The top byte is cast to uint32 first. A byte of 128 or more promoted to int and shifted
        // by 24 would overflow. Example: bytes 80 00 00 00 give 128.
        return c[o] | c[o + 1] << 8 | c[o + 2] << 16 | std::uint32_t(c[o + 3]) << 24;
    };
    EXPECT_EQ(u32(0), 128u);
    for (std::size_t o = 8; o < 88; o += 8) {
        std::uint64_t p = 0;
        std::memcpy(&p, &c[o], 8);
        EXPECT_NE(p, 0u) << "pointer at " << o;
    }
    for (std::size_t o = 88; o < 112; ++o) EXPECT_EQ(c[o], 0) << "byte " << o;
    EXPECT_EQ(u32(112), 5000u);
    EXPECT_EQ((std::vector<unsigned char>(c.begin() + 116, c.begin() + 123)),
              (std::vector<unsigned char>{1, 1, 1, 1, 0, 0, 0}));
    EXPECT_EQ(u32(124), 0u);
    EXPECT_NE(
        record.calls().find("version=1.4.0.13 bundle=com.pelm.tavrel names=tavrel,tavrel build=13"),
        std::string::npos);
}

// The first case stops right after the factory's null result. The second stops after the "2" call,
// so no "31" line appears.
TEST_F(CrashAgent, SetUpEndsAtANullAgentOrAFailedInitialisation) {
    ::setenv("TAVREL_CRASH_AGENT_NO_AGENT", "1", 1);
    EXPECT_FALSE(LoadCrashReportAgent(kLiteHost));
    EXPECT_EQ(record.calls(), "factory null\n");
    ::unsetenv("TAVREL_CRASH_AGENT_NO_AGENT");

    record.reset();
    ::setenv("TAVREL_CRASH_AGENT_INIT_RESULT", "1", 1);
    EXPECT_FALSE(LoadCrashReportAgent(kLiteHost));
    const std::string calls = record.calls();
    // rfind with position 0 only checks whether calls starts with that text.
    EXPECT_EQ(calls.rfind("factory\n2 handler=", 0), 0u);
    EXPECT_EQ(calls.find("\n31 "), std::string::npos);
}

TEST_F(CrashAgent, MissingLibraryAndNoExecutableFolder) {
    fakes.process.agentLibraryPath.reset();
    EXPECT_FALSE(LoadCrashReportAgent(kLiteHost));
    fakes.process.loads.clear();
    // modulePath has no backslash, so no folder is known and only the system search is tried.
    fakes.process.modulePath = u"tavrel_lite";  // no folder: no full-path attempt at all
    EXPECT_FALSE(LoadCrashReportAgent(kLiteHost));
    EXPECT_EQ(fakes.process.loads, (std::vector<std::string>{"search:client_extension.dll"}));
}

// pathLength counts UTF-16 units: the 72 includes "é" as one unit, though the expected text spells
// it as the two UTF-8 bytes C3 A9. nameLength 4 is "Logs".
TEST_F(CrashAgent, ReportGetsTheDaysMainLog) {
    ASSERT_TRUE(LoadCrashReportAgent(kLiteHost));
    record.collectReport();
    EXPECT_NE(
        record.calls().find(
            "attach pid=4711 name=Logs nameLength=4 path=C:\\users\\t\xC3\xA9ster\\AppData\\Roaming"
            "\\ulvex\\TavrelLite\\log\\2026-12-14.main.log pathLength=72\n"),
        std::string::npos)
        << record.calls();
}

// The stand-in's crash handler runs in a signal handler of the crashed process: the
// attachments and the report file are made without one allocation (nothing that may take the
// allocator's lock, which the crashed thread may hold), and the report names the signal and
// both the attachments collected before and the crash's own.
TEST_F(CrashAgent, TheStandInsCrashReportIsWrittenWithoutAllocating) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    ::setenv("TAVREL_CRASH_REPORT_DIR", dir.path().toLocal8Bit().constData(), 1);
    // The handler takes the report folder at load time, so the variable is set just before loading
    // and can be removed right after.
    const bool loaded = LoadCrashReportAgent(kLiteHost);  // the handler reads the folder now
    ::unsetenv("TAVREL_CRASH_REPORT_DIR");
    ASSERT_TRUE(loaded);
    record.collectReport();  // one attachment before the crash
    // The log writer moved on to the next day's file; the clock would name another day.
    platform::announceMainLogDay(2026, 12, 15);
    fakes.process.localTime = platform::SystemTime{2026, 12, 3, 16, 0, 0, 0, 0};

    const int clockReads = fakes.process.localTimeReads;
    // The counting window brackets only the crash call.
    tAllocations = 0;
    tCountAllocations = true;
    record.reportCrash(SIGABRT);
    tCountAllocations = false;
    EXPECT_EQ(tAllocations, 0);
    EXPECT_EQ(fakes.process.localTimeReads, clockReads);

    // The report file is named with this process's pid.
    QFile report(dir.filePath(QStringLiteral("report-%1.txt").arg(::getpid())));
    ASSERT_TRUE(report.open(QIODevice::ReadOnly));
    const std::string folder =
        "C:\\users\\t\xC3\xA9ster\\AppData\\Roaming\\ulvex\\TavrelLite\\log\\";
    EXPECT_EQ(report.readAll().toStdString(),
              "signal " + std::to_string(SIGABRT) + "\n" +  //
                  "attach pid=4711 name=Logs nameLength=4 path=" + folder +
                  "2026-12-14.main.log pathLength=72\n" +  //
                  "attach pid=4711 name=Logs nameLength=4 path=" + folder +
                  "2026-12-15.main.log pathLength=72\n");
}

// A report object whose add-file slot keeps what it got in fixed storage.
struct FakeReport {
    // Static storage lets addFile, a plain function placed in the slot table, record what it got
    // without capturing state or allocating.
    static inline std::uint32_t pid = 0;
    static inline char16_t path[8192];
    static inline std::int32_t pathLength = -1;
    static void addFile(crash::Object*, std::uint32_t p, const char16_t*, std::int32_t,
                        const char16_t* text, std::int32_t length) {
        pid = p;
        pathLength = length;
        std::char_traits<char16_t>::copy(path, text, static_cast<std::size_t>(length) + 1);
    }
    // Only slot 5 is filled; a call through any other slot would go through a null pointer.
    void* table[crash::kReportSlots] = {
        nullptr, nullptr, nullptr, nullptr, nullptr, reinterpret_cast<void*>(&FakeReport::addFile)};
    crash::Object object{table};
    std::u16string attach() {
        // Reset first, so "(nothing)" shows when addFile was never called.
        pathLength = -1;
        AttachLogFileToReport(&object);
        return pathLength < 0 ? std::u16string(u"(nothing)")
                              : std::u16string(path, static_cast<std::size_t>(pathLength));
    }
};

// The callback may run inside a signal handler: it reads no clock (the local-time
// conversion reads the time-zone files and allocates), looks up no folder and allocates
// nothing. The day comes from the preparation and, later, from the log writer's
// announcement of the main worker's new day file.
TEST_F(CrashAgent, CallbackReadsNoClockLooksUpNoFolderAndAllocatesNothing) {
    const std::u16string folder =
        u"C:\\users\\t\u00E9ster\\AppData\\Roaming\\ulvex\\TavrelLite\\log";
    FakeReport report;
    struct Case {
        const char* name;
        bool prepare;                // true: prepared now; false: a day announced
        platform::SystemTime clock;  // the clock while preparing, and while attaching
        bool clockFails;             // while preparing
        int year, month, day;        // announced
        std::u16string file;
    };
    // "no clock" prepares while the clock fails and falls back to output.log. Announced days are
    // written without zero padding, so 3 and 5 give 2026-3-5, and a five-digit year is written in
    // full.
    const Case cases[] = {
        {"prepared", true, {2026, 12, 1, 14, 0, 0, 0, 0}, false, 0, 0, 0, u"\\2026-12-14.main.log"},
        {"no clock", true, {}, true, 0, 0, 0, u"\\output.log"},
        {"announced",
         false,
         {2026, 12, 1, 14, 0, 0, 0, 0},
         false,
         2026,
         3,
         5,
         u"\\2026-3-5.main.log"},
        {"five digits",
         false,
         {2026, 12, 1, 14, 0, 0, 0, 0},
         false,
         10000,
         1,
         1,
         u"\\10000-1-1.main.log"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fakes.process.localTime = c.clock;
        fakes.process.localTimeFails = c.clockFails;
        if (c.prepare)
            PrepareCrashReportRecord(kLiteHost.windowTitle);
        else
            platform::announceMainLogDay(c.year, c.month, c.day);
        // The clock moved on and would fail: neither reaches the report.
        fakes.process.localTime = platform::SystemTime{2031, 7, 2, 9, 0, 0, 0, 0};
        // The clock's failure flag is flipped after preparing. Because attaching reads no clock,
        // the expected file stays the same either way.
        fakes.process.localTimeFails = !c.clockFails;
        const int lookups = folders.lookups;
        const int clockReads = fakes.process.localTimeReads;
        tAllocations = 0;
        tCountAllocations = true;
        FakeReport::pathLength = -1;
        AttachLogFileToReport(&report.object);
        tCountAllocations = false;
        EXPECT_EQ(tAllocations, 0);
        EXPECT_EQ(fakes.process.localTimeReads, clockReads);
        EXPECT_EQ(folders.lookups, lookups);
        ASSERT_GE(FakeReport::pathLength, 0);
        EXPECT_EQ(
            std::u16string(FakeReport::path, static_cast<std::size_t>(FakeReport::pathLength)),
            folder + c.file);
        EXPECT_EQ(FakeReport::pid, 4711u);
    }

    // The log folder changed (another roaming folder): prepared again, attached from there,
    // and a later day is attached in that folder.
    folders.roaming = u"D:\\profiles\\x";
    fakes.process.localTimeFails = false;
    // Day field 2 gives 2027-1-2. After the announcement of day 3, attaching twice gives the same
    // file, so an announcement is not used up by an attach.
    fakes.process.localTime = platform::SystemTime{2027, 1, 0, 2, 0, 0, 0, 0};
    PrepareCrashReportRecord(kFullHost.windowTitle);
    EXPECT_EQ(report.attach(), u"D:\\profiles\\x\\pelm\\3D Vantoria\\log\\2027-1-2.main.log");
    platform::announceMainLogDay(2027, 1, 3);
    EXPECT_EQ(report.attach(), u"D:\\profiles\\x\\pelm\\3D Vantoria\\log\\2027-1-3.main.log");
    EXPECT_EQ(report.attach(), u"D:\\profiles\\x\\pelm\\3D Vantoria\\log\\2027-1-3.main.log");
}

TEST_F(CrashAgent, DailyLogPathDates) {
    struct Case {
        platform::SystemTime time;
        bool timeFails;
        bool roamingFails;
        std::u16string title;
        std::u16string path;
    };
    const Case cases[] = {
        {{2026, 12, 1, 14, 0, 0, 0, 0},
         false,
         false,
         u"TavrelLite",
         u"C:\\users\\t\u00E9ster\\AppData\\Roaming\\ulvex\\TavrelLite\\log\\2026-12-14.main.log"},
        {{2026, 3, 4, 5, 0, 0, 0, 0},
         false,
         false,
         u"TavrelLite",
         u"C:\\users\\t\u00E9ster\\AppData\\Roaming\\ulvex\\TavrelLite\\log\\2026-3-5.main.log"},
        {{2026, 3, 4, 5, 0, 0, 0, 0},
         false,
         false,
         u"3D Vantoria",
         u"C:\\users\\t\u00E9ster\\AppData\\Roaming\\pelm\\3D Vantoria\\log\\2026-3-5.main.log"},
        {{},
         true,
         false,
         u"TavrelLite",
         u"C:\\users\\t\u00E9ster\\AppData\\Roaming\\ulvex\\TavrelLite\\log\\output.log"},
        {{2026, 1, 4, 1, 0, 0, 0, 0},
         false,
         true,
         u"TavrelLite",
         u"\\ulvex\\TavrelLite\\log\\2026-1-1.main.log"},
    };
    for (const Case& c : cases) {
        fakes.process.localTime = c.time;
        fakes.process.localTimeFails = c.timeFails;
        folders.roaming =
            c.roamingFails
                ? std::nullopt
                : std::optional<std::u16string>(u"C:\\users\\t\u00E9ster\\AppData\\Roaming");
        EXPECT_EQ(BuildDailyLogPath(c.title), c.path);
    }
}

// The folder the host attaches from is the one the app's logger writes to.
TEST(HostLogFolder, AgreesWithTheApplicationSupportFolder) {
    // Each edition gets a fresh temporary machine root. The host's version strings are cleared
    // afterwards so the next edition starts without them.
    for (const HostEdition* edition : {&kLiteHost, &kFullHost}) {
        QTemporaryDir machine;
        platform::linuxdev::ScopedMachineRoot root(machine.path().toStdString());
        ASSERT_TRUE(platform::linuxdev::ensureMachineLayout(machine.path().toStdString()));
        publishHostVersionData(*edition);
        const auto support = applicationSupportDir();
        ASSERT_TRUE(support.has_value());
        const std::u16string path = BuildDailyLogPath(edition->windowTitle);
        // Cutting at the last backslash drops the file name and leaves the log folder to compare.
        const std::u16string folder = path.substr(0, path.rfind(u'\\'));
        EXPECT_EQ(QString::fromStdU16String(folder), *support + QStringLiteral("\\log"));
        platform::linuxdev::clearHostVersionStrings();
    }
}

}  // namespace
}  // namespace tavrel::host
