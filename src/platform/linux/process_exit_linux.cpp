/*
 * Connects the process-exit seam to Linux: exit runs std::exit with its normal cleanup, and
 * exitProcess ends the process at once through _exit.
 */
#include <unistd.h>

#include <cstdlib>

#include "platform/seam/process_exit.h"

namespace tavrel::platform {

namespace {
class LinuxProcessExitApi final : public ProcessExitApi {
public:
    void exit(int code) override { std::exit(code); }
    void exitProcess(unsigned code) override { ::_exit(static_cast<int>(code)); }
};
}  // namespace

ProcessExitApi& systemProcessExitApi() {
    static auto* api = new LinuxProcessExitApi();
    return *api;
}

}  // namespace tavrel::platform
