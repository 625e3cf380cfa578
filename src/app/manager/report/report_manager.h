#pragma once

#include <QString>
#include <nlohmann/json.hpp>

#include "manager/base_async_mgr.h"

namespace tavrel {

// Placeholder for the usage report manager: takes its place in the start-up order and is
// ready at once, until the manager itself is built here.
class ReportManager : public BaseAsyncMgr {
public:
    static ReportManager& getInstance();
    QString className() const override { return QStringLiteral("ReportManager"); }

    // Sends one usage event; completes with true when the collector accepted it, false
    // otherwise, and never fails with an error. `params` is a JSON object (text keys).
    // Senders do not wait for it.
    QCoro::Task<bool> reportEvent(QString eventName, nlohmann::ordered_json params = nullptr);

protected:
    QCoro::Task<> initInternal() override;
};

}  // namespace tavrel
