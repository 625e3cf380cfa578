#pragma once

// The backend call that answers configured art for games, behind a small interface so the
// art service does not depend on how the backend client is built.

#include <QCoroTask>
#include <QString>
#include <QStringList>
#include <map>
#include <optional>

namespace tavrel {

struct GetCustomAppInfoByIdReq {
    QStringList ids;  // "steam|570", "epic|<id>", "plorix|<id>"
    QString platform;
};

struct CustomAppInfo {
    std::optional<QString> tileUrl;
    std::optional<QString> backgroundUrl;
    std::optional<QString> coverUrl;
};

struct CustomAppInfoAnswer {
    bool success = false;
    QString resultText;  // the result's text, for the log
    std::optional<std::map<QString, CustomAppInfo>> data;
};

class CustomAppInfoApi {
public:
    virtual ~CustomAppInfoApi() = default;
    // Never fails: a failed call is an answer without success.
    virtual QCoro::Task<CustomAppInfoAnswer> getCustomAppInfoById(GetCustomAppInfoByIdReq req) = 0;
};

// Until the backend client answers this call: no art, and nothing is merged.
class PlaceholderCustomAppInfoApi : public CustomAppInfoApi {
public:
    QCoro::Task<CustomAppInfoAnswer> getCustomAppInfoById(GetCustomAppInfoByIdReq) override {
        co_return CustomAppInfoAnswer{false, QStringLiteral("no backend client"), std::nullopt};
    }
};

}  // namespace tavrel
