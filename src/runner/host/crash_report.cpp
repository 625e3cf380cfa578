/*
 * Sets up the crash-report agent and keeps ready the log file that each report attaches.
 * LoadCrashReportAgent loads the agent library, fills the 128-byte configuration with paths under
 * the executable and temp folders, and calls the agent's operations by slot, among them
 * registering AttachLogFileToReport as the report callback. PrepareCrashReportRecord builds the
 * path of the day's main log into one of two fixed records and publishes its index; onMainLogDay,
 * called when the log writer moves to another day's file, rebuilds the path into the other record
 * and publishes that. The callback only copies out the published record, so it takes no lock and
 * allocates nothing.
 */
#include "runner/host/crash_report.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <mutex>

#include "platform/seam/folders.h"
#include "platform/seam/host_process.h"
#include "platform/seam/main_log_day.h"
#include "runner/host/host_text.h"

#ifndef TAVREL_CRASH_APP_ID
// Build settings may define the crash application id and key beforehand; these defaults apply only
// when they are left undefined.
#define TAVREL_CRASH_APP_ID "7e03b1a6c4"
#endif
#ifndef TAVREL_CRASH_APP_KEY
#define TAVREL_CRASH_APP_KEY "4f8e2a91-6d3c-4b7e-9a05-c2d18e7f3b60"
#endif

