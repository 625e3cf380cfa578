#pragma once

// The pool's worker raises its own priority: THREAD_PRIORITY_HIGHEST on Windows, best effort
// on Linux.
namespace tavrel::depth_lift::seam {

class ThreadPriorityApi {
public:
    virtual ~ThreadPriorityApi() = default;
    // For the calling thread; false when the system refused.
    virtual bool raiseCurrentThread() = 0;
};

ThreadPriorityApi& threadPriorityApi();
void setThreadPriorityApiForTest(ThreadPriorityApi* api);

}  // namespace tavrel::depth_lift::seam
