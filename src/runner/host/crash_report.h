#pragma once

// The crash-report agent: loading and configuring it at start-up, and the day's app log
// file it attaches to a report.

#include "runner/host/crash_agent_abi.h"
#include "runner/host/host_edition.h"

#include <string>

namespace tavrel::host {

// True when the agent was created and initialised. Never releases the library or agent.
bool LoadCrashReportAgent(const HostEdition& edition);

// The agent's callback: attaches the day's main log to the report.
void AttachLogFileToReport(crash::Object* report);

// The day's main log file of the app in the host's application-support folder.
std::u16string BuildDailyLogPath(const std::u16string& windowTitle);

std::u16string GetExecutableDirectory();
std::u16string GetCrashHandlerPath();
std::u16string GetCrashDataDirectory();

// The product's identity at the crash-report service (settings of the build).
const char16_t* crashApplicationId();
const char16_t* crashApplicationKey();

}  // namespace tavrel::host
