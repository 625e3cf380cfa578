// The Windows priority backend: THREAD_PRIORITY_HIGHEST for the calling thread.
#include <windows.h>

#include "plugins/depth_lift/seam/thread_priority.h"

namespace tavrel::depth_lift::seam {
namespace {

class WinThreadPriority final : public ThreadPriorityApi {
public:
    bool raiseCurrentThread() override {
        return SetThreadPriority(GetCurrentThread(), THREAD_PRIORITY_HIGHEST) != 0;
    }
};

}  // namespace

ThreadPriorityApi& backendThreadPriorityApi() {
    static WinThreadPriority api;
    return api;
}

}  // namespace tavrel::depth_lift::seam
