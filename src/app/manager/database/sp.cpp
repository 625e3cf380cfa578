#include "manager/database/sp.h"

namespace tavrel {

SpUtil& SpUtil::getInstance() {
    static auto* instance = new SpUtil();  // never destroyed
    return *instance;
}

QCoro::Task<> SpUtil::initInternal() { co_return; }

}  // namespace tavrel
