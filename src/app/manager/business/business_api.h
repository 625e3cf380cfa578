#pragma once

// The backend operations: one POST each through the REST client, every outcome an ApiResult.

#include <QCoroTask>
#include <QString>
#include <exception>
#include <memory>
#include <vector>

#include "facility/net/http_client.h"
#include "manager/business/api_result.h"
#include "manager/business/beans.h"
#include "manager/business/envelope.h"

namespace tavrel {

// The REST client's hook for answers that cannot be read: an error line under "Business" with
// the error as the message and the stack as the attached error.
class BusinessErrorLogger {
public:
    void logError(const std::exception& error, const QString& stackTrace) const;
};

// One method per backend operation. Each completes with the parsed envelope or fails with the
// error that stopped it (a net::TransportError, or a JsonReadError for an unreadable answer).
class RestClient {
public:
    RestClient(std::shared_ptr<net::HttpClient> client, BusinessErrorLogger errorLogger);

    QCoro::Task<CommonResponse<QueryOTAResponse>> queryOTA(QueryOTARequest request) const;
    QCoro::Task<CommonResponse<QuerySupportOtaModuleResp>> querySupportOtaModule(
        QuerySupportOtaModuleReq request) const;
    QCoro::Task<CommonResponse<GetGameFileUrlResp>> getGameFileUrl(GetGameFileUrlReq request) const;
    QCoro::Task<CommonResponse<GetCustomAppInfoByIdResp>> getCustomAppInfoById(
        GetCustomAppInfoByIdReq request) const;

    static constexpr const char* kQueryOTAPath = "/3dh/handheld3d/QueryOTA";
    static constexpr const char* kQuerySupportOtaModulePath =
        "/3dh/handheld3d/QuerySupportOtaModule";
    static constexpr const char* kGetGameFileUrlPath = "/3dh/handheld3d/GetGameFileUrl";
    static constexpr const char* kGetCustomAppInfoByIdPath = "/cm/View/GetCustomAppInfoById";

private:
    std::shared_ptr<net::HttpClient> _client;
    BusinessErrorLogger _errorLogger;
};

// The typed operations. No call lets an error escape.
class BusinessApi {
public:
    explicit BusinessApi(std::shared_ptr<const RestClient> rest);

    QCoro::Task<ApiResult<std::vector<OTAInfo>>> queryOTA(QueryOTARequest request) const;
    QCoro::Task<ApiResult<std::vector<ModuleType>>> querySupportOtaModule(
        QuerySupportOtaModuleReq request) const;
    QCoro::Task<ApiResult<GetGameFileUrlData>> getGameFileUrl(GetGameFileUrlReq request) const;
    QCoro::Task<ApiResult<CustomAppInfoMap>> getCustomAppInfoById(
        GetCustomAppInfoByIdReq request) const;

    // The result for an error that ended a call: TransportFailure for the HTTP client's own
    // error type, UnknownFailure for anything else. Logs "handleError …" under "Business".
    // The stack is captured at once and symbolised off the UI thread.
    template <typename T>
    static QCoro::Task<ApiResult<T>> handleError(std::exception_ptr error);

private:
    std::shared_ptr<const RestClient> _rest;
};

namespace detail {
// The failure fields of an error; sets `isTransport` and `transport` for a TransportError.
struct HandledError {
    bool isTransport = false;
    TransportFailure transport;
    UnknownFailure unknown;
};
QCoro::Task<HandledError> handleErrorFields(std::exception_ptr error);

// The envelope, checked in the order the backend's rules are applied: the head's code, then
// the body's.
template <typename P, typename Body, typename Payload, typename ErrorText>
ApiResult<P> classify(const CommonResponse<Body>& envelope, Payload payloadOf,
                      ErrorText errorTextOf) {
    if (envelope.head.ret != 0) {
        ServerFailure f;
        f.errorCode = envelope.head.ret;
        f.errorMessage = envelope.head.errorMsg;
        return f;
    }
    if (envelope.body && envelope.body->ret.value_or(-1) != 0) {
        BusinessFailure<P> f;
        f.errorCode = envelope.body->ret;
        f.errorMessage = errorTextOf(*envelope.body);
        f.payload = payloadOf(*envelope.body);
        return f;
    }
    return Success<P>{envelope.body ? payloadOf(*envelope.body) : std::nullopt};
}
}  // namespace detail

template <typename T>
QCoro::Task<ApiResult<T>> BusinessApi::handleError(std::exception_ptr error) {
    detail::HandledError h = co_await detail::handleErrorFields(std::move(error));
    if (h.isTransport) co_return ApiResult<T>(std::move(h.transport));
    co_return ApiResult<T>(std::move(h.unknown));
}

}  // namespace tavrel
