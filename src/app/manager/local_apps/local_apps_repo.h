#pragma once

#include "manager/base_async_mgr.h"

namespace tavrel {

// Placeholder for installed-game discovery: takes its place in the start-up order and is ready at once,
// until the manager itself is built here.
class LocalAppsRepo : public BaseAsyncMgr {
public:
    static LocalAppsRepo& getInstance();
    QString className() const override { return QStringLiteral("LocalAppsRepo"); }

protected:
    QCoro::Task<> initInternal() override;
};

}  // namespace tavrel
