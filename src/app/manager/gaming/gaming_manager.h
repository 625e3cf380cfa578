#pragma once

#include "manager/base_async_mgr.h"

namespace tavrel {

// Placeholder for the gaming manager: takes its place in the start-up order and is ready at once,
// until the manager itself is built here.
class GamingManager : public BaseAsyncMgr {
public:
    static GamingManager& getInstance();
    QString className() const override { return QStringLiteral("GamingManager"); }

protected:
    QCoro::Task<> initInternal() override;
};

}  // namespace tavrel
