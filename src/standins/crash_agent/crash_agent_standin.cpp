// A minimal crash-report agent with the factory and the operations table the hosts call.
// It records every call and the configuration record, and when the process crashes it asks
// the host's callback for attachments and writes a small report.
//
// Record: each call as one line, kept in memory (faultix_standin_calls) and, when
// TAVREL_CRASH_AGENT_RECORD names a file, appended there. A crash report goes to the folder
// TAVREL_CRASH_REPORT_DIR as "report-<pid>.txt".

#include <unistd.h>

#include <csignal>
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
void reportAddFile(Object*, std::uint32_t pid, const char16_t* name, std::int32_t nameLength,
                   const char16_t* path, std::int32_t pathLength) {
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

void writeReport(int signal) {
    const char* dir = std::getenv("TAVREL_CRASH_REPORT_DIR");
    if (!dir) return;
    const std::string path = std::string(dir) + "/report-" + std::to_string(::getpid()) + ".txt";
    if (FILE* f = std::fopen(path.c_str(), "w")) {
        std::fprintf(f, "signal %d\n%s", signal, gAttachments.c_str());
        std::fclose(f);
    }
}

void onCrash(int signal) {
    // Best effort, as a crash handler of a stand-in: the host's callback builds texts.
    if (gCallback) gCallback(&gReport);
    writeReport(signal);
    std::signal(signal, SIG_DFL);
    std::raise(signal);
}

void op10(Object*, AttachCallback callback, void* context) {
    gCallback = callback;
    record(std::string("10 callback ") + (context ? "context" : "0"));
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
STANDIN_EXPORT void faultix_standin_reset() {
    std::lock_guard g(gLock);
    gCalls.clear();
    gAttachments.clear();
    gHaveConfig = false;
    gCallback = nullptr;
}
