#pragma once

#include "manager/base_async_mgr.h"

namespace tavrel {

// Placeholder for the backend client: takes its place in the start-up order and is ready at once,
// until the manager itself is built here.
class Business : public BaseAsyncMgr {
public:
    static Business& getInstance();
    QString className() const override { return QStringLiteral("Business"); }

protected:
    QCoro::Task<> initInternal() override;
};

}  // namespace tavrel
