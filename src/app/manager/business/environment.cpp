#include "manager/business/environment.h"

namespace tavrel {

Environment& Environment::getInstance() {
    static auto* instance = new Environment();  // never destroyed
    return *instance;
}

QCoro::Task<> Environment::initInternal() { co_return; }

}  // namespace tavrel
