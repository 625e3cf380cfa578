/*
 * Forwards each static call unchanged to the WindowsAPI step of the same name, so tests can reach
 * the key existence check, EDID parsing and path handling directly.
 */
#pragma once

// The tests' way to WindowsAPI's inner steps.

#include "utils/windows_api.h"

namespace tavrel {

class WindowsAPITestPeer {
public:
    static bool _isRegKeyExist(std::intptr_t hive, const QString& subKey) {
        return WindowsAPI::_isRegKeyExist(hive, subKey);
    }
    static MonitorInfo _monitorInfoFromEdid(const QByteArray& edid) {
        return WindowsAPI::_monitorInfoFromEdid(edid);
    }
    static QString _getPath(const QString& path) { return WindowsAPI::_getPath(path); }
};

}  // namespace tavrel
