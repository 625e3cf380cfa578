#pragma once

// The tests' way to the Plorix scanner's steps.

#include "manager/local_apps/windows_plorix_games.h"

namespace tavrel {

class WindowsPlorixGamesTestPeer {
public:
    explicit WindowsPlorixGamesTestPeer(WindowsPlorixGames& plorix) : _plorix(plorix) {}

    ScanResult _scanPlorixVordaApps() { return _plorix._scanPlorixVordaApps(); }

private:
    WindowsPlorixGames& _plorix;
};

}  // namespace tavrel
