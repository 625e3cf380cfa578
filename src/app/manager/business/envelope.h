#pragma once

// The request and response envelopes of the backend API.

#include <QString>
#include <cstdint>
#include <functional>
#include <optional>

#include "manager/business/json_read.h"

namespace tavrel {

struct CommonRequestHead {
    std::optional<QString> androidId;  // never set
    QString manufacture;               // the brand's value name
    QString model;
    QString manufactureName = QStringLiteral("microsoft");
    QString modelName = QStringLiteral("x86");
    QString appName;  // the product's value name
    std::int64_t appVersionCode = 0;
    QString appVersionName;
    std::int64_t seq = 0;
    std::int64_t timestamp = 0;  // ms since the epoch
    std::optional<QString> region;
    QString language;
    QString deviceKey;

    // Every key, in wire order, absent values as null.
    Json toJson() const;
};

struct CommonRequest {
    CommonRequestHead head;
    Json body;
    Json toJson() const;
};

struct CommonResponseHead {
    std::int64_t ret = 0;
    QString errorMsg;
    QString version;
    QString cmd;
    std::int64_t timeStamp = 0;
    std::int64_t seq = 0;
    QString traceId;

    Json toJson() const;
    // Missing or null values read as 0 or ""; a value of the wrong type is a JsonReadError.
    static CommonResponseHead fromJson(const Json& json);
};

template <typename Body>
struct CommonResponse {
    CommonResponseHead head;
    std::optional<Body> body;

    // "head" must be an object; "body" is read by `readBody` unless missing or null.
    static CommonResponse fromJson(const Json& json,
                                   const std::function<Body(const Json&)>& readBody) {
        const Json& root = json_read::object(json, "response");
        CommonResponse r;
        r.head =
            CommonResponseHead::fromJson(json_read::object(json_read::field(root, "head"), "head"));
        const Json& body = json_read::field(root, "body");
        if (!body.is_null()) r.body = readBody(body);
        return r;
    }
};

}  // namespace tavrel
