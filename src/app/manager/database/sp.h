#pragma once

#include "manager/base_async_mgr.h"

namespace tavrel {

// Placeholder for the preference store: takes its place in the start-up order and is ready at once,
// until the manager itself is built here.
class SpUtil : public BaseAsyncMgr {
public:
    static SpUtil& getInstance();
    QString className() const override { return QStringLiteral("SpUtil"); }

protected:
    QCoro::Task<> initInternal() override;
};

}  // namespace tavrel
