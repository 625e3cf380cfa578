#pragma once

// The tests' way to the update manager's inner steps.

#include "manager/ota/tavrel_ota.h"

namespace tavrel {

class TavrelOtaTestPeer {
public:
    explicit TavrelOtaTestPeer(TavrelOta& ota) : _ota(ota) {}

    QCoro::Task<> _initProcessCacheData() { return _ota._initProcessCacheData(); }
    void _onOtaItemChange() { _ota._onOtaItemChange(); }

private:
    TavrelOta& _ota;
};

}  // namespace tavrel
