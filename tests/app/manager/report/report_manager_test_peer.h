#pragma once

// The tests' and benchmarks' way to the report manager's inner steps.

#include "manager/report/report_manager.h"

namespace tavrel {

class ReportManagerTestPeer {
public:
    static QString _formatEventParams(const nlohmann::ordered_json& params) {
        return ReportManager::_formatEventParams(params);
    }
};

}  // namespace tavrel
