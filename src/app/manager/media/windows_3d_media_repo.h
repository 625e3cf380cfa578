#pragma once

#include "manager/base_async_mgr.h"

namespace tavrel {

// Placeholder for the local video library: takes its place in the start-up order and is ready at
// once, until the manager itself is built here.
class Windows3DMediaRepo : public BaseAsyncMgr {
public:
    static Windows3DMediaRepo& getInstance();
    QString className() const override { return QStringLiteral("Windows3DMediaRepo"); }

protected:
    QCoro::Task<> initInternal() override;
};

}  // namespace tavrel
