#pragma once

#include "manager/base_async_mgr.h"

namespace tavrel {

// Placeholder for the shader store: takes its place in the start-up order and is ready at once,
// until the manager itself is built here.
class WindowsVideoShaderRepo : public BaseAsyncMgr {
public:
    static WindowsVideoShaderRepo& getInstance();
    QString className() const override { return QStringLiteral("WindowsVideoShaderRepo"); }

protected:
    QCoro::Task<> initInternal() override;
};

}  // namespace tavrel
