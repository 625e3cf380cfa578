#pragma once

// The backend call that answers configured art for games, behind a small interface so the
// art service can be tested without a backend.

#include <QCoroTask>
#include <QString>
#include <optional>

#include "manager/business/beans.h"

namespace tavrel {

class Business;

struct CustomAppInfoAnswer {
    bool success = false;
    QString resultText;  // the result's text, for the log
    std::optional<CustomAppInfoMap> data;
};

class CustomAppInfoApi {
public:
    virtual ~CustomAppInfoApi() = default;
    // Never fails: a failed call is an answer without success.
    virtual QCoro::Task<CustomAppInfoAnswer> getCustomAppInfoById(GetCustomAppInfoByIdReq req) = 0;
};

// The backend client's call, once the client is ready.
class BusinessCustomAppInfoApi : public CustomAppInfoApi {
public:
    explicit BusinessCustomAppInfoApi(Business& business) : _business(business) {}
    QCoro::Task<CustomAppInfoAnswer> getCustomAppInfoById(GetCustomAppInfoByIdReq req) override;

private:
    Business& _business;
};

// No backend: no art, and nothing is merged.
class PlaceholderCustomAppInfoApi : public CustomAppInfoApi {
public:
    QCoro::Task<CustomAppInfoAnswer> getCustomAppInfoById(GetCustomAppInfoByIdReq) override {
        co_return CustomAppInfoAnswer{false, QStringLiteral("no backend client"), std::nullopt};
    }
};

}  // namespace tavrel
