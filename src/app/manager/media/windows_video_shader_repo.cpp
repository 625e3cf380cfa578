#include "manager/media/windows_video_shader_repo.h"

namespace tavrel {

WindowsVideoShaderRepo& WindowsVideoShaderRepo::getInstance() {
    static auto* instance = new WindowsVideoShaderRepo();  // never destroyed
    return *instance;
}

QCoro::Task<> WindowsVideoShaderRepo::initInternal() { co_return; }

}  // namespace tavrel
