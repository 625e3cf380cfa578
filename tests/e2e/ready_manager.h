#pragma once

#include <QString>
#include <utility>

#include "manager/base_async_mgr.h"

namespace tavrel::test {

// A manager whose work is not part of these paths: ready at once.
class ReadyManager : public BaseAsyncMgr {
public:
    explicit ReadyManager(QString name) : _name(std::move(name)) {}
    QString className() const override { return _name; }

protected:
    QCoro::Task<> initInternal() override { co_return; }

private:
    QString _name;
};

}  // namespace tavrel::test
