/*
 * Sends the four backend operations and turns each outcome into an ApiResult. RestClient POSTs the
 * request's JSON to the operation's path, rethrows a transport error as it is, and decodes the
 * answer into a CommonResponse whose body reader is the bean's own fromJson; decoding failures are
 * logged with an address stack and rethrown. BusinessApi hands a decoded envelope to
 * detail::classify with accessors for the payload and the message, and sends any exception through
 * handleError. handleErrorFields sorts an exception into the transport case or the unknown case.
 */
#include "manager/business/business_api.h"

#include "utils/log/xlog.h"
#include "utils/stack_text.h"

namespace tavrel {

namespace {

const QString kTag = QStringLiteral("Business");

}  // namespace

void BusinessErrorLogger::logError(const std::exception& error, const QString& stackTrace) const {
    TdLog::e(kTag, QString::fromUtf8(error.what()), LogError(stackTrace));
}

RestClient::RestClient(std::shared_ptr<net::HttpClient> client, BusinessErrorLogger errorLogger)
    : _client(std::move(client)), _errorLogger(errorLogger) {}

namespace {

// The client and logger are taken by value so the coroutine frame holds its own copies while it
// waits.
template <typename Body>
QCoro::Task<CommonResponse<Body>> post(std::shared_ptr<net::HttpClient> client,
                                       BusinessErrorLogger logger, const char* path, Json data) {
    net::HttpRequest request;
    request.method = "POST";
    request.path = QString::fromUtf8(path);
    request.data = std::move(data);
    net::HttpOutcome outcome = co_await client->send(std::move(request));
    // Thrown before the try, so transport errors are not logged here, only decoding failures are.
    if (auto* error = std::get_if<net::TransportError>(&outcome)) throw *error;
    const net::HttpResponse& response = std::get<net::HttpResponse>(outcome);
    try {
        const Json* json = std::get_if<Json>(&response.data);
        if (!json) throw JsonReadError("the answer carries no JSON data");
        // The lambda adapts Body::fromJson to the body reader CommonResponse::fromJson takes.
        co_return CommonResponse<Body>::fromJson(*json,
                                                 [](const Json& b) { return Body::fromJson(b); });
    } catch (const std::exception& e) {
        // The frames as addresses: making their symbols reads the binaries' debug
        // information (over a second and tens of MB the first time), which no answer waits for.
        logger.logError(e, addressStackText(captureStack()));
        throw;
    }
}

}  // namespace

QCoro::Task<CommonResponse<QueryOTAResponse>> RestClient::queryOTA(QueryOTARequest request) const {
    // request.toJson() runs at the call, before the returned task is awaited.
    return post<QueryOTAResponse>(_client, _errorLogger, kQueryOTAPath, request.toJson());
}

QCoro::Task<CommonResponse<QuerySupportOtaModuleResp>> RestClient::querySupportOtaModule(
    QuerySupportOtaModuleReq request) const {
    return post<QuerySupportOtaModuleResp>(_client, _errorLogger, kQuerySupportOtaModulePath,
                                           request.toJson());
}

QCoro::Task<CommonResponse<GetGameFileUrlResp>> RestClient::getGameFileUrl(
    GetGameFileUrlReq request) const {
    return post<GetGameFileUrlResp>(_client, _errorLogger, kGetGameFileUrlPath, request.toJson());
}

QCoro::Task<CommonResponse<GetCustomAppInfoByIdResp>> RestClient::getCustomAppInfoById(
    GetCustomAppInfoByIdReq request) const {
    return post<GetCustomAppInfoByIdResp>(_client, _errorLogger, kGetCustomAppInfoByIdPath,
                                          request.toJson());
}

namespace detail {

// Rethrows the stored exception only to learn its type; a TransportError keeps its message, kind,
// a copy of itself and the stack, anything else keeps the exception_ptr and its text.
QCoro::Task<HandledError> handleErrorFields(std::exception_ptr error) {
    // Addresses only, for the same reason as above: the result does not wait for symbols.
    const QString stack = addressStackText(captureStack());
    TdLog::d(kTag, QStringLiteral("handleError ") + net::errorText(error) +
                       QStringLiteral(", stackTrace ") + stack);
    HandledError h;
    try {
        std::rethrow_exception(error);
    } catch (const net::TransportError& e) {
        h.isTransport = true;
        h.transport.errorMessage = e.message();
        h.transport.errorType = e.kind();
        h.transport.error = e;
        h.transport.stackTrace = stack;
    } catch (...) {
        h.unknown.error = error;
        h.unknown.errorText = net::errorText(error);
    }
    co_return h;
}

}  // namespace detail

BusinessApi::BusinessApi(std::shared_ptr<const RestClient> rest) : _rest(std::move(rest)) {}

// Each operation copies the REST client into its frame first, so it never needs `this` again.
QCoro::Task<ApiResult<std::vector<OTAInfo>>> BusinessApi::queryOTA(QueryOTARequest request) const {
    const auto rest = _rest;
    // The exception is kept and awaited after the catch block because co_await is not allowed
    // inside a handler.
    std::exception_ptr failure;
    try {
        const auto envelope = co_await rest->queryOTA(std::move(request));
        co_return detail::classify<std::vector<OTAInfo>>(
            envelope, [](const QueryOTAResponse& b) { return b.otaInfos; },
            [](const QueryOTAResponse& b) { return b.errMsg; });
    } catch (...) {
        failure = std::current_exception();
    }
    co_return co_await handleError<std::vector<OTAInfo>>(failure);
}

QCoro::Task<ApiResult<std::vector<ModuleType>>> BusinessApi::querySupportOtaModule(
    QuerySupportOtaModuleReq request) const {
    const auto rest = _rest;
    std::exception_ptr failure;
    try {
        const auto envelope = co_await rest->querySupportOtaModule(std::move(request));
        co_return detail::classify<std::vector<ModuleType>>(
            envelope, [](const QuerySupportOtaModuleResp& b) { return b.moduleList; },
            [](const QuerySupportOtaModuleResp& b) { return b.errMsg; });
    } catch (...) {
        failure = std::current_exception();
    }
    co_return co_await handleError<std::vector<ModuleType>>(failure);
}

QCoro::Task<ApiResult<GetGameFileUrlData>> BusinessApi::getGameFileUrl(
    GetGameFileUrlReq request) const {
    const auto rest = _rest;
    std::exception_ptr failure;
    try {
        const auto envelope = co_await rest->getGameFileUrl(std::move(request));
        co_return detail::classify<GetGameFileUrlData>(
            envelope, [](const GetGameFileUrlResp& b) { return b.gameFileUrlInfo; },
            [](const GetGameFileUrlResp& b) { return b.errMsg; });
    } catch (...) {
        failure = std::current_exception();
    }
    co_return co_await handleError<GetGameFileUrlData>(failure);
}

QCoro::Task<ApiResult<CustomAppInfoMap>> BusinessApi::getCustomAppInfoById(
    GetCustomAppInfoByIdReq request) const {
    const auto rest = _rest;
    std::exception_ptr failure;
    try {
        const auto envelope = co_await rest->getCustomAppInfoById(std::move(request));
        // This answer's message comes from "msg", not "err_msg" as in the other three.
        co_return detail::classify<CustomAppInfoMap>(
            envelope, [](const GetCustomAppInfoByIdResp& b) { return b.data; },
            [](const GetCustomAppInfoByIdResp& b) { return b.msg; });
    } catch (...) {
        failure = std::current_exception();
    }
    co_return co_await handleError<CustomAppInfoMap>(failure);
}

}  // namespace tavrel
