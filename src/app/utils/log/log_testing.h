#pragma once

// Hooks for tests of anything that logs. Each setter replaces the previous hook; an empty
// function (or nullptr) restores the real behaviour, and reset() restores all of them. Hooks
// are process-wide.

#include <QDateTime>
#include <QString>
#include <cstdio>
#include <functional>
#include <optional>

namespace tavrel::platform {
class FilesApi;
}

namespace tavrel::log_testing {

// The clock for record times and for dating files. It is called from the logging threads and
// from the file writer thread, so it must be safe to call from any thread.
using Clock = std::function<QDateTime()>;
void setClock(Clock clock);

// Replaces the application-support log folder lookup: answers the folder as a Windows-form
// text, or nullopt when it "cannot be had". Setting it (or setLogFolder) makes every worker
// ask again and reopen its file at its next record.
using FolderLookup = std::function<std::optional<QString>()>;
void setLogFolderLookup(FolderLookup lookup);
void setLogFolder(const QString& folder);

// Receives every console line (colour codes included, no line end) instead of the console
// stream. Called on the logging thread under the console lock, in print order, before the
// logging call returns. Replacing the sink waits for a call of the old one in flight: once
// this returns, the old sink is not called again and what it writes to may go.
using ConsoleSink = std::function<void(const QString& line)>;
void setConsoleSink(ConsoleSink sink);

// The stream the file writer prints console lines to when no sink is set (standard output
// when nullptr).
void setConsoleStream(std::FILE* stream);

// The file layer the writer uses (platform::filesApi() when nullptr). Pinning it keeps a
// test's own file fakes out of the writer's way.
void setFilesApi(platform::FilesApi* files);

void reset();

// How many log writer threads have ended in this process (TorvinLogOutput::endWriter).
int writerThreadsEnded();

// What the log output reads. Safe from any thread.
namespace current {
std::optional<QDateTime> clockNow();  // nullopt without a test clock
// The lookup hook and the generation of the hooks it belongs to (bumped by every folder
// hook change).
FolderLookup folderLookup();
unsigned folderGeneration();
bool hasConsoleSink();
// Runs `use` with the sink (empty when none is set); the sink is not replaced meanwhile.
void withConsoleSink(const std::function<void(const ConsoleSink&)>& use);
std::FILE* consoleStream();
platform::FilesApi& files();
}  // namespace current

}  // namespace tavrel::log_testing
