#pragma once

#include "manager/base_async_mgr.h"

namespace tavrel {

// Placeholder for the language and region repository: takes its place in the start-up order and is ready at once,
// until the manager itself is built here.
class LanguageRegionRepo : public BaseAsyncMgr {
public:
    static LanguageRegionRepo& getInstance();
    QString className() const override { return QStringLiteral("LanguageRegionRepo"); }

protected:
    QCoro::Task<> initInternal() override;
};

}  // namespace tavrel
