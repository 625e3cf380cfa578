#pragma once

#include <QString>
#include <cstdint>
#include <optional>

#include "manager/database/collection.h"

namespace tavrel {

// One installed game found on the machine. Written by the local-apps repository alone.
struct LocalApp {
    LocalApp() = default;
    LocalApp(QString appId_, QString appName_, QString version_)
        : appId(std::move(appId_)), appName(std::move(appName_)), version(std::move(version_)) {}

    std::int64_t id = kNewRecordId;
    QString appId;  // the platform's id of the game; with platformType the replacing key
    QString appName;
    QString version;
    std::optional<bool> select;
    std::optional<bool> newInstalled;
    std::optional<std::int64_t> installTimeMillis;
    std::optional<std::int64_t> addTimeMillis;
    std::int64_t platformType = 0;  // 1 local executable, 3 Steam, 4 Epic Games, 5 Plorix
    std::optional<QString> imageUri;
    std::optional<QString> configurationImageUri;
    std::optional<QString> bgImageUri;
    std::optional<QString> configurationBackgroundUri;
    std::optional<QString> headerImageUri;
    std::optional<QString> iconPath;
    std::optional<bool> smallIcon;
    std::optional<QString> installPath;
    std::optional<QString> launchCmd;
    std::optional<QString> launchParams;
    std::optional<QString> uninstallCmd;
    std::optional<QString> exeBaseName;
    std::optional<bool> use3D;
    std::optional<QString> exeDesc;
    std::optional<QString> exeProduceName;
    std::optional<QString> exeCopyright;
    std::optional<QString> exeOriginName;

    bool operator==(const LocalApp&) const = default;
};

template <>
struct CollectionSchema<LocalApp> {
    static constexpr const char* name = "LocalApp";
    // A game is the launcher's id on its launcher: a Steam and a Plorix game with the same
    // digits are two games.
    static constexpr std::array<const char*, 2> uniqueKey{"appId", "platformType"};
    static const std::vector<PropertyDef<LocalApp>>& properties();
};

// The query over `select` that the game list uses.
class LocalAppQuery {
public:
    LocalAppQuery(Collection<LocalApp>& c, bool value) : _c(c), _value(value) {}
    QCoro::Task<Collection<LocalApp>::List> findAll();

private:
    Collection<LocalApp>& _c;
    bool _value;
};

template <>
class QueryFilter<LocalApp> {
public:
    explicit QueryFilter(Collection<LocalApp>& c) : _c(c) {}
    // Records whose `select` equals the value (an absent `select` matches neither).
    LocalAppQuery selectEqualTo(bool value) { return LocalAppQuery(_c, value); }

private:
    Collection<LocalApp>& _c;
};
using LocalAppQueryFilter = QueryFilter<LocalApp>;

}  // namespace tavrel