namespace tavrel::host {

namespace {

// Size of the module and temp path buffers below, in UTF-16 units, terminator included.
constexpr std::uint32_t kPathBuffer = 260;

// The two levels make the argument expand first, so TAVREL_U16(TAVREL_CRASH_APP_ID) pastes u onto
// the string literal rather than onto the macro name.
#define TAVREL_U16_(x) u##x
#define TAVREL_U16(x) TAVREL_U16_(x)

// Widens each ASCII digit of std::to_string; nothing is padded, so 7 gives "7", not "07".
std::u16string decimal(std::uint32_t v) {
    std::u16string out;
    for (char c : std::to_string(v)) out += static_cast<char16_t>(c);
    return out;
}

}  // namespace

const char16_t* crashApplicationId() { return TAVREL_U16(TAVREL_CRASH_APP_ID); }
const char16_t* crashApplicationKey() { return TAVREL_U16(TAVREL_CRASH_APP_KEY); }

// Empty if the module name can't be read or holds no backslash; otherwise everything before the
// last backslash, with no trailing separator.
std::u16string GetExecutableDirectory() {
    char16_t buffer[kPathBuffer] = {};
    const std::uint32_t n = platform::hostProcessApi().getModuleFileNameW(buffer, kPathBuffer);
    if (n == 0) return {};
    const std::u16string path(buffer, n);
    const auto slash = path.rfind(u'\\');
    return slash == std::u16string::npos ? std::u16string() : path.substr(0, slash);
}

std::u16string GetCrashHandlerPath() {
    return GetExecutableDirectory() + u"\\crashpad_handler.exe";
}

// Empty if the temp path can't be read or would not fit in 260 units.
std::u16string GetCrashDataDirectory() {
    char16_t buffer[kPathBuffer] = {};
    const std::uint32_t n = platform::hostProcessApi().getTempPathW(kPathBuffer, buffer);
    if (n == 0 || n >= kPathBuffer) return {};
    return std::u16string(buffer, n) + u"\\Harvale";
}

std::u16string BuildDailyLogFolder(const std::u16string& windowTitle) {
    char16_t roaming[platform::kMAX_PATH] = {};
    std::u16string folder;
    if (platform::foldersApi().shGetFolderPathW(0, platform::kCSIDL_APPDATA, 0,
                                                platform::kSHGFP_TYPE_CURRENT, roaming) == 0)
        folder = roaming;
    const HostEdition* edition = hostEditionByTitle(windowTitle);
    const std::u16string company = edition ? edition->companyWord : u"";
    folder += u"\\" + company + u"\\" + windowTitle + u"\\log";
    writeWideLine(u"Extracted directory path: " + folder);
    return folder;
}

// Without a local time the name falls back to output.log in the same folder.
std::u16string BuildDailyLogPath(const std::u16string& windowTitle) {
    const std::u16string folder = BuildDailyLogFolder(windowTitle);
    platform::SystemTime now{};
    if (!platform::hostProcessApi().getLocalTime(&now)) {
        writeWideLine(u"Failed to get local time");
        return folder + u"\\output.log";
    }
    const std::u16string path = folder + u"\\" + decimal(now.wYear) + u"-" + decimal(now.wMonth) +
                                u"-" + decimal(now.wDay) + u".main.log";
    writeWideLine(u"Extracted directory path 2: " + path);
    return path;
}

namespace {

// Room for the log folder; a longer folder is cut (Windows paths stop at 32,767 units).
constexpr std::size_t kFolderCapacity = 4096;
// Room for "\YYYYY-MM-DD.main.log" or "\output.log" after the folder.
constexpr std::size_t kFileNameCapacity = 32;

// What the callback attaches, whole: the callback only copies it out. The path is the
// folder followed by the day's file name.
struct PreparedRecord {
    std::uint32_t processId = 0;
    // Units of path that hold the folder; onMainLogDay copies just this prefix and rewrites the
    // file name after it.
    std::size_t folderLength = 0;
    std::size_t pathLength = 0;
    // 4096 + 32 = 4128 units: the longest file name, with five-digit year, month and day, is 1 + 5
    // + 1 + 5 + 1 + 5 + 9 = 27 units, which leaves room for the terminator.
    char16_t path[kFolderCapacity + kFileNameCapacity] = {};
};

// Two records, so a new one is written into the one the callback is not reading; the
// callback takes the published one by an atomic index.
PreparedRecord gPrepared[2];
// -1 until the first publish; the callback and onMainLogDay do nothing while it is negative.
std::atomic<int> gPublished{-1};
// Held by the two writers, PrepareCrashReportRecord and onMainLogDay, so they never fill the
// unpublished record at once; the callback does not take it.
std::mutex gPrepareLock;

// Writes a decimal number; no allocation.
std::size_t putDecimal(char16_t* out, std::uint32_t v) {
    // A uint32 has at most 10 decimal digits. They come out least significant first and are
    // written reversed: 407 fills digits with 7, 0, 4 and out with "407". The do-while writes "0"
    // for zero. No terminator is added.
    char16_t digits[10];
    std::size_t n = 0;
    do {
        digits[n++] = static_cast<char16_t>(u'0' + v % 10);
        v /= 10;
    } while (v);
    for (std::size_t i = 0; i < n; ++i) out[i] = digits[n - 1 - i];
    return n;
}

// Copies up to, not including, the terminator and returns the count, so the caller can keep its
// running end.
std::size_t putText(char16_t* out, const char16_t* text) {
    std::size_t n = 0;
    while (text[n]) {
        out[n] = text[n];
        ++n;
    }
    return n;
}

// The file name after the folder in `r`: the day's main log, or "\output.log" without a day.
void putFileName(PreparedRecord& r, const platform::SystemTime* day) {
    // Starts right after the folder prefix, so a rebuild overwrites only the previous file name.
    std::size_t n = r.folderLength;
    if (!day) {
        n += putText(r.path + n, u"\\output.log");
    } else {
        r.path[n++] = u'\\';
        n += putDecimal(r.path + n, day->wYear);
        r.path[n++] = u'-';
        n += putDecimal(r.path + n, day->wMonth);
        r.path[n++] = u'-';
        n += putDecimal(r.path + n, day->wDay);
        n += putText(r.path + n, u".main.log");
    }
    // Terminated and measured here so the callback can copy pathLength units as they are.
    r.path[n] = 0;
    r.pathLength = n;
}

// The record not being read; the caller holds gPrepareLock.
PreparedRecord& unpublishedRecord() {
    // With nothing published (-1) or record 1 published this is record 0; with record 0 published,
    // record 1. A relaxed load is enough because only lock holders change the index.
    return gPrepared[gPublished.load(std::memory_order_relaxed) == 0 ? 1 : 0];
}

void publish(const PreparedRecord& r) {
    // The index is the record's position in gPrepared; release ordering makes the record's writes
    // visible to the callback's acquire load that sees this index.
    gPublished.store(static_cast<int>(&r - gPrepared), std::memory_order_release);
}

// The log writer opened the main worker's file of another day: from now on that is the file
// a report attaches. Runs on the log writer's thread, outside any crash.
void onMainLogDay(int year, int month, int day) {
    // A negative part drops the call rather than being written into the path.
    if (year < 0 || month < 0 || day < 0) return;
    std::lock_guard lock(gPrepareLock);
    const int published = gPublished.load(std::memory_order_relaxed);
    // Before PrepareCrashReportRecord has published there is no folder to reuse.
    if (published < 0) return;
    const PreparedRecord& current = gPrepared[published];
    PreparedRecord& next = unpublishedRecord();
    // Process id and folder carry over from the current record; only the file name changes.
    next.processId = current.processId;
    next.folderLength = current.folderLength;
    std::copy_n(current.path, current.folderLength, next.path);
    platform::SystemTime date{};
    date.wYear = static_cast<std::uint16_t>(year);
    date.wMonth = static_cast<std::uint16_t>(month);
    date.wDay = static_cast<std::uint16_t>(day);
    putFileName(next, &date);
    publish(next);
}

}  // namespace

// Must run before a report can attach a log, since AttachLogFileToReport returns early until a
// record is published. All allocation happens here, outside any crash.
void PrepareCrashReportRecord(const std::u16string& windowTitle) {
    const std::u16string folder = BuildDailyLogFolder(windowTitle);
    platform::SystemTime now{};
    const bool dated = platform::hostProcessApi().getLocalTime(&now);
    {
        std::lock_guard lock(gPrepareLock);
        PreparedRecord& r = unpublishedRecord();
        r.processId = platform::hostProcessApi().getCurrentProcessId();
        // A folder longer than 4096 units is cut, keeping the room for the file name.
        r.folderLength = std::min(folder.size(), kFolderCapacity);
        std::copy_n(folder.data(), r.folderLength, r.path);
        putFileName(r, dated ? &now : nullptr);
        publish(r);
    }
    // Registered after the first publish, so onMainLogDay finds a record to copy the folder from.
    platform::setMainLogDayListener(&onMainLogDay);
}

// Runs for each report: reads the published index, copies the path into a stack buffer and passes
// it with the process id to the report's add-file slot, named Logs (4 units).
void AttachLogFileToReport(crash::Object* report) {
    if (!report) return;
    const int published = gPublished.load(std::memory_order_acquire);
    if (published < 0) return;
    const PreparedRecord& r = gPrepared[published];
    char16_t path[kFolderCapacity + kFileNameCapacity];
    // At most 4127 units, keeping the buffer's last place for the terminator.
    const std::size_t n = std::min(r.pathLength, kFolderCapacity + kFileNameCapacity - 1);
    std::copy_n(r.path, n, path);
    path[n] = 0;
    crash::slot<crash::AddFileOp>(report, crash::kReportSlotAddFile)(
        report, r.processId, u"Logs", 4, path, static_cast<std::int32_t>(n));
}

// Returns false if the library, its factory, the agent object or the init step is missing or
// fails; the slot calls after init are not checked.
bool LoadCrashReportAgent(const HostEdition& edition) {
    auto& api = platform::hostProcessApi();
    const std::u16string handlerPath = GetCrashHandlerPath();
    const std::u16string dataDirectory = GetCrashDataDirectory();
    const std::u16string dataDirectoryCopy = dataDirectory;

    // First from the system's own folders. Then only the copy beside the executable, by its
    // full path: a bare-name load would also search the working folder and PATH, where a
    // planted library of that name would run inside the program.
    platform::ModuleHandle library =
        api.loadLibraryExA(crash::kAgentLibrary, platform::kLOAD_LIBRARY_SEARCH_USER_DIRS |
                                                     platform::kLOAD_LIBRARY_SEARCH_SYSTEM32);
    // Falls back to the executable's folder; with that folder empty no full path is built and
    // set-up stops.
    if (!library) {
        const std::u16string dir = GetExecutableDirectory();
        if (!dir.empty()) {
            std::u16string full = dir + u"\\";
            // The library name is ASCII, so widening each char gives its UTF-16 form.
            for (const char* c = crash::kAgentLibrary; *c; ++c) full += static_cast<char16_t>(*c);
            library = api.loadLibraryFullPathW(full.c_str());
        }
    }
    if (!library) return false;

    const auto factory =
        reinterpret_cast<crash::Factory>(api.getProcAddress(library, crash::kAgentFactory));
    if (!factory) return false;
    crash::Object* agent = factory();
    if (!agent) return false;

    crash::CrashAgentConfig config;
    // Zeroed first, so every field not set below, including the three 64-bit zero fields, flag120
    // to flag122 and the padding, is 0.
    std::memset(&config, 0, sizeof config);
    config.size = sizeof(crash::CrashAgentConfig);
    // The path strings are locals of this function; their pointers stay valid only until it
    // returns.
    config.handlerPath = handlerPath.c_str();
    config.dataDirectory = dataDirectory.c_str();
    config.dataDirectoryCopy = dataDirectoryCopy.c_str();
    config.applicationId = crashApplicationId();
    config.applicationKey = crashApplicationKey();
    config.version = edition.version;
    config.bundleId = u"com.pelm.tavrel";
    config.name1 = u"tavrel";
    config.name2 = u"tavrel";
    config.buildNumber = edition.buildNumber;
    config.value112 = 5000;
    config.flag116 = config.flag117 = config.flag118 = config.flag119 = 1;
    // A non-zero result from init stops before any other slot is called.
    if (crash::slot<crash::InitOp>(agent, crash::kSlotInit)(agent, &config) != 0) return false;

    crash::slot<crash::FlagOp>(agent, crash::kSlot31)(agent, true);
    crash::slot<crash::PlainOp>(agent, crash::kSlot21)(agent);
    crash::slot<crash::FlagOp>(agent, crash::kSlot20)(agent, true);
    const std::u16string extraHandler = GetExecutableDirectory() + u"\\faultix_extra_handler.dll";
    crash::slot<crash::ExtraHandlerOp>(agent, crash::kSlotExtraHandler)(agent, true,
                                                                        extraHandler.c_str());
    // Prepared before the callback is registered, so a report raised right after registration
    // already finds a published path.
    PrepareCrashReportRecord(edition.windowTitle);
    crash::slot<crash::CallbackOp>(agent, crash::kSlotCallback)(agent, &AttachLogFileToReport,
                                                                nullptr);
    // 10485760 is 10 × 1024 × 1024.
    crash::slot<crash::SizeLimitOp>(agent, crash::kSlotSizeLimit)(agent, true, 10485760u);
    // Passes "tavrel" followed by the decimal process id, then "Tavrel_pid".
    const std::string pidText = "tavrel" + std::to_string(api.getCurrentProcessId());
    crash::slot<crash::KeyValueOp>(agent, crash::kSlotKeyValue)(agent, pidText.c_str(),
                                                                "Tavrel_pid");
    crash::slot<crash::KeyValueOp>(agent, crash::kSlotKeyValue)(agent, "is_pop_dialog", "true");
    crash::slot<crash::TagOp>(agent, crash::kSlotTag)(agent, "tavrel");
    return true;
}

}  // namespace tavrel::host
