#pragma once

#include <QString>

namespace tavrel::Assets {

// The resource path of a project picture: "images/x" becomes ":/images/x".
QString path(const QString& imagesPath);

}  // namespace tavrel::Assets
