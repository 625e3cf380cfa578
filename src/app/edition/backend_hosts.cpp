#include "edition/backend_hosts.h"

namespace tavrel {

QString backendHost(const char* configured) {
    if (configured && *configured) return QString::fromUtf8(configured);
    return QStringLiteral("127.0.0.1:") + QString::number(editionLocalBackendPort());
}

}  // namespace tavrel
