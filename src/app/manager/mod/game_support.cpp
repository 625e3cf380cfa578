#include "manager/mod/game_support.h"

#include <QHash>
#include <unordered_set>

namespace tavrel {

namespace {

// (catalogue platform, platform id): the key an installed game is found by.
using MatchKey = QPair<int, QString>;

std::optional<MatchKey> keyOfApp(const LocalApp& app) {
    const GamePlatformType p = gamePlatformOfLocalApp(app.platformType);
    if (p == GamePlatformType::unknown) return std::nullopt;
    return MatchKey(static_cast<int>(p), app.appId);
}

std::optional<MatchKey> keyOfGame(const TavrelGameBean& game) {
    const GamePlatformType p = TavrelGameBeanExt::gamePlatform(game);
    if (p == GamePlatformType::unknown) return std::nullopt;
    auto info = TavrelGameBeanExt::gamePlatformInfo(game);
    if (!info) return std::nullopt;
    return MatchKey(static_cast<int>(p), std::move(info->platformGameId));
}

class IdSet {
public:
    explicit IdSet(const GameBeanList* list) {
        if (!list) return;
        for (const auto& g : *list)
            if (g) _ids.insert(g->id);
    }
    bool has(std::int64_t id) const { return _ids.count(id) != 0; }

private:
    std::unordered_set<std::int64_t> _ids;
};

TavrelState modStateOf(const TavrelGameBean& g, const LocalApp* app, const TavrelGameDao* record,
                       const IdSet& updating, const IdSet& reinstalling, const IdSet& installing) {
    if (updating.has(g.id)) return TavrelState::tavrelUpdating;
    if (reinstalling.has(g.id)) return TavrelState::tavrelReinstalling;
    if (installing.has(g.id)) return TavrelState::tavrelInstalling;
    if (!record) return app ? TavrelState::tavrelNotInstall : TavrelState::appNotInstall;
    const std::int64_t catalogueVersion = g.modFile ? g.modFile->version : 0;
    if (catalogueVersion > record->modVersion.value_or(0)) return TavrelState::tavrelNeedUpdate;
    return TavrelState::tavrelInstalled;
}

ConfigState configStateOf(const TavrelGameBean& g, const TavrelGameDao* record,
                          const IdSet& updating, const IdSet& reinstalling,
                          const IdSet& installing) {
    if (g.gameType == GameType::origin3D) return ConfigState::needNotConfig;
    if (updating.has(g.id)) return ConfigState::updating;
    if (reinstalling.has(g.id)) return ConfigState::reinstalling;
    if (installing.has(g.id)) return ConfigState::installing;
    const ConfigState byHand =
        g.tutorialUrl ? ConfigState::manualInstall : ConfigState::needNotConfig;
    if (!record) return g.useConfigFile ? ConfigState::notInstall : byHand;
    if (!g.useConfigFile) return byHand;
    const std::int64_t catalogueVersion = g.configFile ? g.configFile->version : 0;
    if (catalogueVersion > record->configVersion.value_or(0)) return ConfigState::needUpdate;
    return record->configStateCode == std::int64_t{0} ? ConfigState::installed
                                                      : ConfigState::configError;
}

}  // namespace

bool matchesCatalogueGame(const LocalApp& app, const TavrelGameBean& game) {
    const auto a = keyOfApp(app);
    return a && a == keyOfGame(game);
}

bool matchesRecord(const LocalApp& app, const TavrelGameDao& record) {
    const GamePlatformType p = gamePlatformTypeOf(record.platformType);
    return p != GamePlatformType::unknown && gamePlatformOfLocalApp(app.platformType) == p &&
           record.platformGameId && *record.platformGameId == app.appId;
}

std::vector<InstalledPair> pairRecordsWithInstalledGames(
    const std::vector<TavrelGameDaoPtr>& records, const std::vector<LocalAppPtr>& selectedApps) {
    // The first record of each launcher and launcher id, so each listed game costs one
    // look-up (the same pairs as trying matchesRecord on every record in order).
    QHash<QPair<int, QString>, const TavrelGameDaoPtr*> byKey;
    byKey.reserve(static_cast<qsizetype>(records.size()));
    for (const auto& record : records) {
        const GamePlatformType p = gamePlatformTypeOf(record->platformType);
        if (p == GamePlatformType::unknown || !record->platformGameId) continue;
        const QPair<int, QString> key(static_cast<int>(p), *record->platformGameId);
        if (!byKey.contains(key)) byKey.insert(key, &record);
    }
    std::vector<InstalledPair> out;
    for (const auto& app : selectedApps) {
        const QPair<int, QString> key(static_cast<int>(gamePlatformOfLocalApp(app->platformType)),
                                      app->appId);
        if (const auto* record = byKey.value(key, nullptr)) out.push_back({*record, app});
    }
    return out;
}

std::vector<GameVO> computeSupportGames(const TavrelList* catalogue,
                                        const std::vector<LocalAppPtr>& selectedApps,
                                        const std::vector<InstalledPair>& installed3DGames,
                                        const InProgressGames& inProgress) {
    std::vector<GameVO> out;
    if (!catalogue) return out;

    // The first listed game of each key, and the first installed record of each game id.
    QHash<MatchKey, const LocalApp*> appByKey;
    appByKey.reserve(static_cast<qsizetype>(selectedApps.size()));
    for (const auto& app : selectedApps)
        if (const auto k = keyOfApp(*app); k && !appByKey.contains(*k))
            appByKey.insert(*k, app.get());
    QHash<std::int64_t, const TavrelGameDao*> recordByGameId;
    for (const auto& pair : installed3DGames)
        if (!recordByGameId.contains(pair.first->gameId))
            recordByGameId.insert(pair.first->gameId, pair.first.get());

    const IdSet installing(inProgress.installing), reinstalling(inProgress.reinstalling),
        updating(inProgress.updating), configInstalling(inProgress.configInstalling),
        configReinstalling(inProgress.configReinstalling),
        configUpdating(inProgress.configUpdating);

    out.reserve(catalogue->games.size());
    for (const auto& gp : catalogue->games) {
        const TavrelGameBean& g = *gp;
        const auto info = TavrelGameBeanExt::gamePlatformInfo(g);
        const LocalApp* app = nullptr;
        if (const auto k = keyOfGame(g)) app = appByKey.value(*k, nullptr);
        const TavrelGameDao* record = app ? recordByGameId.value(g.id, nullptr) : nullptr;

        GameVO vo;
        vo.isSupport = true;
        vo.gameId = g.id;
        vo.gameName = g.name;
        if (info) {
            vo.platformGameId = info->platformGameId;
            vo.platformGameSubId = info->platformGameSubId;
            vo.showTag = info->showTag;
        }
        vo.platform = TavrelGameBeanExt::gamePlatform(g);
        vo.gameSource = g.gameSource;
        vo.gameType = g.gameType;
        if (g.modFile) vo.modVersion = g.modFile->version;
        if (record) {
            vo.installedModVersion = record->modVersion;
            vo.configStateCode = record->configStateCode;
        }
        vo.useConfigFile = g.useConfigFile;
        vo.tavrelState = modStateOf(g, app, record, updating, reinstalling, installing);
        vo.configState =
            configStateOf(g, record, configUpdating, configReinstalling, configInstalling);
        vo.tutorialUrl = g.tutorialUrl;
        vo.backgroundImage = g.backgroundImageUrl;
        vo.coverImage = g.coverImageUrl;
        if (app) {
            vo.localAppId = app->appId;
            vo.launchCmd = app->launchCmd;
            if (!vo.backgroundImage) vo.backgroundImage = app->bgImageUri;
            if (!vo.coverImage) vo.coverImage = app->imageUri;
            vo.addTime = app->addTimeMillis.value_or(-1);
            vo.exeBaseName = app->exeBaseName;
        }
        vo.preferMode =
            record && record->prefer3D == false ? PreferMode::mode2D : PreferMode::mode3D;
        out.push_back(std::move(vo));
    }
    return out;
}

std::vector<GameVO> computeNotSupportApps(const TavrelList* catalogue,
                                          const std::vector<LocalAppPtr>& selectedApps) {
    QSet<MatchKey> catalogueKeys;
    if (catalogue)
        for (const auto& g : catalogue->games)
            if (auto k = keyOfGame(*g)) catalogueKeys.insert(std::move(*k));
    std::vector<GameVO> out;
    for (const auto& app : selectedApps) {
        const auto k = keyOfApp(*app);
        if (k && catalogueKeys.contains(*k)) continue;
        out.push_back(NotSupportAppExt::notSupportToVO(*app));
    }
    return out;
}

}  // namespace tavrel
