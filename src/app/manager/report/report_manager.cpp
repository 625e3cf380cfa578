#include "manager/report/report_manager.h"

namespace tavrel {

ReportManager& ReportManager::getInstance() {
    static auto* instance = new ReportManager();  // never destroyed
    return *instance;
}

QCoro::Task<> ReportManager::initInternal() { co_return; }

}  // namespace tavrel
