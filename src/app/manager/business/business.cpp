/*
 * Builds the backend client and the two interceptors that shape its traffic. initInternal creates
 * the HTTP client from BusinessOptions, adds the log, text-to-JSON and header interceptors in that
 * order, and only then the REST client and BusinessApi, so api() throws until it has run.
 * HeaderInterceptor replaces each request's JSON object with an envelope whose head it fills at
 * send time from Dimension, the environment and the app locale. StringToMapInterceptor turns a
 * text answer into a JSON object or fails the request.
 */
#include "manager/business/business.h"

#include <QDateTime>

#include "edition/dimension.h"
#include "edition/flavors.h"
#include "manager/business/environment.h"
#include "manager/locale/language_region_repo.h"
#include "utils/errors.h"
#include "utils/log/xlog.h"
#include "utils/outside_json.h"

namespace tavrel {

namespace {

const QString kTag = QStringLiteral("Business");
const QString kHttpTag = QStringLiteral("Http");

// One counter for the whole process, shared by every HeaderInterceptor and every Business
// instance.
std::int64_t& sequence() {
    static std::int64_t seq = 0;
    return seq;
}

std::int64_t systemNowMs() { return QDateTime::currentMSecsSinceEpoch(); }

// names.at throws std::out_of_range when the enumerator is past the end of the table.
template <std::size_t N>
QString valueName(const std::array<std::string_view, N>& names, int index) {
    const auto& n = names.at(static_cast<std::size_t>(index));
    return QString::fromUtf8(n.data(), static_cast<qsizetype>(n.size()));
}

}  // namespace

// An empty nowMs falls back to the system clock.
HeaderInterceptor::HeaderInterceptor(const Environment* environment,
                                     std::function<std::int64_t()> nowMs)
    : _environment(environment),
      _nowMs(nowMs ? std::move(nowMs) : std::function<std::int64_t()>(systemNowMs)) {}

std::int64_t HeaderInterceptor::currentSeq() { return sequence(); }

void HeaderInterceptor::onRequest(net::HttpRequest& request) {
    // The number is taken before any check, so a request that then throws still uses one; the
    // first request gets 1.
    const std::int64_t seq = ++sequence();
    const std::int64_t now = _nowMs();

    const auto& locale = LanguageRegionRepo::getInstance().appLocale;
    if (!locale)
        throw UninitializedFieldError("LanguageRegionRepo.appLocale has not been initialized");
    const Dimension& dimension = Dimension::getInstance();

    CommonRequestHead head;
    head.manufacture = valueName(kBrandNames, static_cast<int>(dimension.brand()));
    head.model = F::requestModel();
    head.appName = valueName(kProductNames, static_cast<int>(dimension.product()));
    head.appVersionCode = _environment->buildNumber();
    head.appVersionName = _environment->versionName();
    head.seq = seq;
    head.timestamp = now;
    // The region is left unset for a locale without a country code.
    if (!locale->countryCode.isEmpty()) head.region = locale->countryCode;
    head.language = locale->toString();

    // Anything but a JSON object, a missing body included, fails the request before it is sent.
    if (!request.data || !request.data->is_object()) {
        throw JsonReadError("the request data is not a JSON object");
    }
    // The original body is moved into the envelope and then replaced by the envelope's JSON.
    CommonRequest envelope{std::move(head), std::move(*request.data)};
    request.data = envelope.toJson();
    TdLog::d(kHttpTag, QStringLiteral("request ") + request.url.toString() +
                           QStringLiteral(", data ") +
                           QString::fromStdString(request.data->dump()));
}

void StringToMapInterceptor::onResponse(net::HttpResponse& response) {
    const QString* text = std::get_if<QString>(&response.data);
    // Answers already holding JSON, or any other kind of data, pass through untouched.
    if (!text) return;
    TdLog::d(kTag, QStringLiteral("response from ") + response.url.toString() +
                       QStringLiteral(", data ") + textExcerpt(*text));
    // The client decoded the text on its worker; a response made elsewhere is decoded here.
    std::optional<Json> json = std::move(response.textAsJson);
    bool failed = response.textAsJsonFailed;
    QString tooDeep = response.textAsJsonTooDeep;
    // Parses here only when the worker neither produced a value nor recorded a failure.
    if (!json && !failed) {
        OutsideJson<Json> parsed = parseOutsideOrderedJson(text->toUtf8());
        failed = !parsed.ok();
        if (parsed.tooDeep) tooDeep = parsed.error;
        json = std::move(parsed.value);
    }
    if (failed || !json) {
        // Depth overflow is the only parse failure whose reason reaches the message.
        throw JsonReadError(tooDeep.isEmpty()
                                ? std::string("the text answer is not valid JSON")
                                : "the text answer is not valid JSON: " + tooDeep.toStdString());
    }
    // Valid JSON that is not an object, e.g. "[1]", also fails.
    if (!json->is_object()) throw JsonReadError("the text answer is not a JSON object");
    response.data = std::move(*json);
}

Business& Business::getInstance() {
    // With default options, the base URL comes from Environment::getBaseUrl and the environment
    // from Environment::getInstance.
    static auto* instance = new Business(BusinessOptions{});  // never destroyed
    return *instance;
}

Business::Business(BusinessOptions options) : _options(std::move(options)) {}

const BusinessApi& Business::api() const {
    if (!_api) throw UninitializedFieldError("Business.api has not been initialized");
    return *_api;
}

QCoro::Task<> Business::initInternal() {
    TdLog::d(kTag, QStringLiteral("initInternal"));
    net::HttpClientOptions http;
    http.baseUrl = _options.baseUrl ? *_options.baseUrl : Environment::getBaseUrl();
    http.connectTimeout = _options.connectTimeout;
    http.receiveTimeout = _options.receiveTimeout;
    http.deadline = _options.deadline;
    http.contentType = "application/json";
    http.tls = _options.tls;
    // Answers are decoded on the client's worker, text answers too, and no larger than a
    // catalogue.
    http.maxBodyBytes = kMaxJsonBodyBytes;
    http.decodeTextAsJson = true;
    _client = std::make_shared<net::HttpClient>(std::move(http));
    const Environment* environment =
        _options.environment ? _options.environment : &Environment::getInstance();
    _client->addInterceptor(std::make_shared<net::LogInterceptor>());
    _client->addInterceptor(std::make_shared<StringToMapInterceptor>());
    _client->addInterceptor(std::make_shared<HeaderInterceptor>(environment, _options.nowMs));
    _rest = std::make_shared<const RestClient>(_client, BusinessErrorLogger{});
    _api = std::make_unique<BusinessApi>(_rest);
    co_return;
}

}  // namespace tavrel
