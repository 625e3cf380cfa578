#pragma once

#include "manager/base_async_mgr.h"

namespace tavrel {

// Placeholder for the build, device and monitor facts: takes its place in the start-up order and is ready at once,
// until the manager itself is built here.
class Environment : public BaseAsyncMgr {
public:
    static Environment& getInstance();
    QString className() const override { return QStringLiteral("Environment"); }

protected:
    QCoro::Task<> initInternal() override;
};

}  // namespace tavrel
