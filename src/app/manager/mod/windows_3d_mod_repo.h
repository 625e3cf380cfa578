#pragma once

#include "manager/base_async_mgr.h"

namespace tavrel {

// Placeholder for the mod repository: takes its place in the start-up order and is ready at once,
// until the manager itself is built here.
class Windows3DModRepo : public BaseAsyncMgr {
public:
    static Windows3DModRepo& getInstance();
    QString className() const override { return QStringLiteral("Windows3DModRepo"); }

protected:
    QCoro::Task<> initInternal() override;
};

}  // namespace tavrel
