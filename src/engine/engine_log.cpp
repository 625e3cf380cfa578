#include "engine/engine_log.h"

#include <QDebug>

namespace tavrel::engine {

void engineLog(const char* tag, const std::string& text) {
    qWarning().noquote().nospace() << "[engine/" << tag << "] " << QString::fromStdString(text);
}

}  // namespace tavrel::engine
