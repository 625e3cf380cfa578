/*
 * Builds, stores and updates the per-module OtaItem records that the update manager works on.
 * fromDb and fromJson read an item as JSON from the key-value store, and fall back to a fresh item
 * when the stored text cannot be used; toJson and save2Sp write it back. updateStatus,
 * updateOtaInfo and refreshItem change fields, bump the item's change counter and start a save
 * that runs detached, so listeners see a change before it is stored. updateDownloadProcess only
 * bumps the counter. Module facts such as titles and installed versions come from OtaItemInfoExt
 * and are read again at each call.
 */
#include "manager/ota/ota_item.h"

#include <QStringList>
#include <exception>

#include "edition/dimension.h"
#include "edition/flavors.h"
#include "generated/l10n.h"
#include "manager/business/beans.h"
#include "manager/business/environment.h"
#include "manager/database/sp.h"
#include "utils/async/async.h"
#include "utils/log/xlog.h"
#include "utils/windows_api.h"

namespace tavrel {

namespace {
const QString kTag = QStringLiteral("Ota");

bool isMainModule(ModuleType type) {
    return type == ModuleType::tavrel || type == ModuleType::tavrelLite;
}

// Throws JsonReadError both when the key is missing and when its value is not a JSON string, so
// fromJson never falls back to a default.
QString text(const nlohmann::ordered_json& json, const char* key) {
    const auto it = json.find(key);
    if (it == json.end() || !it->is_string())
        throw JsonReadError(std::string("OtaItem: \"") + key + "\" is not a string");
    return QString::fromStdString(it->get<std::string>());
}

// Matches against the printed form that toJson writes. A name found in no entry of
// kModuleTypeTable gives ModuleType::unknown rather than an error, so the record still loads.
ModuleType typeFromPrinted(const QString& printed) {
    for (const ModuleType t : kModuleTypeTable)
        if (moduleTypePrinted(t) == printed) return t;
    return ModuleType::unknown;
}
}  // namespace

QString otaUpdateTypeName(OtaUpdateType type) {
    switch (type) {
    case OtaUpdateType::none:
        return QStringLiteral("none");
    case OtaUpdateType::normal:
        return QStringLiteral("normal");
    case OtaUpdateType::force:
        return QStringLiteral("force");
    }
    return {};
}

QString persistReasonPrinted(PersistReason reason) {
    return reason == PersistReason::updateStatus ? QStringLiteral("PersistReason.updateStatus")
                                                 : QStringLiteral("PersistReason.updateOtaInfo");
}

// Uses Qt's default six-significant-digit text when it reads back as the same double, and the
// 17-digit text otherwise. It then appends ".0" when the text has no point, no exponent and
// neither letter of nan or inf. Example: 1.0 prints "1" and becomes "1.0"; 0.25 stays "0.25";
// 0.1234567 prints "0.123457", which reads back as another value, so the 17-digit text is taken.
QString otaNumberText(double value) {
    const QString t = QString::number(value, 'g', 17);
    QString shortest = QString::number(value);
    if (shortest.toDouble() != value) shortest = t;
    if (!shortest.contains(u'.') && !shortest.contains(u'e') && !shortest.contains(u'n') &&
        !shortest.contains(u'i'))
        shortest += QStringLiteral(".0");
    return shortest;
}

QString OtaItemInfoExt::title(ModuleType type) {
    switch (type) {
    case ModuleType::tavrel:
    case ModuleType::tavrelLite:
        return F::productName();
    case ModuleType::ombrelDepth3d:
        return QStringLiteral("Sorvane");
    case ModuleType::sv3dApp:
        return QStringLiteral("Sorvane Plus");
    default:
        return {};
    }
}

QString OtaItemInfoExt::desc(ModuleType type) {
    switch (type) {
    case ModuleType::tavrel:
    case ModuleType::tavrelLite:
        return S::current.str_main_app();
    case ModuleType::ombrelDepth3d:
        return S::current.str_3d_component_desc();
    case ModuleType::sv3dApp:
        return S::current.str_3d_app_desc();
    default:
        return {};
    }
}

std::optional<QString> OtaItemInfoExt::currentVersion(ModuleType type,
                                                      const Environment& environment) {
    // An empty version from Windows also maps to nullopt. Any other module type gets a present but
    // empty string, which isValidVersion still rejects.
    if (isMainModule(type)) {
        try {
            return environment.versionName();
        } catch (const std::exception&) {
            return std::nullopt;  // not read yet
        }
    }
    if (type == ModuleType::ombrelDepth3d || type == ModuleType::sv3dApp) {
        const QString v = WindowsAPI::getModuleVersion(type);
        if (v.isEmpty()) return std::nullopt;
        return v;
    }
    return QString();
}

std::optional<QString> OtaItemInfoExt::currentVersion(ModuleType type) {
    return currentVersion(type, Environment::getInstance());
}

bool isValidVersion(const std::optional<QString>& version) {
    return version && !version->isEmpty() && *version != QStringLiteral("0");
}

ModuleType mainModuleType() {
    return Dimension::getInstance().isFullEdition() ? ModuleType::tavrel : ModuleType::tavrelLite;
}

QString otaTaskId(ModuleType type, const QString& version) {
    return moduleTypePrinted(type) + u'_' + version;
}

QString otaItemStoreKey(ModuleType type) {
    return QStringLiteral("tavrel_ota_item_") + moduleTypePrinted(type);
}

OtaItem::OtaItem(OtaItemContext context, ModuleType type_, QString name_, QString currentVersion_)
    : type(type_),
      name(std::move(name_)),
      currentVersion(std::move(currentVersion_)),
      _context(context) {}

// A missing key reads as the empty default. Any std::exception from the read, the parse, the
// object check or fromJson is logged and swallowed. The fallback item carries the module title and
// the installed version (empty when unknown), status 0 and no record.
std::shared_ptr<OtaItem> OtaItem::fromDb(OtaItemContext context, ModuleType type) {
    try {
        const QString stored = context.sp->getString(otaItemStoreKey(type), QString());
        const auto json = nlohmann::ordered_json::parse(stored.toStdString());
        if (!json.is_object()) throw JsonReadError("OtaItem: the record is not an object");
        return fromJson(context, json);
    } catch (const std::exception&) {
        TdLog::w(kTag, QStringLiteral("fromDb type:") + moduleTypePrinted(type) +
                           QStringLiteral(" failed"));
    }
    return std::make_shared<OtaItem>(
        context, type, OtaItemInfoExt::title(type),
        OtaItemInfoExt::currentVersion(type, *context.environment).value_or(QString()));
}

std::shared_ptr<OtaItem> OtaItem::fromJson(OtaItemContext context,
                                           const nlohmann::ordered_json& json) {
    if (!json.is_object()) throw JsonReadError("OtaItem: not an object");
    const ModuleType type = typeFromPrinted(text(json, "type"));
    auto item =
        std::make_shared<OtaItem>(context, type, text(json, "name"), text(json, "currentVersion"));
    const auto info = json.find("otaInfo");
    if (info == json.end()) throw JsonReadError("OtaItem: \"otaInfo\" is missing");
    // A null otaInfo is allowed and leaves the item without a record, but a missing member is an
    // error; toJson always writes the key, as null when there is no record.
    if (!info->is_null()) {
        if (!info->is_object()) throw JsonReadError("OtaItem: \"otaInfo\" is not an object");
        item->otaInfo = otaInfoFromJson(*info);
    }
    const auto progress = json.find("downloadProcess");
    // is_number_float rejects an integer, so a stored 0 written by hand fails. toJson stores the
    // double member, which the JSON library writes back as a float.
    if (progress == json.end() || !progress->is_number_float())
        throw JsonReadError("OtaItem: \"downloadProcess\" is not a floating-point number");
    item->downloadProcess = progress->get<double>();
    const auto status = json.find("status");
    if (status == json.end() || !status->is_number_integer())
        throw JsonReadError("OtaItem: \"status\" is not an integer");
    item->status = status->get<int>();
    // querying is reset rather than read, so a query that was running when the record was saved
    // does not trip the manager's duplicate-query guard later.
    item->querying = false;
    return item;
}

nlohmann::ordered_json OtaItem::toJson() const {
    nlohmann::ordered_json j = nlohmann::ordered_json::object();
    j["type"] = moduleTypePrinted(type).toStdString();
    j["name"] = name.toStdString();
    j["currentVersion"] = currentVersion.toStdString();
    j["otaInfo"] = otaInfo ? otaInfoToJson(*otaInfo) : nlohmann::ordered_json(nullptr);
    j["downloadProcess"] = downloadProcess;
    j["status"] = status;
    j["querying"] = querying;
    return j;
}

QCoro::Task<> OtaItem::save2Sp(PersistReason reason) {
    const auto self = shared_from_this();  // the save outlives the caller's reference
    // The JSON text is taken before the wait, so this save stores the fields as they were at the
    // call; later changes need their own save.
    const QString json = QString::fromStdString(toJson().dump());
    co_await self->_context.sp->setString(otaItemStoreKey(self->type), json);
    TdLog::d(kTag, QStringLiteral("save2Sp reason ") + persistReasonPrinted(reason) +
                       QStringLiteral(" save to sp ") + json);
}

// The save runs without being awaited, so callers return before the store write finishes.
void OtaItem::startSave(PersistReason reason) { fireAndForget(save2Sp(reason), kTag); }

void OtaItem::updateStatus(int s) {
    TdLog::d(kTag, QStringLiteral("updateStatus ") + QString::number(s) +
                       QStringLiteral(", currentProgress ") + otaNumberText(downloadProcess));
    status = s;
    notify();
    startSave(PersistReason::updateStatus);
}

void OtaItem::updateOtaInfo(int s, std::optional<OTAInfo> info) {
    TdLog::d(kTag, QStringLiteral("updateOtaInfo status ") + QString::number(s) +
                       QStringLiteral(", otaInfo ") +
                       (info ? QString::fromStdString(otaInfoToJson(*info).dump())
                             : QStringLiteral("null")));
    status = s;
    // A new record always starts at zero progress, even when its version equals the one already
    // held.
    downloadProcess = 0.0;
    otaInfo = std::move(info);
    notify();
    startSave(PersistReason::updateOtaInfo);
}

void OtaItem::updateDownloadProcess(double p) {
    TdLog::d(kTag, QStringLiteral("updateDownloadProcess ") + otaNumberText(p) +
                       QStringLiteral(", currentState ") + QString::number(status));
    // Progress is announced only when it rises by more than 0.0001 or is exactly 0 or 1, and it is
    // never saved here. Example: with 0.5 held, 0.50005 is dropped and 0.5002 is taken; a fall to
    // 0.3 is dropped, while a restart at 0.0 is kept.
    if (p - downloadProcess > 0.0001 || p == 1.0 || p == 0.0) {
        downloadProcess = p;
        notify();
    }
}

// Rereads the installed version and returns the item to status 0 with no record and zero progress.
// A missing version is stored as an empty string.
void OtaItem::refreshItem() {
    const auto version = OtaItemInfoExt::currentVersion(type, *_context.environment);
    TdLog::d(kTag, QStringLiteral("refreshItem type:") + moduleTypePrinted(type) +
                       QStringLiteral(" currentVersion:") +
                       version.value_or(QStringLiteral("null")));
    currentVersion = version.value_or(QString());
    status = 0;
    downloadProcess = 0.0;
    otaInfo.reset();
    querying = false;
    notify();
    startSave(PersistReason::updateOtaInfo);
}

QString OtaItem::toString() const {
    return QStringLiteral("\ntype: ") + moduleTypePrinted(type) + QStringLiteral(", name: ") +
           name + QStringLiteral(", currentVersion: ") + currentVersion +
           QStringLiteral(", otaInfo: ") +
           (otaInfo ? QString::fromStdString(otaInfoToJson(*otaInfo).dump())
                    : QStringLiteral("null")) +
           QStringLiteral(", querying: ") +
           (querying ? QStringLiteral("true") : QStringLiteral("false")) +
           QStringLiteral(", status: ") + QString::number(status) +
           QStringLiteral(", downloadProcess: ") + otaNumberText(downloadProcess);
}

}  // namespace tavrel
