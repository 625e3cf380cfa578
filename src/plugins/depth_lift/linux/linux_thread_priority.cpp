// The Linux priority backend: best effort, a lower nice value for the calling thread only.
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>

#include "plugins/depth_lift/seam/thread_priority.h"

namespace tavrel::depth_lift::seam {
namespace {

class NiceThreadPriority final : public ThreadPriorityApi {
public:
    bool raiseCurrentThread() override {
        const auto tid = static_cast<id_t>(::syscall(SYS_gettid));
        errno = 0;
        int now = ::getpriority(PRIO_PROCESS, tid);
        if (now == -1 && errno != 0) return false;
        return ::setpriority(PRIO_PROCESS, tid, now - 2) == 0;
    }
};

}  // namespace

ThreadPriorityApi& backendThreadPriorityApi() {
    static NiceThreadPriority api;
    return api;
}

}  // namespace tavrel::depth_lift::seam
