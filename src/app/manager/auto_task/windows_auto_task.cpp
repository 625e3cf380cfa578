#include "manager/auto_task/windows_auto_task.h"

namespace tavrel {

WindowsAutoTask& WindowsAutoTask::getInstance() {
    static auto* instance = new WindowsAutoTask();  // never destroyed
    return *instance;
}

QCoro::Task<> WindowsAutoTask::initInternal() { co_return; }

}  // namespace tavrel
