#pragma once

#include "manager/local_apps/windows_apps_interface.h"

namespace tavrel {

// The default source: yields no games.
class WindowsDefaultGames : public WindowsAppsInterface {
public:
    static WindowsDefaultGames& getInstance();

    std::int64_t platformType() const override { return 0; }
    QCoro::Task<ScanResult> scanLocalApps() override;
};

}  // namespace tavrel
