#pragma once

#include "manager/base_async_mgr.h"

namespace tavrel {

// Placeholder for the module update manager: takes its place in the start-up order and is ready at once,
// until the manager itself is built here.
class TavrelOta : public BaseAsyncMgr {
public:
    static TavrelOta& getInstance();
    QString className() const override { return QStringLiteral("TavrelOta"); }

protected:
    QCoro::Task<> initInternal() override;
};

}  // namespace tavrel
