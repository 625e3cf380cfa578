/*
 * Turns a mod catalogue, the installed games the user listed, stored mod records and the
 * in-progress lists into one view record per catalogue game. It also finds the listed games that
 * no catalogue game matches, and writes a text dump of the results. Both sides are matched through
 * a (platform, platform id) key. catalogueViews works out the idle records and the key and id
 * indexes once per catalogue, and computeSupportGames copies those, rebuilding only the places
 * that a listed game or an in-progress list touches. SupportInputs takes the inputs with record
 * copies so that prepareSupport can run on a worker, and sameAs later tells whether that result
 * still holds.
 */
#include "manager/mod/game_support.h"

#include <QHash>
#include <charconv>
#include <cstring>
#include <string_view>
#include <unordered_set>

namespace tavrel {

namespace {

// (catalogue platform, platform id): the key an installed game is found by.
using MatchKey = QPair<int, QString>;

// An app on a platform that gamePlatformOfLocalApp does not know gets no key, so it matches no
// catalogue game and ends up in the not-supported list.
std::optional<MatchKey> keyOfApp(const LocalApp& app) {
    const GamePlatformType p = gamePlatformOfLocalApp(app.platformType);
    if (p == GamePlatformType::unknown) return std::nullopt;
    return MatchKey(static_cast<int>(p), app.appId);
}

// A game needs both a known platform and platform info to get a key. A game without either is
// never found by an installed game, and it keeps its idle view record unless an in-progress list
// names it.
std::optional<MatchKey> keyOfGame(const TavrelGameBean& game) {
    const GamePlatformType p = TavrelGameBeanExt::gamePlatform(game);
    if (p == GamePlatformType::unknown) return std::nullopt;
    auto info = TavrelGameBeanExt::gamePlatformInfo(game);
    if (!info) return std::nullopt;
    return MatchKey(static_cast<int>(p), std::move(info->platformGameId));
}

// Membership test over the catalogue ids of a list. A null list gives an empty set and null
// entries are skipped, so lists that are absent cost nothing.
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

// The in-progress checks come first and in this order, so a game in both the updating and the
// installing list shows updating. Without a record, a listed app means the mod is not installed,
// and no app means the game itself is missing. A missing version counts as 0 on either side:
// catalogue version 5 against stored version 3 gives tavrelNeedUpdate, and a record without a
// stored version needs an update whenever the catalogue version is above 0.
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

// origin3D is checked before the in-progress lists, so such a game never shows a config operation.
// A game with a tutorial URL but no config file is manualInstall whether or not a record exists.
// With a config file, the versions compare as in modStateOf, and after that configStateCode 0
// gives installed and any other code gives configError.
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

// False when the app has no key. A game without a key yields nullopt, which never equals the app's
// engaged key.
bool matchesCatalogueGame(const LocalApp& app, const TavrelGameBean& game) {
    const auto a = keyOfApp(app);
    return a && a == keyOfGame(game);
}

// Unlike keyOfGame, this reads the platform from the record's own platformType, and it requires a
// stored platformGameId.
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
        // An app on an unknown platform builds its key with the unknown platform. No stored key
        // carries that platform, because such records were skipped above, so the app pairs with
        // nothing.
        const QPair<int, QString> key(static_cast<int>(gamePlatformOfLocalApp(app->platformType)),
                                      app->appId);
        // Apps that share a key each get the same record. The output follows selectedApps order
        // and leaves out apps without a match.
        if (const auto* record = byKey.value(key, nullptr)) out.push_back({*record, app});
    }
    return out;
}

