#include "ui/theme/assets.h"

namespace tavrel::Assets {

QString path(const QString& imagesPath) {
    if (imagesPath.startsWith(u':')) return imagesPath;
    return QStringLiteral(":/") + imagesPath;
}

}  // namespace tavrel::Assets
