#pragma once

#include "manager/base_async_mgr.h"

namespace tavrel {

// Placeholder for the periodic task: takes its place in the start-up order and is ready at once,
// until the manager itself is built here.
class WindowsAutoTask : public BaseAsyncMgr {
public:
    static WindowsAutoTask& getInstance();
    QString className() const override { return QStringLiteral("WindowsAutoTask"); }

protected:
    QCoro::Task<> initInternal() override;
};

}  // namespace tavrel