namespace {

// Builds all six id sets once per computation, so each state check for a game is a hash look-up
// instead of a scan of the lists.
struct InProgressSets {
    explicit InProgressSets(const InProgressGames& p)
        : installing(p.installing),
          reinstalling(p.reinstalling),
          updating(p.updating),
          configInstalling(p.configInstalling),
          configReinstalling(p.configReinstalling),
          configUpdating(p.configUpdating) {}
    IdSet installing, reinstalling, updating, configInstalling, configReinstalling, configUpdating;
};

// Fills the record from the catalogue game, the optional listed app and the optional record.
// Called with a null app, a null record and empty sets, it gives the idle record that
// CatalogueViews::base keeps.
GameVO viewOf(const TavrelGameBean& g, const LocalApp* app, const TavrelGameDao* record,
              const InProgressSets& busy) {
    const auto info = TavrelGameBeanExt::gamePlatformInfo(g);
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
    vo.tavrelState = modStateOf(g, app, record, busy.updating, busy.reinstalling, busy.installing);
    vo.configState = configStateOf(g, record, busy.configUpdating, busy.configReinstalling,
                                   busy.configInstalling);
    vo.tutorialUrl = g.tutorialUrl;
    vo.backgroundImage = g.backgroundImageUrl;
    vo.coverImage = g.coverImageUrl;
    if (app) {
        vo.localAppId = app->appId;
        vo.launchCmd = app->launchCmd;
        // Catalogue images win; the app's images fill in only where the catalogue has none.
        if (!vo.backgroundImage) vo.backgroundImage = app->bgImageUri;
        if (!vo.coverImage) vo.coverImage = app->imageUri;
        // -1 marks an app without an add time, the same value GameVO holds by default.
        vo.addTime = app->addTimeMillis.value_or(-1);
        vo.exeBaseName = app->exeBaseName;
    }
    // mode2D only when a record exists and its prefer3D compares equal to false; no record gives
    // mode3D.
    vo.preferMode = record && record->prefer3D == false ? PreferMode::mode2D : PreferMode::mode3D;
    return vo;
}

}  // namespace

// Compares the two vectors element by element on their pointers, so a catalogue with equal but
// separately made game objects does not count.
bool CatalogueViews::isFor(const TavrelList* catalogue) const {
    return catalogue && catalogue->games == games;
}

// Several games can share a key or an id, so each index maps to a list of positions, and every one
// of those positions later gets the same listed app.
CatalogueViews catalogueViews(const TavrelList& catalogue) {
    CatalogueViews v;
    v.games = catalogue.games;
    // A default InProgressGames holds only null lists, which gives six empty sets.
    const InProgressSets idle{InProgressGames{}};
    v.base.reserve(catalogue.games.size());
    for (std::size_t i = 0; i < catalogue.games.size(); ++i) {
        const TavrelGameBean& g = *catalogue.games[i];
        v.base.push_back(viewOf(g, nullptr, nullptr, idle));
        if (auto k = keyOfGame(g)) v.byKey[*k].push_back(i);
        v.byId[g.id].push_back(i);
    }
    return v;
}

// Example: a catalogue of 1000 games, with 3 listed apps matching 3 games and one other game in
// the updating list, gives 4 rebuilt records and 996 copied from views->base.
std::vector<GameVO> computeSupportGames(const TavrelList* catalogue,
                                        const std::vector<LocalAppPtr>& selectedApps,
                                        const std::vector<InstalledPair>& installed3DGames,
                                        const InProgressGames& inProgress,
                                        const CatalogueViews* views,
                                        std::vector<std::size_t>* redone) {
    if (redone) redone->clear();
    if (!catalogue) return {};
    std::optional<CatalogueViews> own;
    // own keeps freshly made views alive for the rest of the call when the given ones are missing
    // or belong to another catalogue.
    if (!views || !views->isFor(catalogue)) views = &own.emplace(catalogueViews(*catalogue));

    // Every game is as neither listed nor in progress; only the games a listed game or an
    // in-progress list names are worked out again. Those are marked first, so each record
    // is either copied from the views or made, never both.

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
    const InProgressSets busy(inProgress);

    const std::size_t count = catalogue->games.size();
    // A game's listed game (by its key), and whether its record is made again.
    std::vector<const LocalApp*> appOf(count, nullptr);
    std::vector<char> redo(count, 0);
    for (auto it = appByKey.cbegin(); it != appByKey.cend(); ++it) {
        const auto games = views->byKey.constFind(it.key());
        if (games == views->byKey.cend()) continue;
        for (const std::size_t i : *games) {
            // Every position under the key gets the app, so duplicate catalogue entries of one
            // platform game all show as listed.
            appOf[i] = it.value();
            redo[i] = 1;
        }
    }
    // Only ids are read from these lists. A game named in any of them is rebuilt even without a
    // listed app, and it then has neither an app nor a record.
    for (const GameBeanList* list :
         {inProgress.installing, inProgress.reinstalling, inProgress.updating,
          inProgress.configInstalling, inProgress.configReinstalling, inProgress.configUpdating}) {
        if (!list) continue;
        for (const auto& game : *list) {
            if (!game) continue;
            const auto games = views->byId.constFind(game->id);
            if (games == views->byId.cend()) continue;
            for (const std::size_t i : *games) redo[i] = 1;
        }
    }

    std::vector<GameVO> out;
    out.reserve(count);
    for (std::size_t i = 0; i < count; ++i) {
        if (!redo[i]) {
            out.push_back(views->base[i]);
            continue;
        }
        if (redone) redone->push_back(i);
        const TavrelGameBean& g = *catalogue->games[i];
        const LocalApp* app = appOf[i];
        // A record is looked up only for a game with a listed app, so a game whose app is no
        // longer listed reads as appNotInstall even if a record for it is still stored.
        const TavrelGameDao* record = app ? recordByGameId.value(g.id, nullptr) : nullptr;
        out.push_back(viewOf(g, app, record, busy));
    }
    return out;
}

