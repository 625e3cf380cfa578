#pragma once

#include <QSslConfiguration>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

#include "facility/net/http_client.h"
#include "manager/base_async_mgr.h"
#include "manager/business/business_api.h"

namespace tavrel {

class Environment;

// Wraps each request's data in the envelope whose head describes the app, the device and the
// locale at the moment of sending; numbers every request of the process from 1.
class HeaderInterceptor : public net::Interceptor {
public:
    // `environment` must outlive the interceptor; `nowMs` gives ms since the epoch.
    HeaderInterceptor(const Environment* environment, std::function<std::int64_t()> nowMs);
    void onRequest(net::HttpRequest& request) override;

    // The process-wide sequence number: 0 before the first request, never reset.
    static std::int64_t currentSeq();

private:
    const Environment* _environment;
    std::function<std::int64_t()> _nowMs;
};

// Turns an answer that arrived as text into its JSON object (the backend does not always
// declare JSON); text that is not a JSON object fails the request.
class StringToMapInterceptor : public net::Interceptor {
public:
    void onResponse(net::HttpResponse& response) override;
};

struct BusinessOptions {
    std::optional<QString> baseUrl;  // Environment::getBaseUrl at initialisation when absent
    std::chrono::milliseconds connectTimeout{5000};
    std::chrono::milliseconds receiveTimeout{10000};
    // The whole call, however steadily its answer trickles in.
    std::chrono::milliseconds deadline = net::HttpClientOptions{}.deadline;
    std::optional<QSslConfiguration> tls;      // the platform's roots when absent
    std::function<std::int64_t()> nowMs;       // the system clock when empty
    const Environment* environment = nullptr;  // Environment::getInstance() when null
};

// The backend client: the HTTP client with its interceptors, the REST client and `api`.
class Business : public BaseAsyncMgr {
public:
    static Business& getInstance();
    explicit Business(BusinessOptions options);  // tests make their own

    QString className() const override { return QStringLiteral("Business"); }

    // The typed operations; throws UninitializedFieldError before initialisation.
    const BusinessApi& api() const;

protected:
    QCoro::Task<> initInternal() override;

private:
    BusinessOptions _options;
    std::shared_ptr<net::HttpClient> _client;
    std::shared_ptr<const RestClient> _rest;
    std::unique_ptr<BusinessApi> _api;
};

}  // namespace tavrel
