#pragma once

// The filter values of one video: where its picture lies inside the output surface.
#include <QString>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "manager/database/dao/windows_3d_media.h"

namespace tavrel {

// Either empty or exactly "scaleX", "scaleY", "edgeX", "translateX", "translateY", in this
// order, each the text of a double.
using UniformMap = std::vector<std::pair<std::string, std::string>>;

namespace Windows3DMediaShader {

// The filter's fragment source, the same for every video; nullopt until the shader store
// has loaded it.
std::optional<QString> fragment(const Windows3DMedia& media);

// Flat output: the picture fitted inside the output, letterboxed on one axis. The output's
// width and height are in logical pixels.
UniformMap calc2dUniform(const Windows3DMedia& media, double width, double height);
// Stereo output of a side-by-side record: the picture always fills the output's width.
UniformMap calc3dUniform(const Windows3DMedia& media, double width, double height);

}  // namespace Windows3DMediaShader
}  // namespace tavrel
