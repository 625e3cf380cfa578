/*
 * Keeps the function tables that the host and plug-ins publish for the app: the window kit's table
 * in one atomic pointer, and named tables in a map behind a mutex, so publishing and lookup may
 * run on any thread.
 */
#include "engine/function_tables.h"

#include <atomic>
#include <map>
#include <mutex>

namespace tavrel::engine {

namespace {
std::atomic<const void*> windowKitTable{nullptr};
}  // namespace

void setWindowKit(const void* functionTable) { windowKitTable.store(functionTable); }
const void* windowKit() { return windowKitTable.load(); }

namespace {
std::mutex& tablesLock() {
    static std::mutex lock;
    return lock;
}
std::map<std::string, const void*>& tables() {
    static auto* t = new std::map<std::string, const void*>();  // never destroyed
    return *t;
}
}  // namespace

void publishFunctionTable(const std::string& name, const void* table) {
    std::lock_guard g(tablesLock());
    // A null table erases the name, so a later lookup returns null just as for a name never
    // published.
    if (table)
        tables()[name] = table;
    else
        tables().erase(name);
}

const void* functionTable(const std::string& name) {
    std::lock_guard g(tablesLock());
    const auto it = tables().find(name);
    return it == tables().end() ? nullptr : it->second;
}

}  // namespace tavrel::engine