namespace {

// A text written through a pointer into room made once: the state dump of a catalogue of
// thousands of games is tens of thousands of short pieces, and an append each would check
// and grow the text every time.
class DumpWriter {
public:
    // room must cover everything put later, because no write checks the end. The uninitialized
    // constructor sizes the text without filling it.
    explicit DumpWriter(qsizetype room) : _text(room, Qt::Uninitialized) {
        _o = reinterpret_cast<char16_t*>(_text.data());
    }
    void put(char16_t c) { *_o++ = c; }
    void put(std::string_view s) {
        // Each byte is widened on its own, so this suits single-byte text only.
        for (const char c : s) *_o++ = static_cast<unsigned char>(c);
    }
    void put(const QString& s) {
        std::memcpy(_o, s.utf16(), static_cast<std::size_t>(s.size()) * sizeof(char16_t));
        _o += s.size();
    }
    void number(const std::optional<std::int64_t>& v) {
        if (!v) return put(std::string_view("null"));
        // 24 places hold any 64-bit value, whose longest form is 20 characters including its sign.
        char digits[24];
        const auto end = std::to_chars(digits, digits + sizeof digits, *v).ptr;
        put(std::string_view(digits, static_cast<std::size_t>(end - digits)));
    }
    QString take() {
        // Cuts the text to what was written. The writer is left empty and must not be written to
        // again.
        _text.truncate(_o - reinterpret_cast<const char16_t*>(_text.constData()));
        return std::move(_text);
    }

private:
    QString _text;
    char16_t* _o = nullptr;
};

}  // namespace

StateDump stateDump(const std::vector<GameVO>& games) {
    // The most one game takes beside its name: the brackets, the separators, the longest
    // state names, two 64-bit numbers and "false".
    constexpr qsizetype kFixed = 160;
    qsizetype names = 0;
    for (const GameVO& g : games) names += g.gameName.size();
    const auto count = static_cast<qsizetype>(games.size());
    // Example: two games named "A" and "Bc" give names 3, so a gets room 1 + 3 + 320, and b and n
    // each get 1 + 3 + 4, which is enough for every name plus one separator each.
    DumpWriter a(1 + names + count * kFixed), b(1 + names + count * 2), n(1 + names + count * 2);
    a.put(u' ');
    b.put(u' ');
    n.put(u' ');
    constexpr std::string_view sep(", ");
    bool firstBusy = true, firstNotInstalled = true;
    for (const GameVO& g : games) {
        // Compares addresses, so only the first element goes without a leading separator, even if
        // a later game is equal to it.
        if (&g != &games.front()) a.put(sep);
        a.put(u'[');
        a.put(g.gameName);
        a.put(u' ');
        a.put(enumName(g.tavrelState));
        a.put(u' ');
        a.put(enumName(g.configState));
        a.put(u' ');
        a.number(g.modVersion);
        a.put(u' ');
        a.number(g.installedModVersion);
        a.put(sep);
        a.put(g.useConfigFile ? std::string_view("true") : std::string_view("false"));
        a.put(std::string_view(", , "));
        a.put(g.preferMode ? enumName(*g.preferMode) : std::string_view("null"));
        a.put(u']');
        if (indexOf(g.tavrelState) > 1) {
            if (!firstBusy) b.put(sep);
            b.put(g.gameName);
            firstBusy = false;
        }
        if (g.tavrelState == TavrelState::tavrelNotInstall) {
            if (!firstNotInstalled) n.put(sep);
            n.put(g.gameName);
            firstNotInstalled = false;
        }
    }
    return {a.take(), b.take(), n.take()};
}

