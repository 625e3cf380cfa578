/*
 * Keeps the process-wide logging test hooks in one heap object and hands them to the log output
 * through the current functions. Function hooks are guarded by one mutex and copied out before
 * they are called. Atomic flags let the no-hook case skip that lock. A second lock held across
 * each console sink call makes replacing the sink wait for a call in flight.
 */
#include "utils/log/log_testing.h"

#include <atomic>
#include <mutex>

#include "platform/seam/files.h"

namespace tavrel::log_testing {

namespace {

struct Hooks {
    // Guards the three function objects; only copies of them leave it.
    std::mutex mutex;
    // Held by a call of the console sink; taken before `mutex`.
    std::mutex sinkCall;
    Clock clock;
    FolderLookup folderLookup;
    ConsoleSink consoleSink;
    // Read on every record, so the common "no hook" answers need no lock.
    std::atomic<bool> hasClock{false};
    std::atomic<bool> hasSink{false};
    std::atomic<unsigned> generation{0};
    std::atomic<std::FILE*> stream{nullptr};
    std::atomic<platform::FilesApi*> files{nullptr};
};

Hooks& hooks() {
    static Hooks* h = new Hooks;  // never destroyed: records may still come in at exit
    return *h;
}

}  // namespace

void setClock(Clock clock) {
    std::lock_guard lock(hooks().mutex);
    hooks().hasClock = bool(clock);
    hooks().clock = std::move(clock);
}

void setLogFolderLookup(FolderLookup lookup) {
    std::lock_guard lock(hooks().mutex);
    hooks().folderLookup = std::move(lookup);
    // The bump lets a reader that stored an older generation know to ask the lookup again.
    ++hooks().generation;
}

void setLogFolder(const QString& folder) {
    setLogFolderLookup([folder]() -> std::optional<QString> { return folder; });
}

void setConsoleSink(ConsoleSink sink) {
    // Taking sinkCall first waits out any withConsoleSink call still using the old sink.
    std::lock_guard call(hooks().sinkCall);
    std::lock_guard lock(hooks().mutex);
    hooks().hasSink = bool(sink);
    hooks().consoleSink = std::move(sink);
}

void setConsoleStream(std::FILE* stream) { hooks().stream = stream; }

void setFilesApi(platform::FilesApi* files) { hooks().files = files; }

void reset() {
    setClock({});
    setLogFolderLookup({});
    setConsoleSink({});
    setConsoleStream(nullptr);
    setFilesApi(nullptr);
}

namespace current {

std::optional<QDateTime> clockNow() {
    if (!hooks().hasClock.load(std::memory_order_acquire)) return std::nullopt;
    Clock clock;
    {
        std::lock_guard lock(hooks().mutex);
        clock = hooks().clock;
    }
    // The flag and the clock are read apart, so a clock cleared in between is caught here. The
    // clock then runs outside the lock.
    if (!clock) return std::nullopt;
    return clock();
}

FolderLookup folderLookup() {
    std::lock_guard lock(hooks().mutex);
    return hooks().folderLookup;
}

unsigned folderGeneration() { return hooks().generation.load(); }

bool hasConsoleSink() { return hooks().hasSink.load(std::memory_order_acquire); }

void withConsoleSink(const std::function<void(const ConsoleSink&)>& use) {
    std::lock_guard call(hooks().sinkCall);
    ConsoleSink sink;
    {
        std::lock_guard lock(hooks().mutex);
        sink = hooks().consoleSink;
    }
    // use runs while holding sinkCall, which is not recursive, so it must not call setConsoleSink.
    use(sink);
}

std::FILE* consoleStream() {
    std::FILE* stream = hooks().stream.load();
    return stream ? stream : stdout;
}

platform::FilesApi& files() {
    platform::FilesApi* pinned = hooks().files.load();
    return pinned ? *pinned : platform::filesApi();
}

}  // namespace current

}  // namespace tavrel::log_testing
