#pragma once

#include "manager/base_async_mgr.h"

namespace tavrel {

// Placeholder for the usage report manager: takes its place in the start-up order and is ready at once,
// until the manager itself is built here.
class ReportManager : public BaseAsyncMgr {
public:
    static ReportManager& getInstance();
    QString className() const override { return QStringLiteral("ReportManager"); }

protected:
    QCoro::Task<> initInternal() override;
};

}  // namespace tavrel
