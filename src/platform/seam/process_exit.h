#pragma once

// Ending the process: the normal exit (atexit handlers, stream flush) and ExitProcess.

namespace tavrel::platform {

class ProcessExitApi {
public:
    virtual ~ProcessExitApi() = default;
    virtual void exit(int code) = 0;
    virtual void exitProcess(unsigned code) = 0;
};

ProcessExitApi& processExitApi();
void setProcessExitApiForTest(ProcessExitApi* api);
ProcessExitApi& systemProcessExitApi();

}  // namespace tavrel::platform
