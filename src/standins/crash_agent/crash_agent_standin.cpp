// A minimal crash-report agent with the factory and the operations table the hosts call.
// It records every call and the configuration record, and when the process crashes it asks
// the host's callback for attachments and writes a small report.
//
// Record: each call as one line, kept in memory (faultix_standin_calls) and, when
// TAVREL_CRASH_AGENT_RECORD names a file, appended there. A crash report goes to the folder
// TAVREL_CRASH_REPORT_DIR as "report-<pid>.txt".

#include <fcntl.h>
#include <unistd.h>

#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>

#include "abi/crash_agent_abi.h"
#include "platform/path/utf_text.h"

#if defined(_WIN32)
#define STANDIN_EXPORT extern "C" __declspec(dllexport)
#else
#define STANDIN_EXPORT extern "C" __attribute__((visibility("default")))
#endif

namespace {

using namespace tavrel::host::crash;

std::mutex gLock;
std::string gCalls;
unsigned char gConfig[128];
bool gHaveConfig = false;
AttachCallback gCallback = nullptr;
std::string gAttachments;

std::string utf8(const char16_t* s) {
    if (!s) return "(null)";
    return tavrel::platform::utf::toUtf8(s);
}

void record(const std::string& line) {
    std::lock_guard g(gLock);
    gCalls += line + "\n";
    if (const char* path = std::getenv("TAVREL_CRASH_AGENT_RECORD")) {
        if (FILE* f = std::fopen(path, "a")) {
            std::fputs((line + "\n").c_str(), f);
            std::fclose(f);
        }
    }
}

std::int32_t opInit(Object*, const CrashAgentConfig* config) {
    if (!config) return 1;
    {
        std::lock_guard g(gLock);
        std::memcpy(gConfig, config, sizeof gConfig);
        gHaveConfig = true;
    }
    record("2 handler=" + utf8(config->handlerPath) + " data=" + utf8(config->dataDirectory) +
           " data2=" + utf8(config->dataDirectoryCopy) + " id=" + utf8(config->applicationId) +
           " key=" + utf8(config->applicationKey) + " version=" + utf8(config->version) +
           " bundle=" + utf8(config->bundleId) + " names=" + utf8(config->name1) + "," +
           utf8(config->name2) + " build=" + utf8(config->buildNumber));
    const char* fail = std::getenv("TAVREL_CRASH_AGENT_INIT_RESULT");
    return fail ? std::atoi(fail) : 0;
}
void op31(Object*, bool on) { record(std::string("31 ") + (on ? "true" : "false")); }
void op21(Object*) { record("21"); }
void op20(Object*, bool on) { record(std::string("20 ") + (on ? "true" : "false")); }
void op28(Object*, bool on, const char16_t* path) {
    record(std::string("28 ") + (on ? "true " : "false ") + utf8(path));
}

// ---- the report object handed to the host's callback --------------------------------------
// The callback runs inside the crash's signal handler too, where nothing may allocate or take
// a lock that the crashed thread may hold: what it attaches then is written into fixed
// buffers, and the report with plain system calls.
volatile std::sig_atomic_t gInCrash = 0;
char gReportDir[1024] = {};  // TAVREL_CRASH_REPORT_DIR, read when the handler is installed
char gCrashAttachments[8192] = {};
std::size_t gCrashAttachmentsLength = 0;

struct FixedText {
    char* data;
    std::size_t capacity;
    std::size_t length;

