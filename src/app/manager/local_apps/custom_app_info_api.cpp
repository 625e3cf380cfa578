/*
 * Waits for the backend client to be ready, then makes the call and folds its result into a plain
 * answer with a success flag, a log text and the payload.
 */
#include "manager/local_apps/custom_app_info_api.h"

#include <exception>

#include "manager/business/business.h"
#include "manager/business/business_api.h"

namespace tavrel {

QCoro::Task<CustomAppInfoAnswer> BusinessCustomAppInfoApi::getCustomAppInfoById(
    GetCustomAppInfoByIdReq req) {
    // The wait is outside the try, so a failure there reaches the caller instead of becoming an
    // answer.
    co_await _business.waitForDataReady();
    CustomAppInfoAnswer answer;
    try {
        const BusinessApi& api = _business.api();
        const ApiResult<CustomAppInfoMap> result =
            co_await api.getCustomAppInfoById(std::move(req));
        answer.success = result.isSuccess();
        answer.resultText = result.toString();
        // The payload is copied even when the call failed, so data can be present on an answer
        // without success.
        answer.data = result.payload();
    } catch (const std::exception& e) {
        // The client never came up (its start failed): no art this time.
        answer.success = false;
        answer.resultText = QString::fromUtf8(e.what());
    }
    co_return answer;
}

}  // namespace tavrel
