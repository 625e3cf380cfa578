/*
 * Loads each listed shader asset into a map keyed by video type during start-up, and
 * getShaderContent hands out only the `common` entry. A text that cannot be read makes
 * initInternal throw, and whatever was stored before it stays in the map.
 */
#include "manager/media/windows_video_shader_repo.h"

#include <stdexcept>

#include "manager/local_apps/app_assets.h"

namespace tavrel {

QString toString(WindowsVideoType type) {
    return type == WindowsVideoType::common ? QStringLiteral("WindowsVideoType.common")
                                            : QStringLiteral("WindowsVideoType.vr");
}

WindowsVideoShaderRepo& WindowsVideoShaderRepo::getInstance() {
    static auto* instance = new WindowsVideoShaderRepo();  // never destroyed
    return *instance;
}

std::optional<QString> WindowsVideoShaderRepo::getShaderContent() const {
    const auto it = _shaders.find(WindowsVideoType::common);
    if (it == _shaders.end()) return std::nullopt;
    return it->second;
}

QCoro::Task<> WindowsVideoShaderRepo::initInternal() {
    static const std::pair<WindowsVideoType, const char*> kAssets[] = {
        {WindowsVideoType::common, "data/shader/common.glsl"},
        {WindowsVideoType::vr, "data/shader/un360_3d.glsl"},
    };
    // The common source is read first, so a failed vr asset still leaves getShaderContent
    // answering.
    for (const auto& [type, name] : kAssets) {
        auto text = AppAssets::readText(QString::fromLatin1(name));
        if (!text)
            throw std::runtime_error(std::string("the shader asset assets/") + name +
                                     " could not be loaded");
        _shaders[type] = std::move(*text);
    }
    co_return;
}

}  // namespace tavrel