    void put(char c) {
        if (length + 1 < capacity) data[length++] = c;
    }
    void put(const char* s) {
        while (s && *s) put(*s++);
    }
    void put(std::uint64_t v) {
        char digits[24];
        int n = 0;
        do {
            digits[n++] = static_cast<char>('0' + v % 10);
            v /= 10;
        } while (v);
        while (n) put(digits[--n]);
    }
    void putSigned(std::int64_t v) {
        if (v < 0) {
            put('-');
            put(static_cast<std::uint64_t>(-(v + 1)) + 1);
        } else {
            put(static_cast<std::uint64_t>(v));
        }
    }
    // UTF-16 as UTF-8 (a lone surrogate as U+FFFD), as utf8() writes it.
    void put(const char16_t* s) {
        if (!s) return put("(null)");
        while (*s) {
            char32_t c = *s++;
            if (c >= 0xD800 && c < 0xDC00 && *s >= 0xDC00 && *s < 0xE000) {
                c = 0x10000 + ((c - 0xD800) << 10) + (char32_t(*s++) - 0xDC00);
            } else if (c >= 0xD800 && c < 0xE000) {
                c = 0xFFFD;
            }
            if (c < 0x80) {
                put(static_cast<char>(c));
            } else if (c < 0x800) {
                put(static_cast<char>(0xC0 | (c >> 6)));
                put(static_cast<char>(0x80 | (c & 0x3F)));
            } else if (c < 0x10000) {
                put(static_cast<char>(0xE0 | (c >> 12)));
                put(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
                put(static_cast<char>(0x80 | (c & 0x3F)));
            } else {
                put(static_cast<char>(0xF0 | (c >> 18)));
                put(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
                put(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
                put(static_cast<char>(0x80 | (c & 0x3F)));
            }
        }
    }
};

void writeAll(int fd, const char* data, std::size_t length) {
    while (length > 0) {
        const ssize_t n = ::write(fd, data, length);
        if (n <= 0) return;
        data += n;
        length -= static_cast<std::size_t>(n);
    }
}

void reportAddFile(Object*, std::uint32_t pid, const char16_t* name, std::int32_t nameLength,
                   const char16_t* path, std::int32_t pathLength) {
    if (gInCrash) {
        FixedText t{gCrashAttachments, sizeof gCrashAttachments, gCrashAttachmentsLength};
        t.put("attach pid=");
        t.put(std::uint64_t{pid});
        t.put(" name=");
        t.put(name);
        t.put(" nameLength=");
        t.putSigned(nameLength);
        t.put(" path=");
        t.put(path);
        t.put(" pathLength=");
        t.putSigned(pathLength);
        t.put('\n');
        gCrashAttachmentsLength = t.length;
        return;
    }
    const std::string line = "attach pid=" + std::to_string(pid) + " name=" + utf8(name) +
                             " nameLength=" + std::to_string(nameLength) + " path=" + utf8(path) +
                             " pathLength=" + std::to_string(pathLength);
    {
        std::lock_guard g(gLock);
        gAttachments += line + "\n";
    }
    record(line);
}
void* gReportTable[kReportSlots] = {nullptr, nullptr, nullptr,
                                    nullptr, nullptr, reinterpret_cast<void*>(&reportAddFile)};
Object gReport{gReportTable};

// In the signal handler: "signal <n>", the attachments collected before, then those of the
// crash, into <TAVREL_CRASH_REPORT_DIR>/report-<pid>.txt.
void writeReport(int signal) {
    if (!gReportDir[0]) return;
    char path[sizeof gReportDir + 48];
    FixedText p{path, sizeof path, 0};
    p.put(gReportDir);
    p.put("/report-");
    p.put(static_cast<std::uint64_t>(::getpid()));
    p.put(".txt");
    path[p.length] = 0;
    const int fd = ::open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) return;
    char head[32];
    FixedText h{head, sizeof head, 0};
    h.put("signal ");
    h.putSigned(signal);
    h.put('\n');
    writeAll(fd, head, h.length);
    writeAll(fd, gAttachments.data(), gAttachments.size());
    writeAll(fd, gCrashAttachments, gCrashAttachmentsLength);
    ::close(fd);
}

// The handler's work: the host's callback attaches its files, then the report is written.
void reportCrash(int signal) {
    gInCrash = 1;
    if (gCallback) gCallback(&gReport);
    writeReport(signal);
}

void onCrash(int signal) {
    reportCrash(signal);
    std::signal(signal, SIG_DFL);
    std::raise(signal);
}

void op10(Object*, AttachCallback callback, void* context) {
    gCallback = callback;
    record(std::string("10 callback ") + (context ? "context" : "0"));
    const char* dir = std::getenv("TAVREL_CRASH_REPORT_DIR");
    std::snprintf(gReportDir, sizeof gReportDir, "%s", dir ? dir : "");
    for (int s : {SIGSEGV, SIGABRT, SIGBUS, SIGFPE, SIGILL}) std::signal(s, &onCrash);
}
void op13(Object*, bool on, std::uint32_t bytes) {
    record(std::string("13 ") + (on ? "true " : "false ") + std::to_string(bytes));
}
void op7(Object*, const char* key, const char* value) {
    record(std::string("7 ") + (key ? key : "(null)") + " " + (value ? value : "(null)"));
}
void op33(Object*, const char* tag) { record(std::string("33 ") + (tag ? tag : "(null)")); }

void unexpected(Object*) { record("unexpected slot"); }

void* const* agentTable() {
    static void* table[kAgentSlots];
    static bool filled = false;
    if (!filled) {
        for (auto& t : table) t = reinterpret_cast<void*>(&unexpected);
        table[kSlotInit] = reinterpret_cast<void*>(&opInit);
        table[kSlot31] = reinterpret_cast<void*>(&op31);
        table[kSlot21] = reinterpret_cast<void*>(&op21);
        table[kSlot20] = reinterpret_cast<void*>(&op20);
        table[kSlotExtraHandler] = reinterpret_cast<void*>(&op28);
        table[kSlotCallback] = reinterpret_cast<void*>(&op10);
        table[kSlotSizeLimit] = reinterpret_cast<void*>(&op13);
        table[kSlotKeyValue] = reinterpret_cast<void*>(&op7);
        table[kSlotTag] = reinterpret_cast<void*>(&op33);
        filled = true;
    }
    return table;
}

}  // namespace

STANDIN_EXPORT Object* CreateFaultixAgent() {
    if (std::getenv("TAVREL_CRASH_AGENT_NO_AGENT")) {
        record("factory null");
        return nullptr;
    }
    static Object agent{agentTable()};
    record("factory");
    return &agent;
}

// For tests: the calls so far, the configuration record, and a report as a crash makes it.
STANDIN_EXPORT const char* faultix_standin_calls() {
    static std::string copy;
    std::lock_guard g(gLock);
    copy = gCalls;
    return copy.c_str();
}
STANDIN_EXPORT bool faultix_standin_config(unsigned char* out128) {
    std::lock_guard g(gLock);
    if (!gHaveConfig || !out128) return false;
    std::memcpy(out128, gConfig, sizeof gConfig);
    return true;
}
STANDIN_EXPORT void faultix_standin_collect_report() {
    if (gCallback) gCallback(&gReport);
}
// The crash handler's work for `signal`, without the signal.
STANDIN_EXPORT void faultix_standin_report_crash(int signal) { reportCrash(signal); }
STANDIN_EXPORT void faultix_standin_reset() {
    std::lock_guard g(gLock);
    gCalls.clear();
    gAttachments.clear();
    gHaveConfig = false;
    gCallback = nullptr;
    gInCrash = 0;
    gCrashAttachmentsLength = 0;
}
