#include "manager/report/report_manager.h"

#include "utils/log/xlog.h"

namespace tavrel {

ReportManager& ReportManager::getInstance() {
    static auto* instance = new ReportManager();  // never destroyed
    return *instance;
}

QCoro::Task<> ReportManager::initInternal() { co_return; }

QCoro::Task<bool> ReportManager::reportEvent(QString eventName, nlohmann::ordered_json params) {
    // Nothing is sent until the collector client exists.
    TdLog::d(QStringLiteral("ReportManager"),
             QStringLiteral("reportEvent eventName=") + eventName + QStringLiteral(" params=") +
                 QString::fromStdString(params.dump()));
    co_return false;
}

}  // namespace tavrel
