#include "manager/business/business.h"

namespace tavrel {

Business& Business::getInstance() {
    static auto* instance = new Business();  // never destroyed
    return *instance;
}

QCoro::Task<> Business::initInternal() { co_return; }

}  // namespace tavrel
