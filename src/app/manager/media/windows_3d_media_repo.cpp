#include "manager/media/windows_3d_media_repo.h"

namespace tavrel {

Windows3DMediaRepo& Windows3DMediaRepo::getInstance() {
    static auto* instance = new Windows3DMediaRepo();  // never destroyed
    return *instance;
}

QCoro::Task<> Windows3DMediaRepo::initInternal() { co_return; }

}  // namespace tavrel