// Each installed record is copied into a new object while the app pointer is shared. A null
// installed list leaves installedCopies empty.
SupportInputs SupportInputs::of(SharedList<LocalAppPtr> selected,
                                SharedList<InstalledPair> installed,
                                std::array<SharedList<TavrelGameBeanPtr>, 6> inProgress) {
    SupportInputs in;
    in.selected = std::move(selected);
    in.installed = std::move(installed);
    if (in.installed) {
        in.installedCopies.reserve(in.installed->size());
        for (const auto& [record, app] : *in.installed)
            in.installedCopies.push_back({std::make_shared<TavrelGameDao>(*record), app});
    }
    in.inProgress = std::move(inProgress);
    return in;
}

bool SupportInputs::sameAs(
    const SharedList<LocalAppPtr>& selectedNow, const SharedList<InstalledPair>& installedNow,
    const std::array<SharedList<TavrelGameBeanPtr>, 6>& inProgressNow) const {
    // These are pointer comparisons: a list rebuilt with equal contents still counts as changed.
    if (selected != selectedNow || installed != installedNow || inProgress != inProgressNow)
        return false;
    // Reached only when installed is the same list the copies came from, so both have the same
    // length. An empty copy list skips the loop even when installed is null.
    for (std::size_t i = 0; i < installedCopies.size(); ++i)
        if (!(*installedCopies[i].first == *(*installed)[i].first)) return false;
    return true;
}

// Runs the support computation on the record copies, never on the shared records, and then makes
// the dump and the not-supported list against the same views.
PreparedSupport prepareSupport(const TavrelList& catalogue, const CatalogueViews& views,
                               SupportInputs inputs) {
    // An empty list used when inputs.selected is null. It is static so that the reference passed
    // on outlives the call.
    static const std::vector<LocalAppPtr> noApps;
    const InProgressGames busy{inputs.inProgress[0].get(), inputs.inProgress[1].get(),
                               inputs.inProgress[2].get(), inputs.inProgress[3].get(),
                               inputs.inProgress[4].get(), inputs.inProgress[5].get()};
    auto games = std::make_shared<const std::vector<GameVO>>(
        computeSupportGames(&catalogue, inputs.selected ? *inputs.selected : noApps,
                            inputs.installedCopies, busy, &views));
    StateDump dump = stateDump(*games);
    auto notSupport = std::make_shared<const std::vector<GameVO>>(
        computeNotSupportApps(&catalogue, inputs.selected ? *inputs.selected : noApps, &views));
    return {std::move(inputs), std::move(games), std::move(dump), std::move(notSupport)};
}

std::vector<GameVO> computeNotSupportApps(const TavrelList* catalogue,
                                          const std::vector<LocalAppPtr>& selectedApps,
                                          const CatalogueViews* views) {
    std::optional<CatalogueViews> own;
    // Views are needed, and made, only when a catalogue is given.
    if (catalogue && (!views || !views->isFor(catalogue)))
        views = &own.emplace(catalogueViews(*catalogue));
    std::vector<GameVO> out;
    for (const auto& app : selectedApps) {
        const auto k = keyOfApp(*app);
        // An app is kept when it has no key, when there is no catalogue, or when no catalogue game
        // has its key.
        if (k && catalogue && views->byKey.contains(*k)) continue;
        out.push_back(NotSupportAppExt::notSupportToVO(*app));
    }
    return out;
}

}  // namespace tavrel
