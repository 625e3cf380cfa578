#include "manager/mod/windows_3d_mod_repo.h"

namespace tavrel {

Windows3DModRepo& Windows3DModRepo::getInstance() {
    static auto* instance = new Windows3DModRepo();  // never destroyed
    return *instance;
}

QCoro::Task<> Windows3DModRepo::initInternal() { co_return; }

}  // namespace tavrel
