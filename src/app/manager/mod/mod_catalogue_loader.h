#pragma once

// The catalogue: where this machine's catalogue is (asked of the backend), the URL-change
// rule, the download and read of the catalogue into modList, and the age test that refreshes
// it. The repository's start-up steps forward to the repository's own operations.

#include <QCoroTask>
#include <QString>
#include <QTimeZone>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "edition/dimension.h"
#include "facility/net/http_client.h"
#include "manager/mod/catalogue_read.h"
#include "manager/mod/game_support.h"
#include "manager/mod/mod_catalogue_steps.h"
#include "manager/mod/mod_game_lists.h"
#include "manager/mod/mod_repo_state.h"
#include "manager/mod/mod_result.h"
#include "utils/async/single_flight.h"

namespace tavrel {

class Environment;
class Business;
class SpUtil;
class SharedCompletion;

class CatalogueSteps : public PlaceholderModCatalogueSteps {
public:
    void initHttpClients(Windows3DModRepo& repo) override;
    QCoro::Task<> reloadModList(Windows3DModRepo& repo) override;
    QCoro::Task<> autoCheckAndUpdateMods(Windows3DModRepo& repo) override;
};

// A time in ms since the epoch as the age test logs it: "2026-12-15 21:04:05.123" in the
// given zone (the system's by default).
QString catalogueTimeText(std::int64_t ms, const QTimeZone& zone = QTimeZone::systemTimeZone());

// The catalogue client's settings: 5 s to connect, 10 s without data, JSON, and a body cap.
net::HttpClientOptions catalogueHttpOptions();

class ModCatalogueLoader {
public:
    static constexpr qint64 kMaxCatalogueBytes = qint64{16} << 20;

    struct Deps {
        // The process-wide managers when null.
        Environment* environment = nullptr;
        Business* business = nullptr;
        SpUtil* spUtil = nullptr;
        ServerEnv serverEnv = ServerEnv::production;  // decides the backend's "is_test"
        std::function<std::int64_t()> nowMs;          // ms since the epoch
        net::HttpClientOptions catalogueHttp;
        std::int64_t autoUpdateIntervalMs = 0;
        // Uninstalls the given games' mods and reloads the records (the URL-change rule).
        std::function<QCoro::Task<>(std::vector<TavrelGameDaoPtr>)> deleteMods;
    };

    ModCatalogueLoader(ModRepoState& state, ModGameLists& lists, Deps deps,
                       std::weak_ptr<int> alive);

    // One catalogue reload at a time: a call during a run waits for it and for one more run
    // that serves every caller that came meanwhile.
    QCoro::Task<ModResultEnum> reloadModList();
    QCoro::Task<bool> loadModListFromNetwork(std::optional<QString> modJsonUrl = std::nullopt);
    QCoro::Task<> autoCheckAndUpdateMods();

private:
    friend class Windows3DModRepo;
    friend class Windows3DModRepoTestPeer;

    QCoro::Task<ModResultEnum> _reloadModListOnce();
    void _initHttpClients();
    QCoro::Task<> _getModJsonByDeviceInfos();
    // The URL-change rule for the catalogue URL of this run (Environment's when absent).
    QCoro::Task<> _checkServerValid(std::optional<QString> modJsonUrl = std::nullopt);
    QCoro::Task<std::optional<TavrelList>> _loadConfigJson(
        std::optional<QString> modJsonUrl = std::nullopt);
    QCoro::Task<> _autoCheckAndUpdateModsInternal();
    std::int64_t _nowMs() const { return _deps.nowMs(); }
    Environment& environment() const;
    Business& business() const;
    SpUtil& spUtil() const;
    std::optional<QString> _currentModJsonUrl() const;

    ModRepoState& _state;
    ModGameLists& _lists;
    Deps _deps;
    std::weak_ptr<int> _alive;
    bool _httpInited = false;  // set by the HTTP step
    std::shared_ptr<net::HttpClient> _jsonHttp;
    const std::int64_t _autoUpdateIntervalMs;
    // What the worker that read the last catalogue worked out beside it, until it is used.
    struct ReadExtras {
        std::shared_ptr<const CatalogueViews> views;
        QString gameNames;
        std::shared_ptr<PreparedSupport> support;
    } _readCatalogue;
    std::shared_ptr<SharedCompletion> _serverCheck;  // the URL-change rule running now
    SingleFlight<ModResultEnum> _reloadFlight{[this] { return _reloadModListOnce(); },
                                              ModResultEnum::jsonLoadFailed};
};

}  // namespace tavrel
