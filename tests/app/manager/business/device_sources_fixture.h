#pragma once

// The device an Environment describes in tests: app version, system, maker, board and one
// monitor, with no stored or default catalogue URL of note. Tests change what they need.
#include <QList>
#include <QString>

#include "manager/business/environment.h"

namespace tavrel::test {

inline Environment::Sources deviceSources() {
    Environment::Sources s;
    s.executableVersion = [] {
        return Pair<std::int64_t, QString>{1020304, QStringLiteral("1.2.3.4")};
    };
    s.windowsVersionText = [] { return QStringLiteral("Windows 11 Pro 23H2"); };
    s.manufacture = [] { return QStringLiteral("ACME"); };
    s.productName = [] { return QStringLiteral("Box 1"); };
    s.motherBoardSn = [] { return QStringLiteral("B1"); };
    s.mcuUuid = [] { return QString(); };
    s.monitors = [] {
        return QList<MonitorInfo>{
            MonitorInfo(QStringLiteral("VKN"), QStringLiteral("Z27"), QStringLiteral("S1"))};
    };
    s.lastModUrl = [] { return QString(); };
    s.defaultModJsonUrl = [] { return QStringLiteral("https://catalogue.example.com/d.json"); };
    return s;
}

}  // namespace tavrel::test
