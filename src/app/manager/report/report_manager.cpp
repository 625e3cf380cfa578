/*
 * Builds one report line per event and posts it to the collector. ReportUtils gathers the device
 * and app fields, keeping the costly ones after the first answer. ReportManager initialises those
 * common fields once, with concurrent callers waiting on a shared completion. For each event it
 * refreshes the fields that can change, joins everything with "|" and formats the parameters as
 * "key#value" entries joined by ";". It then percent-encodes the line into a form body, sends it
 * only in the cn region, and decodes the answer on a worker thread. initInternal must finish the
 * common fields before it sends "start_app".
 */
#include "manager/report/report_manager.h"

#include <QCoroFuture>
#include <QNetworkInterface>
#include <QStringList>
#include <array>
#include <bit>
#include <cstdint>
#include <cstring>
#include <exception>

#include "build_hosts.h"
#include "edition/backend_hosts.h"
#include "edition/dimension.h"
#include "manager/business/environment.h"
#include "manager/ota/ota_item.h"
#include "utils/async/compute.h"
#include "utils/log/xlog.h"
#include "utils/outside_json.h"
#include "utils/windows_api.h"

namespace tavrel {

namespace {
const QString kTag = QStringLiteral("ReportManager");

QString orNull(const std::optional<QString>& v) { return v.value_or(QStringLiteral("null")); }

// The UTF-8 form of a text as a std::string: plain ASCII, the common case, widened straight
// into it, without the QByteArray that QString::toStdString makes first.
std::string utf8Text(const QString& text) {
    // ORing every code unit together tests all of them at once: "abc" gives 0x63, below 0x80, so
    // the units are narrowed byte for byte. Any unit at 0x80 or above, such as "é" (0xE9), sets a
    // high bit and sends the text through the full UTF-8 conversion.
    const char16_t* c = reinterpret_cast<const char16_t*>(text.constData());
    const auto n = static_cast<std::size_t>(text.size());
    char16_t any = 0;
    for (std::size_t i = 0; i < n; ++i) any |= c[i];
    if (any >= 0x80) return text.toStdString();
    std::string out(n, '\0');
    for (std::size_t i = 0; i < n; ++i) out[i] = static_cast<char>(c[i]);
    return out;
}

// A missing value becomes JSON null rather than an empty string, so the line shows "null" for it.
nlohmann::ordered_json textOrNull(const std::optional<QString>& v) {
    return v ? nlohmann::ordered_json(utf8Text(*v)) : nlohmann::ordered_json(nullptr);
}

// A parameter value as the line writes it.
QString valueText(const nlohmann::ordered_json& v) {
    // String values are shown without JSON quotes, so "x" logs as x. Numbers, booleans, arrays and
    // objects are shown as their JSON text.
    if (v.is_null()) return QStringLiteral("null");
    if (v.is_string()) return QString::fromStdString(v.get<std::string>());
    return QString::fromStdString(v.dump());
}

// The parameters as the log line shows them: "{key: value, …}".
QString paramsText(const nlohmann::ordered_json& params) {
    // Parameters that are not an object are logged as one JSON dump rather than as entries.
    if (!params.is_object()) return QString::fromStdString(params.dump());
    QStringList entries;
    for (const auto& [key, value] : params.items())
        entries << QString::fromStdString(key) + QStringLiteral(": ") + valueText(value);
    return u'{' + entries.join(QStringLiteral(", ")) + u'}';
}

// The collector's answers are kept as text and decoded on a worker, no larger than a
// catalogue.
net::HttpClientOptions collectorClientOptions(net::HttpClientOptions o) {
    // Both decode flags are off so the body stays text; sendToCollector parses it on the
    // background pool instead. A size limit that is unset or above kMaxJsonBodyBytes is lowered to
    // it.
    o.decodeJson = false;
    o.decodeTextAsJson = false;
    if (!o.maxBodyBytes || *o.maxBodyBytes > kMaxJsonBodyBytes) o.maxBodyBytes = kMaxJsonBodyBytes;
    return o;
}

// Runs on a worker through backgroundPool().run, so parsing the answer never blocks the caller's
// thread.
OutsideJson<nlohmann::json> decodeCollectorAnswer(const QString& text) {
    return parseOutsideJson(text.toUtf8());
}

}  // namespace

// Returns a copy in which every "|", "#" and ";" becomes "_", the same rule cleanSeparators
// applies. For example, "a|b;c" becomes "a_b_c".
QString reportFieldText(const QString& text) {
    QString out = text;
    for (QChar& c : out)
        if (c == u'|' || c == u'#' || c == u';') c = u'_';
    return out;
}

namespace {

// A separator of the line's fields and parameters becomes "_". Written as a select over
// the whole run, which the compiler turns into vector code.
void cleanSeparators(char16_t* c, qsizetype n) {
    for (qsizetype i = 0; i < n; ++i) {
        const char16_t u = c[i];
        // The three comparisons are combined with bitwise "|" rather than "||", so no comparison
        // short-circuits and each unit is handled the same way.
        c[i] = (u == u'|') | (u == u'#') | (u == u';') ? u'_' : u;
    }
}

// Appends a field with its separators replaced, in one pass over the text.
void appendField(QString& line, QStringView text) {
    // Only the part from start onward is cleaned, which leaves the separators already in the line
    // intact. The data pointer is taken after append because append may reallocate the buffer.
    const qsizetype start = line.size();
    line.append(text);
    cleanSeparators(reinterpret_cast<char16_t*>(line.data()) + start, text.size());
}

void appendField(QString& line, const std::optional<QString>& text) {
    // An absent field appends nothing, so two separators end up side by side.
    if (text) appendField(line, QStringView(*text));
}

// Appends UTF-8 bytes as a cleaned field (keys and string values of the parameters). Plain
// ASCII, the common case, goes in without a converted copy.
void appendUtf8Field(QString& line, const std::string& text) {
    // As in utf8Text, ORing the bytes finds any non-ASCII byte. Pure ASCII bytes equal their
    // UTF-16 units, so they are widened and cleaned in place after a single resize.
    unsigned char any = 0;
    for (const char c : text) any |= static_cast<unsigned char>(c);
    if (any < 0x80) {
        const qsizetype start = line.size();
        const auto n = static_cast<qsizetype>(text.size());
        line.resize(start + n);
        char16_t* out = reinterpret_cast<char16_t*>(line.data()) + start;
        for (qsizetype i = 0; i < n; ++i) {
            const char16_t u = static_cast<unsigned char>(text[static_cast<std::size_t>(i)]);
            out[i] = (u == u'|') | (u == u'#') | (u == u';') ? u'_' : u;
        }
        return;
    }
    // Multi-byte UTF-8 is first decoded to UTF-16, so each separator is compared as a whole
    // character.
    const QString utf16 = QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
    appendField(line, QStringView(utf16));
}

// Appends the UTF-8 form of `text` percent-encoded as QByteArray::toPercentEncoding does:
// letters, digits and "-._~" stay, every other byte becomes "%" and two upper-case hex digits.
// Encoded straight from the UTF-16 text, the way Qt converts it to UTF-8: a surrogate pair
// as its four bytes, an unpaired surrogate as "?". Each byte's output comes from a table as
// four bytes written at once, of which the first one or three count, so the loop has no
// branch for kept or escaped bytes.
struct PercentTable {
    // Byte 0 of each word holds the first output character and later bytes the rest. The
    // static_assert below ensures the low-order byte is the one stored first.
    std::array<std::uint32_t, 256> text{};  // the output's bytes, in memory order
    std::array<std::uint8_t, 256> length{};
};
// Built at compile time. For example, 'a' (0x61) maps to the word 0x61 with length 1, while '/'
// (0x2F) maps to "%2F", packed as '%' | '2'<<8 | 'F'<<16, with length 3.
constexpr PercentTable makePercentTable() {
    constexpr char hex[] = "0123456789ABCDEF";
    PercentTable t;
    for (unsigned b = 0; b < 256; ++b) {
        const bool kept = (b >= 'a' && b <= 'z') || (b >= 'A' && b <= 'Z') ||
                          (b >= '0' && b <= '9') || b == '-' || b == '.' || b == '_' || b == '~';
        if (kept) {
            t.text[b] = b;
            t.length[b] = 1;
        } else {
            t.text[b] = std::uint32_t('%') | std::uint32_t(hex[b >> 4]) << 8 |
                        std::uint32_t(hex[b & 0xF]) << 16;
            t.length[b] = 3;
        }
    }
    return t;
}
constexpr PercentTable kPercent = makePercentTable();
static_assert(std::endian::native == std::endian::little, "the table holds little-endian words");

inline char* putEncoded(char* o, unsigned b) {
    // Four bytes are always copied, but the pointer moves on by only 1 or 3. The spare bytes are
    // overwritten by the next write or cut off by the final truncate, so at least four writable
    // bytes must lie past o.
    std::memcpy(o, &kPercent.text[b], 4);
    return o + kPercent.length[b];
}

void appendPercentEncoded(QByteArray& out, const QString& text) {
    const qsizetype start = out.size();
    // The most it can take: 3 UTF-8 bytes per code unit, each as 3 characters, and the
    // last one's table word written whole.
    out.resize(start + text.size() * 9 + 1);
    char* o = out.data() + start;
    const char16_t* c = reinterpret_cast<const char16_t*>(text.constData());
    const char16_t* const end = c + text.size();
    for (; c != end; ++c) {
        // The UTF-16 unit is widened so the arithmetic below can also hold a full code point. For
        // example, 'é' (0xE9) takes the two-byte branch and becomes 0xC3 0xA9, written as
        // "%C3%A9".
        const char32_t u = *c;
        if (u < 0x80) {
            o = putEncoded(o, u);
        } else if (u < 0x800) {
            o = putEncoded(o, 0xC0 | (u >> 6));
            o = putEncoded(o, 0x80 | (u & 0x3F));
        } else if (u < 0xD800 || u > 0xDFFF) {
            o = putEncoded(o, 0xE0 | (u >> 12));
            o = putEncoded(o, 0x80 | ((u >> 6) & 0x3F));
            o = putEncoded(o, 0x80 | (u & 0x3F));
        } else if (u < 0xDC00 && c + 1 != end && c[1] >= 0xDC00 && c[1] <= 0xDFFF) {
            const char32_t v = 0x10000 + ((u - 0xD800) << 10) + (char32_t(c[1]) - 0xDC00);
            // Steps past the low surrogate here, so the loop's own increment then moves to the
            // next unit.
            ++c;
            o = putEncoded(o, 0xF0 | (v >> 18));
            o = putEncoded(o, 0x80 | ((v >> 12) & 0x3F));
            o = putEncoded(o, 0x80 | ((v >> 6) & 0x3F));
            o = putEncoded(o, 0x80 | (v & 0x3F));
        } else {
            // This branch takes a lone low surrogate, or a high one with no low one after it.
            // Because '?' is not a kept byte, it is written as "%3F".
            o = putEncoded(o, '?');
        }
    }
    // Cuts off both the unused space and the trailing bytes of the last four-byte write.
    out.truncate(o - out.constData());
}

}  // namespace

// Produces "groupId=…&streamId=…&body=…", each value fully encoded. The reserve uses the same
// nine-per-unit bound as appendPercentEncoded, so its resizes do not reallocate.
QByteArray reportFormBody(const QString& groupId, const QString& streamId, const QString& line) {
    QByteArray body;
    body.reserve(32 + (groupId.size() + streamId.size() + line.size()) * 9 + 1);
    body += "groupId=";
    appendPercentEncoded(body, groupId);
    body += "&streamId=";
    appendPercentEncoded(body, streamId);
    body += "&body=";
    appendPercentEncoded(body, line);
    return body;
}

// Writes fields in a fixed order, with the constants "0" and "Certified" in their slots. Every
// field except eventParams has its separators replaced, and an absent optional field leaves an
// empty slot.
QString ReportCommonFields::toCsvString(const QString& eventName,
                                        const QString& eventParams) const {
    // The parameters come already cleaned by _formatEventParams: their own "#" and ";"
    // separate keys from values and entries. One buffer, each field appended once.
    QString line;
    line.reserve(clientVariant.size() + appVersion.size() + eventName.size() + eventParams.size() +
                 reportTime.size() + env.size() + 256);
    appendField(line, QStringView(clientVariant));
    line += u'|';
    appendField(line, QStringView(appVersion));
    line += QLatin1String("|0|");
    line += QString::number(aiDriverStatus);
    line += u'|';
    appendField(line, aiDriverVersion);
    line += u'|';
    appendField(line, monitorSn);
    line += QLatin1String("|Certified|");
    appendField(line, deviceName);
    line += u'|';
    appendField(line, osVersion);
    line += u'|';
    appendField(line, cpuModel);
    line += u'|';
    appendField(line, cpuId);
    line += u'|';
    appendField(line, gpuModel);
    line += u'|';
    appendField(line, motherboardId);
    line += u'|';
    appendField(line, macAddress);
    line += u'|';
    appendField(line, deviceMcu);
    line += u'|';
    appendField(line, QStringView(env));
    line += u'|';
    appendField(line, QStringView(eventName));
    line += u'|';
    line += eventParams;
    line += u'|';
    appendField(line, QStringView(reportTime));
    return line;
}

// Only the fields set in the Update replace the copied values; every other field keeps the value
// from the first initialisation.
ReportCommonFields ReportCommonFields::copyWith(const Update& u) const {
    ReportCommonFields c = *this;
    if (u.aiDriverStatus) c.aiDriverStatus = *u.aiDriverStatus;
    if (u.aiDriverVersion) c.aiDriverVersion = u.aiDriverVersion;
    if (u.monitorSn) c.monitorSn = u.monitorSn;
    if (u.deviceMcu) c.deviceMcu = u.deviceMcu;
    if (u.env) c.env = *u.env;
    if (u.reportTime) c.reportTime = *u.reportTime;
    return c;
}

// Intended for logs: absent optional fields are shown as "null", and ipAddress is included here.
QString ReportCommonFields::toString() const {
    const QStringList parts{
        QStringLiteral("clientVariant: ") + clientVariant,
        QStringLiteral("appVersion: ") + appVersion,
        QStringLiteral("aiDriverStatus: ") + QString::number(aiDriverStatus),
        QStringLiteral("aiDriverVersion: ") + orNull(aiDriverVersion),
        QStringLiteral("monitorSn: ") + orNull(monitorSn),
        QStringLiteral("deviceName: ") + orNull(deviceName),
        QStringLiteral("osVersion: ") + orNull(osVersion),
        QStringLiteral("cpuModel: ") + orNull(cpuModel),
        QStringLiteral("cpuId: ") + orNull(cpuId),
        QStringLiteral("gpuModel: ") + orNull(gpuModel),
        QStringLiteral("motherboardId: ") + orNull(motherboardId),
        QStringLiteral("macAddress: ") + orNull(macAddress),
        QStringLiteral("deviceMcu: ") + orNull(deviceMcu),
        QStringLiteral("env: ") + env,
        QStringLiteral("ipAddress: ") + orNull(ipAddress),
        QStringLiteral("reportTime: ") + reportTime,
    };
    return QStringLiteral("ReportCommonFields(") + parts.join(QStringLiteral(", ")) + u')';
}

// ---- events ----

namespace {
// An empty object with room for `keys` keys, so filling it moves nothing.
nlohmann::ordered_json objectFor(size_t keys) {
    // Reserves space in the ordered map's underlying storage; ordered_json keeps keys in insertion
    // order.
    nlohmann::ordered_json m = nlohmann::ordered_json::object();
    m.get_ref<nlohmann::ordered_json::object_t&>().reserve(keys);
    return m;
}
}  // namespace

// Keys are inserted in the order the report line lists them, because ordered_json preserves that
// order through _formatEventParams.
nlohmann::ordered_json GameLaunchEvent::toMap() const {
    nlohmann::ordered_json m = objectFor(5);
    m["game_name"] = utf8Text(gameName);
    m["display_mode"] = utf8Text(displayMode);
    m["game_category"] = utf8Text(gameCategory);
    m["mod_version"] = textOrNull(modVersion);
    m["profile_version"] = textOrNull(profileVersion);
    return m;
}

nlohmann::ordered_json GameModInstallCompleteEvent::toMap() const {
    nlohmann::ordered_json m = objectFor(5);
    m["game_name"] = utf8Text(gameName);
    m["install_result"] = utf8Text(installResult);
    // A missing error code becomes JSON null, which _formatEventParams writes as "null".
    m["error_code"] = errorCode ? nlohmann::ordered_json(*errorCode) : nlohmann::ordered_json();
    m["mod_version"] = textOrNull(modVersion);
    m["profile_version"] = textOrNull(profileVersion);
    return m;
}

nlohmann::ordered_json GameModUninstallCompleteEvent::toMap() const {
    nlohmann::ordered_json m = objectFor(5);
    m["game_name"] = utf8Text(gameName);
    m["uninstall_result"] = utf8Text(uninstallResult);
    m["error_code"] = errorCode ? nlohmann::ordered_json(*errorCode) : nlohmann::ordered_json();
    m["mod_version"] = textOrNull(modVersion);
    m["profile_version"] = textOrNull(profileVersion);
    return m;
}

nlohmann::ordered_json VideoPlayCompleteEvent::toMap() const {
    nlohmann::ordered_json m = objectFor(2);
    m["video_content_type"] = utf8Text(videoContentType);
    m["play_duration"] = playDuration;
    return m;
}

// ---- ReportUtils ----

ReportUtils& ReportUtils::getInstance() { return ReportManager::getInstance().utils(); }

// The address lister and clock are supplied by the caller, so tests can give fixed addresses and
// times.
ReportUtils::ReportUtils(Environment* environment, AddressLister addresses,
                         std::function<QDateTime()> clock)
    : _environment(environment), _addresses(std::move(addresses)), _clock(std::move(clock)) {}

// Lists every address of every interface, loopback and IPv6 included; getIpAddress does the
// filtering.
QList<QHostAddress> ReportUtils::systemAddresses() {
    QList<QHostAddress> out;
    for (const QNetworkInterface& i : QNetworkInterface::allInterfaces())
        for (const QNetworkAddressEntry& e : i.addressEntries()) out << e.ip();
    return out;
}

QString ReportUtils::getEnv() const {
    // Every server environment other than test reports as "release".
    return Environment::currentServerEnvironment() == ServerEnv::test ? QStringLiteral("test")
                                                                      : QStringLiteral("release");
}

std::optional<QString> ReportUtils::getDeviceMcu() const { return _environment->deviceIds().mcu; }

std::optional<QString> ReportUtils::getAiDriverVersion() const {
    // A version that is empty is treated as absent. getAiDriverStatus therefore reports 1 only
    // when a non-empty version exists.
    const auto v = OtaItemInfoExt::currentVersion(ModuleType::ombrelDepth3d, *_environment);
    if (!v || v->isEmpty()) return std::nullopt;
    return v;
}

int ReportUtils::getAiDriverStatus() const { return getAiDriverVersion() ? 1 : 0; }

std::optional<QString> ReportUtils::getMonitorSn() const {
    return _environment->deviceIds().monitor;
}

std::optional<QString> ReportUtils::getDeviceName() {
    // Once _deviceName is set, the environment is not asked again; getOsVersion follows the same
    // rule.
    if (!_deviceName) _deviceName = _environment->deviceProductName();
    return _deviceName;
}

std::optional<QString> ReportUtils::getOsVersion() {
    if (!_osVersion) _osVersion = _environment->os();
    return _osVersion;
}

// For example, if the first call gets "", the slot stays empty and nullopt is returned; the next
// call asks again. A non-empty answer is stored and returned from then on without asking.
std::optional<QString> ReportUtils::keep(std::optional<QString>& slot,
                                         const std::function<QString()>& ask) {
    if (slot) return slot;
    const QString answer = ask();
    if (!answer.isEmpty()) slot = answer;  // an empty answer is asked again next time
    return slot;
}

std::optional<QString> ReportUtils::getCpuModel() {
    return keep(_cpuModel, WindowsAPI::getCpuModel);
}
std::optional<QString> ReportUtils::getCpuId() { return keep(_cpuId, WindowsAPI::getProcessorId); }
std::optional<QString> ReportUtils::getGpuModel() {
    return keep(_gpuModel, WindowsAPI::getGpuModel);
}
std::optional<QString> ReportUtils::getMotherboardId() {
    return keep(_motherboardId, WindowsAPI::getMotherBoardSn);
}
std::optional<QString> ReportUtils::getMacAddress() {
    return keep(_macAddress, WindowsAPI::getMacAddress);
}

QCoro::Task<std::optional<QString>> ReportUtils::getIpAddress() {
    try {
        // Returns the first IPv4 address that is not loopback, in the order the lister gives. An
        // exception from the lister is logged and yields nullopt, as does finding no such address.
        for (const QHostAddress& a : _addresses()) {
            if (a.protocol() == QAbstractSocket::IPv4Protocol && !a.isLoopback())
                co_return a.toString();
        }
    } catch (const std::exception& e) {
        TdLog::w(kTag, QStringLiteral("getIpAddress error"), LogError(e));
    }
    co_return std::nullopt;
}

QString ReportUtils::reportTimeNow() const {
    // Fourteen digits, year down to second, in the clock's own time.
    return _clock().toString(QStringLiteral("yyyyMMddHHmmss"));
}

QCoro::Task<ReportCommonFields> ReportUtils::initializeCommonFields() {
    ReportCommonFields f;
    // Product::tavrel reports "Full"; every other product reports "Lite".
    f.clientVariant = Dimension::getInstance().product() == Product::tavrel
                          ? QStringLiteral("Full")
                          : QStringLiteral("Lite");
    f.appVersion = _environment->versionName();
    f.aiDriverStatus = getAiDriverStatus();
    f.aiDriverVersion = getAiDriverVersion();
    f.monitorSn = getMonitorSn();
    f.deviceName = getDeviceName();
    f.osVersion = getOsVersion();
    f.cpuModel = getCpuModel();
    f.cpuId = getCpuId();
    f.gpuModel = getGpuModel();
    f.motherboardId = getMotherboardId();
    f.macAddress = getMacAddress();
    f.deviceMcu = getDeviceMcu();
    f.env = getEnv();
    f.reportTime = reportTimeNow();  // before the address lookup
    f.ipAddress = co_await getIpAddress();
    co_return f;
}

// ---- ReportManager ----

ReportManager& ReportManager::getInstance() {
    // A function-local static, so the options are built once even if several threads call at the
    // same time. The host and the group and stream ids come from build macros.
    static auto* instance = [] {
        Options o;
        o.collectorUrl = QStringLiteral("https://") + backendHost(TAVREL_REPORT_HOST) +
                         QStringLiteral("/pelox/dataproxy/message");
        o.groupId = QStringLiteral(TAVREL_REPORT_GROUP_ID);
        o.streamId = QStringLiteral(TAVREL_REPORT_STREAM_ID);
        o.clock = [] { return QDateTime::currentDateTime(); };
        o.addresses = &ReportUtils::systemAddresses;
        o.environment = &Environment::getInstance();
        return new ReportManager(std::move(o));  // never destroyed
    }();
    return *instance;
}

ReportManager::ReportManager(Options options)
    : _options(std::move(options)),
      _utils(
          std::make_unique<ReportUtils>(_options.environment, _options.addresses, _options.clock)),
      _client(std::make_shared<net::HttpClient>(collectorClientOptions(_options.client))) {
    _client->addInterceptor(std::make_shared<net::LogInterceptor>());
}

QCoro::Task<> ReportManager::initInternal() {
    // The shared flag outlives the manager, so after the await the code can check it instead of
    // touching freed members.
    const auto alive = _alive;
    TdLog::d(kTag, QStringLiteral("init start"));
    if (!_commonFields) co_await _initCommonFields();
    if (!*alive) co_return;
    (void)reportEvent(QStringLiteral("start_app"));  // not waited for
    TdLog::d(kTag, QStringLiteral("init end"));
}

QCoro::Task<> ReportManager::_initCommonFields() {
    if (_initializing) {  // one initialisation for every caller that comes meanwhile
        // Waiters only resume and do not see the first caller's error. Callers such as
        // _getUpdatedCommonFields check _commonFields themselves afterwards.
        co_await SharedCompletion::wait(_initializing);
        co_return;
    }
    const auto alive = _alive;
    const auto pending = std::make_shared<SharedCompletion>();
    // Set before the first co_await, so any caller that arrives during the gathering joins this
    // run.
    _initializing = pending;
    std::exception_ptr error;
    try {
        ReportCommonFields fields = co_await _utils->initializeCommonFields();
        if (*alive) {
            _commonFields = std::move(fields);
            TdLog::d(kTag,
                     QStringLiteral("commonFields initialized: ") + _commonFields->toString());
        }
    } catch (...) {
        error = std::current_exception();
    }
    // Cleared only if the manager is alive and the slot still holds this run. The waiters are
    // resumed after this, so a later call can start a new run, and only this caller receives a
    // rethrown error.
    if (*alive && _initializing == pending) _initializing.reset();
    pending->complete();
    if (error) std::rethrow_exception(error);
}

QCoro::Task<ReportCommonFields> ReportManager::_getUpdatedCommonFields() {
    const auto alive = _alive;
    if (!_commonFields) co_await _initCommonFields();
    // Throws rather than reporting with empty fields; reportEvent catches the error and logs it.
    if (!*alive || !_commonFields)
        throw std::runtime_error("the report fields could not be initialised");
    ReportCommonFields::Update u;
    // These fields are re-read for every event because they can change while the app runs. The
    // fields set at initialisation, such as the CPU and GPU, stay as first read.
    u.reportTime = _utils->reportTimeNow();
    u.monitorSn = _utils->getMonitorSn();
    u.aiDriverVersion = _utils->getAiDriverVersion();
    u.aiDriverStatus = _utils->getAiDriverStatus();
    u.deviceMcu = _utils->getDeviceMcu();
    u.env = _utils->getEnv();
    co_return _commonFields->copyWith(u);
}

QString ReportManager::_formatEventParams(const nlohmann::ordered_json& params) {
    // For example, {"a":1,"b":"x|y","c":null} becomes "a#1;b#x_y;c#null". Nested values are
    // written as their JSON text, then cleaned. An empty or non-object value yields an empty
    // string.
    if (!params.is_object() || params.empty()) return {};
    // Written straight into one buffer: "key#value" entries joined by ";".
    QString out;
    out.reserve(static_cast<qsizetype>(params.size()) * 32);
    bool first = true;
    for (const auto& [key, value] : params.items()) {
        if (!first) out += u';';
        first = false;
        appendUtf8Field(out, key);
        out += u'#';
        if (value.is_null())
            out += QLatin1String("null");
        else if (value.is_string())
            appendUtf8Field(out, value.get_ref<const std::string&>());
        else
            appendUtf8Field(out, value.dump());
    }
    return out;
}

// Never throws: any failure in gathering, formatting or sending is logged and yields false.
QCoro::Task<bool> ReportManager::reportEvent(QString eventName, nlohmann::ordered_json params) {
    const auto alive = _alive;
    try {
        const ReportCommonFields fields = co_await _getUpdatedCommonFields();
        if (!*alive) co_return false;
        const QString line = fields.toCsvString(eventName, _formatEventParams(params));
        TdLog::d(kTag, QStringLiteral("reportEvent eventName=") + eventName +
                           QStringLiteral(" params=") + paramsText(params));
        TdLog::d(kTag, QStringLiteral("reportEvent body=") + line);
        // The line is built and logged in every region, but it is sent only in cn; other regions
        // return false.
        if (Environment::currentRegion() != Region::cn) co_return false;
        co_return co_await sendToCollector(line);
    } catch (...) {
        TdLog::e(kTag,
                 QStringLiteral("reportEvent error: ") + net::errorText(std::current_exception()));
    }
    co_return false;
}

QCoro::Task<bool> ReportManager::sendToCollector(QString line) {
    const auto client = _client;  // the request keeps its client
    try {
        net::HttpRequest request;
        request.path = _options.collectorUrl;
        request.headers.append(
            qMakePair(QByteArray("Content-Type"), QByteArray("application/x-www-form-urlencoded")));
        // Built by hand: every field fully percent-encoded ("+" among them).
        request.rawBody = reportFormBody(_options.groupId, _options.streamId, line);
        const net::HttpOutcome outcome = co_await client->send(std::move(request));
        // An error that carries an HTTP status is only a warning. One without a status, such as a
        // network failure, is thrown and then logged as an exception below.
        if (const auto* error = std::get_if<net::TransportError>(&outcome)) {
            if (error->httpStatus() != 0) {
                TdLog::w(kTag, QStringLiteral("Report HTTP error: ") +
                                   QString::number(error->httpStatus()));
                co_return false;
            }
            throw *error;
        }
        const auto& response = std::get<net::HttpResponse>(outcome);
        if (response.status != 200) {
            TdLog::w(kTag,
                     QStringLiteral("Report HTTP error: ") + QString::number(response.status));
            co_return false;
        }
        QString bodyText;
        // A body that is not text leaves bodyText empty, so parsing fails and the failure is
        // logged as an exception.
        if (const auto* text = std::get_if<QString>(&response.data)) bodyText = *text;
        QFuture<OutsideJson<nlohmann::json>> decoding =
            backgroundPool().run(decodeCollectorAnswer, bodyText);
        const OutsideJson<nlohmann::json> answer = co_await decoding;
        if (!answer.ok())
            throw std::runtime_error("the answer is not JSON: " + answer.error.toStdString());
        const nlohmann::json& json = *answer.value;
        if (!json.is_object()) throw std::runtime_error("the answer is not a JSON object");
        const auto code = json.find("code");
        // A missing "code" is read as "null". Success is decided on the text jsonValueText gives
        // for "code", and only "0" counts.
        const QString codeText = code == json.end() ? QStringLiteral("null") : jsonValueText(*code);
        if (codeText == QStringLiteral("0")) {
            TdLog::d(kTag, QStringLiteral("Report success: ") + textExcerpt(bodyText));
            co_return true;
        }
        const auto msg = json.find("msg");
        const QString msgText = msg == json.end() ? QStringLiteral("null") : jsonValueText(*msg);
        TdLog::w(kTag, QStringLiteral("Report failed with code: ") + codeText +
                           QStringLiteral(", msg: ") + msgText);
        co_return false;
    } catch (...) {
        TdLog::e(kTag,
                 QStringLiteral("Report exception: ") + net::errorText(std::current_exception()));
    }
    co_return false;
}

}  // namespace tavrel
