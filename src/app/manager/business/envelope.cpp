/*
 * Writes the request envelope and the response head to JSON and reads the response head back
 * through json_read's checked helpers.
 */
#include "manager/business/envelope.h"

namespace tavrel {

using namespace json_read;

Json CommonRequestHead::toJson() const {
    Json j = Json::object();
    j["androidId"] = jsonOf(androidId);
    j["manufacture"] = manufacture.toStdString();
    j["model"] = model.toStdString();
    j["manufactureName"] = manufactureName.toStdString();
    j["modelName"] = modelName.toStdString();
    j["appName"] = appName.toStdString();
    j["appVersionCode"] = appVersionCode;
    j["appVersionName"] = appVersionName.toStdString();
    j["seq"] = seq;
    j["timestamp"] = timestamp;
    j["region"] = jsonOf(region);
    j["language"] = language.toStdString();
    j["deviceKey"] = deviceKey.toStdString();
    return j;
}

Json CommonRequest::toJson() const {
    Json j = Json::object();
    j["head"] = head.toJson();
    // The body is placed as given, so whatever JSON the caller built goes out unchanged under
    // "body".
    j["body"] = body;
    return j;
}

Json CommonResponseHead::toJson() const {
    Json j = Json::object();
    j["ret"] = ret;
    j["errorMsg"] = errorMsg.toStdString();
    j["version"] = version.toStdString();
    j["cmd"] = cmd.toStdString();
    j["timeStamp"] = timeStamp;
    j["seq"] = seq;
    j["traceId"] = traceId.toStdString();
    return j;
}

CommonResponseHead CommonResponseHead::fromJson(const Json& json) {
    // object rejects a head that is not an object, naming it "head"; CommonResponse::fromJson has
    // already run the same check on this value.
    const Json& o = object(json, "head");
    CommonResponseHead h;
    // A missing ret reads as 0, which classify in business_api.h takes as success, so a head
    // without ret passes the head check.
    h.ret = optionalInt(o, "ret").value_or(0);
    h.errorMsg = optionalText(o, "errorMsg").value_or(QString());
    h.version = optionalText(o, "version").value_or(QString());
    h.cmd = optionalText(o, "cmd").value_or(QString());
    h.timeStamp = optionalInt(o, "timeStamp").value_or(0);
    h.seq = optionalInt(o, "seq").value_or(0);
    h.traceId = optionalText(o, "traceId").value_or(QString());
    return h;
}

}  // namespace tavrel
