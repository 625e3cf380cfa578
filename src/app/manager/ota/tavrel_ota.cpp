#include "manager/ota/tavrel_ota.h"

namespace tavrel {

TavrelOta& TavrelOta::getInstance() {
    static auto* instance = new TavrelOta();  // never destroyed
    return *instance;
}

QCoro::Task<> TavrelOta::initInternal() { co_return; }

}  // namespace tavrel
