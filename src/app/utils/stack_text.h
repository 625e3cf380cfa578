#pragma once

#include <QString>

namespace tavrel {

// The caller's stack, one frame a line ("#N   function (path:line)"), with source paths
// written as the logger writes them (never the build machine's absolute paths).
QString currentStackText();

}  // namespace tavrel
