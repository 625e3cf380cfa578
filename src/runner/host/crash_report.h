#pragma once

// The crash-report agent: loading and configuring it at start-up, and the day's app log
// file it attaches to a report.

#include <string>

#include "abi/crash_agent_abi.h"
#include "runner/host/host_edition.h"

namespace tavrel::host {

// True when the agent was created and initialised. Never releases the library or agent.
bool LoadCrashReportAgent(const HostEdition& edition);

// The agent's callback: attaches the day's main log to the report. It may run on an agent
// thread or in a signal handler while the process is failing, so it only copies out the
// prepared record (PrepareCrashReportRecord): it reads no clock, looks up no folder and
// allocates nothing. Without a prepared record it attaches nothing.
void AttachLogFileToReport(crash::Object* report);

// Prepares what the callback attaches: the log folder of the edition with this window
// title, the file of today's local date in it and the process id. Runs at start-up before
// the callback is handed to the agent, and again whenever the log folder changes. From then
// on, each time the app's log writer opens its main worker's file of another day, the
// record names that day's file.
void PrepareCrashReportRecord(const std::u16string& windowTitle);

// The app's log folder in the host's application-support folder.
std::u16string BuildDailyLogFolder(const std::u16string& windowTitle);
// The day's main log file of the app in that folder.
std::u16string BuildDailyLogPath(const std::u16string& windowTitle);

std::u16string GetExecutableDirectory();
std::u16string GetCrashHandlerPath();
std::u16string GetCrashDataDirectory();

// The product's identity at the crash-report service (settings of the build).
const char16_t* crashApplicationId();
const char16_t* crashApplicationKey();

}  // namespace tavrel::host
