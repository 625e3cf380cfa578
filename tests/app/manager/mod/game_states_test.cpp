/*
 * Tests how game view records are worked out from four inputs: the catalogue, the launcher games
 * the user listed, the stored records paired with them, and six in-progress lists. The small
 * builders give a Steam mod3D game, a listed app and a record taken from a game, which
 * `computeOne` joins into one view through `computeSupportGames`. Later tests check that views
 * cached per catalogue (`catalogueViews`) and lists prepared beside it (`prepareSupport`) equal a
 * plain recomputation, and only while their inputs hold. `ModRepoTest` runs `Windows3DModRepo`
 * over a real database with `FakeSteps` in place of the network steps, and watches what it
 * publishes after `init` and after each change of an observed input.
 */
#include <gtest/gtest.h>

#include <array>
#include <functional>

#include "../database/db_fixture.h"
#include "../task_fixture.h"
#include "edition/flavors.h"
#include "generated/l10n.h"
#include "manager/mod/game_support.h"
#include "manager/mod/windows_3d_mod_repo.h"
#include "support/log_capture.h"
#include "support/qt_test_util.h"
#include "utils/async/compute.h"
#include "windows_3d_mod_repo_test_peer.h"

using namespace tavrel;
using tavrel::test::runTask;

namespace {

// Platform type codes of a listed app. `NotSupportViewRecord` maps 3, 4 and 5 to Steam, Epic and
// plorix, while 1 (a local exe) and any other code give unknown.
constexpr std::int64_t kSteam = 3, kEpic = 4, kPlorix = 5, kLocalExe = 1;

// Builds a catalogue game whose Steam id is 100 plus its id, so `game(1)` matches the app "101".
// The mod file is version 0 and platforms is {1}. `edit` runs last, so it can override any of
// these defaults, such as dropping the Steam config or the mod file.
TavrelGameBeanPtr game(std::int64_t id, const std::function<void(TavrelGameBean&)>& edit = {}) {
    auto g = std::make_shared<TavrelGameBean>();
    g->id = id;
    g->name = QStringLiteral("Game %1").arg(id);
    g->platforms = {1};
    g->gameType = GameType::mod3D;
    g->gameSource = GameSource::official;
    g->steamConfig = SteamConfig{QString::number(100 + id), {}, {}, {}, {}};
    g->modFile = ModFile{0, QStringLiteral("md5"), QStringLiteral("u")};
    if (edit) edit(*g);
    return g;
}

// A listed launcher app, selected, named "App " plus its id. The not-support views show that name,
// e.g. "App 999".
LocalAppPtr app(const QString& appId, std::int64_t platformType = kSteam) {
    auto a = std::make_shared<LocalApp>(appId, QStringLiteral("App ") + appId, QStringLiteral("1"));
    a->platformType = platformType;
    a->select = true;
    return a;
}

// The record comes from the game through `toDao`, so its versions equal the catalogue's unless
// `edit` changes them. This is how "same mod version" reads as installed.
TavrelGameDaoPtr recordOf(const TavrelGameBean& g,
                          const std::function<void(TavrelGameDao&)>& edit = {}) {
    auto r = std::make_shared<TavrelGameDao>(TavrelGameBeanExt::toDao(g));
    if (edit) edit(*r);
    return r;
}

// Wraps the games in a catalogue. Every call makes a new list object, and `CatalogueViews::isFor`
// tells such lists apart by object, not by content.
TavrelList catalogueOf(std::vector<TavrelGameBeanPtr> games) {
    return TavrelList{std::move(games)};
}

// One catalogue game (Steam id 101), optionally listed, optionally with a stored record, and
// in any in-progress lists.
struct StateCase {
    // Shown by `SCOPED_TRACE`, so a failing row names itself.
    const char* name;
    // Runs on the one catalogue game before it is listed or turned into a record.
    std::function<void(TavrelGameBean&)> editGame;
    // Whether the app "101" is listed. Without it, the game is `appNotInstall` whatever else is
    // set.
    bool listed;
    // `std::nullopt` means no stored record. A function means a record built from the game and
    // then edited by it.
    std::optional<std::function<void(TavrelGameDao&)>> record;
    // Indexes into the six lists in the order `InProgressGames` takes them: 0 installing, 1
    // reinstalling, 2 updating, 3 config installing, 4 config reinstalling, 5 config updating.
    std::vector<int> inLists;  // 0 installing .. 5 configUpdating
    TavrelState tavrel;
    ConfigState config;
    PreferMode prefer;
};

// Works out the one view for a case. The record is built from the already edited game, so its
// versions follow the catalogue's unless the case's record edit changes them.
GameVO computeOne(const StateCase& c) {
    const auto g = game(1, c.editGame);
    const TavrelList catalogue = catalogueOf({g});
    std::vector<LocalAppPtr> apps;
    if (c.listed) apps.push_back(app(QStringLiteral("101")));
    std::vector<InstalledPair> installed;
    // A record is paired with the listed game; a stored record of an unlisted game still
    // has a pair for another listed copy, which must not count.
    if (c.record)
        installed.push_back(
            {recordOf(*g, *c.record), c.listed ? apps[0] : app(QStringLiteral("101"))});
    // One list per in-progress kind. Indices not named in `inLists` stay empty.
    GameBeanList lists[6];
    for (int i : c.inLists) lists[i].push_back(game(1));  // membership by id, another object
    const InProgressGames inProgress{&lists[0], &lists[1], &lists[2],
                                     &lists[3], &lists[4], &lists[5]};
    // No cached views are passed, so each case is computed from scratch.
    const auto out = computeSupportGames(&catalogue, apps, installed, inProgress);
    // One catalogue game must give exactly one view, listed or not. The empty fallback only keeps
    // the loop going after a failure.
    EXPECT_EQ(out.size(), 1u);
    return out.empty() ? GameVO{} : out[0];
}

// No-op edits for cases that keep the defaults.
const auto noEdit = [](TavrelGameBean&) {};
const auto plainRecord = [](TavrelGameDao&) {};

TEST(GameStates, ModConfigAndPreferenceRules) {
    using TS = TavrelState;
    using CS = ConfigState;
    using PM = PreferMode;
    // The catalogue config file's first value is 2, so a record whose `configVersion` is 1 reads
    // as `needUpdate` in the "record, newer config" case.
    const auto useConfig = [](TavrelGameBean& g) {
        g.useConfigFile = true;
        g.configFile = ConfigFile{2, QStringLiteral("m"), QStringLiteral("c")};
    };
    // Moves the catalogue mod to version 1, above the version-0 record that `recordOf` would
    // otherwise copy.
    const auto modVersion1 = [](TavrelGameBean& g) { g.modFile->version = 1; };
    const StateCase cases[] = {
        {"not listed, record stored",
         noEdit,
         false,
         plainRecord,
         {},
         TS::appNotInstall,
         CS::needNotConfig,
         PM::mode3D},
        {"listed, no record",
         noEdit,
         true,
         std::nullopt,
         {},
         TS::tavrelNotInstall,
         CS::needNotConfig,
         PM::mode3D},
        {"installing",
         noEdit,
         true,
         std::nullopt,
         {0},
         TS::tavrelInstalling,
         CS::needNotConfig,
         PM::mode3D},
        {"reinstalling beats installing",
         noEdit,
         true,
         std::nullopt,
         {0, 1},
         TS::tavrelReinstalling,
         CS::needNotConfig,
         PM::mode3D},
        {"updating beats all",
         noEdit,
         true,
         std::nullopt,
         {0, 1, 2},
         TS::tavrelUpdating,
         CS::needNotConfig,
         PM::mode3D},
        {"unset mod version, catalogue 0",
         noEdit,
         true,
         [](TavrelGameDao& r) { r.modVersion.reset(); },
         {},
         TS::tavrelInstalled,
         CS::needNotConfig,
         PM::mode3D},
        {"unset mod version, catalogue 1",
         modVersion1,
         true,
         [](TavrelGameDao& r) { r.modVersion.reset(); },
         {},
         TS::tavrelNeedUpdate,
         CS::needNotConfig,
         PM::mode3D},
        {"newer catalogue mod",
         modVersion1,
         true,
         [](TavrelGameDao& r) { r.modVersion = 0; },
         {},
         TS::tavrelNeedUpdate,
         CS::needNotConfig,
         PM::mode3D},
        {"same mod version",
         modVersion1,
         true,
         plainRecord,
         {},
         TS::tavrelInstalled,
         CS::needNotConfig,
         PM::mode3D},
        {"no mod file reads as 0",
         [](TavrelGameBean& g) { g.modFile.reset(); },
         true,
         [](TavrelGameDao& r) { r.modVersion = 0; },
         {},
         TS::tavrelInstalled,
         CS::needNotConfig,
         PM::mode3D},
        {"origin3D in config installing",
         [](TavrelGameBean& g) {
             // For an origin3D game, the config state stays `needNotConfig` even with
             // `useConfigFile` set and the game in the config installing list.
             g.gameType = GameType::origin3D;
             g.useConfigFile = true;
         },
         true,
         std::nullopt,
         {3},
         TS::tavrelNotInstall,
         CS::needNotConfig,
         PM::mode3D},
        {"config updating",
         useConfig,
         true,
         std::nullopt,
         {3, 4, 5},
         TS::tavrelNotInstall,
         CS::updating,
         PM::mode3D},
        {"config reinstalling",
         useConfig,
         true,
         std::nullopt,
         {3, 4},
         TS::tavrelNotInstall,
         CS::reinstalling,
         PM::mode3D},
        {"config installing",
         useConfig,
         true,
         std::nullopt,
         {3},
         TS::tavrelNotInstall,
         CS::installing,
         PM::mode3D},
        {"no record, config file",
         useConfig,
         true,
         std::nullopt,
         {},
         TS::tavrelNotInstall,
         CS::notInstall,
         PM::mode3D},
        {"no record, empty tutorial",
         [](TavrelGameBean& g) { g.tutorialUrl = QString(); },
         true,
         std::nullopt,
         {},
         TS::tavrelNotInstall,
         CS::manualInstall,
         PM::mode3D},
        {"record, newer config",
         useConfig,
         true,
         [](TavrelGameDao& r) {
             // Config 1 against the catalogue's 2, with a code of 0, gives `needUpdate`. With
             // equal versions and code 0 the next case gives `installed`, and an unset code or
             // code 3 gives `configError`.
             r.configVersion = 1;
             r.configStateCode = 0;
         },
         {},
         TS::tavrelInstalled,
         CS::needUpdate,
         PM::mode3D},
        {"record, config copied",
         useConfig,
         true,
         [](TavrelGameDao& r) { r.configStateCode = 0; },
         {},
         TS::tavrelInstalled,
         CS::installed,
         PM::mode3D},
        {"record, config code unset",
         useConfig,
         true,
         plainRecord,
         {},
         TS::tavrelInstalled,
         CS::configError,
         PM::mode3D},
        {"record, config code 3",
         useConfig,
         true,
         [](TavrelGameDao& r) { r.configStateCode = 3; },
         {},
         TS::tavrelInstalled,
         CS::configError,
         PM::mode3D},
        {"record, no config, empty tutorial",
         [](TavrelGameBean& g) { g.tutorialUrl = QString(); },
         true,
         plainRecord,
         {},
         TS::tavrelInstalled,
         CS::manualInstall,
         PM::mode3D},
        {"record, no config, no tutorial",
         noEdit,
         true,
         plainRecord,
         {},
         TS::tavrelInstalled,
         CS::needNotConfig,
         PM::mode3D},
        {"prefer3D false",
         noEdit,
         true,
         [](TavrelGameDao& r) { r.prefer3D = false; },
         {},
         TS::tavrelInstalled,
         CS::needNotConfig,
         PM::mode2D},
        {"prefer3D true",
         noEdit,
         true,
         [](TavrelGameDao& r) { r.prefer3D = true; },
         {},
         TS::tavrelInstalled,
         CS::needNotConfig,
         PM::mode3D},
        {"prefer3D false but not listed",
         noEdit,
         false,
         [](TavrelGameDao& r) { r.prefer3D = false; },
         {},
         TS::appNotInstall,
         CS::needNotConfig,
         PM::mode3D},
    };
    // States are compared by `enumName`, so a failure prints names rather than numbers.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const GameVO vo = computeOne(c);
        EXPECT_EQ(enumName(vo.tavrelState), enumName(c.tavrel));
        EXPECT_EQ(enumName(vo.configState), enumName(c.config));
        // A support game always carries a preference. Without a record, or when unlisted, it reads
        // as `mode3D` (see "prefer3D false but not listed").
        ASSERT_TRUE(vo.preferMode);
        EXPECT_EQ(enumName(*vo.preferMode), enumName(c.prefer));
    }
}

// One listed Epic game with a record, checked field by field against a full expected view.
TEST(GameStates, ViewRecordFieldsComeFromCatalogueRecordAndListedGame) {
    const auto g = game(9, [](TavrelGameBean& b) {
        // Platforms {3} with no Steam config makes the Epic id "ep" the one the app must match.
        b.platforms = {3};
        b.steamConfig.reset();
        b.epicConfig = EpicConfig{QStringLiteral("ep"), QStringLiteral("slug"), {}, {}, {}, 1};
        b.gameSource = GameSource::third;
        b.modFile->version = 4;
        b.tutorialUrl = QStringLiteral("https://t");
        b.coverImageUrl = QStringLiteral("https://cover");
    });
    const TavrelList catalogue = catalogueOf({g});
    auto a = app(QStringLiteral("ep"), kEpic);
    a->launchCmd = QStringLiteral("launch://ep");
    a->bgImageUri = QStringLiteral("C:\\bg.jpg");
    a->imageUri = QStringLiteral("C:\\img.jpg");
    // Carried into the view as `addTime`. Unlisted games get -1 instead.
    a->addTimeMillis = 1234;
    a->iconPath = QStringLiteral("C:\\icon.ico");
    a->exeBaseName = QStringLiteral("ep.exe");
    // Installed mod version 2 against catalogue version 4 gives `tavrelNeedUpdate`. With no config
    // file and a tutorial URL set, the config state is `manualInstall`.
    const auto r = recordOf(*g, [](TavrelGameDao& d) {
        d.modVersion = 2;
        d.configStateCode = 1;
        d.prefer3D = false;
    });
    // An empty `InProgressGames`, so no list marks the game as busy.
    const auto out = computeSupportGames(&catalogue, {a}, {{r, a}}, {});
    ASSERT_EQ(out.size(), 1u);
    GameVO expected;
    expected.isSupport = true;
    expected.gameId = 9;
    expected.gameName = QStringLiteral("Game 9");
    expected.platformGameId = QStringLiteral("ep");
    expected.platformGameSubId = QStringLiteral("slug");
    expected.platform = GamePlatformType::epic;
    expected.gameSource = GameSource::third;
    expected.gameType = GameType::mod3D;
    expected.modVersion = 4;
    expected.installedModVersion = 2;
    expected.useConfigFile = false;
    expected.configStateCode = 1;
    expected.tavrelState = TavrelState::tavrelNeedUpdate;
    expected.configState = ConfigState::manualInstall;
    expected.localAppId = QStringLiteral("ep");
    expected.tutorialUrl = QStringLiteral("https://t");
    expected.launchCmd = QStringLiteral("launch://ep");
    expected.backgroundImage = QStringLiteral("C:\\bg.jpg");  // no catalogue picture: the game's
    expected.coverImage = QStringLiteral("https://cover");    // the catalogue's wins
    expected.addTime = 1234;
    expected.iconPath = std::nullopt;  // only for games the catalogue lacks
    expected.preferMode = PreferMode::mode2D;
    expected.exeBaseName = QStringLiteral("ep.exe");
    expected.showTag = 1;
    EXPECT_EQ(out[0], expected);

    // Unlisted: no local values, addTime -1.
    const auto alone = computeSupportGames(&catalogue, {}, {}, {});
    ASSERT_EQ(alone.size(), 1u);
    EXPECT_EQ(alone[0].addTime, -1);
    EXPECT_FALSE(alone[0].localAppId);
    EXPECT_FALSE(alone[0].backgroundImage);
    EXPECT_EQ(alone[0].tavrelState, TavrelState::appNotInstall);
}

// Apps the catalogue lacks become views with fixed defaults, and only their platform, id, icon and
// launch values come from the app.
TEST(GameStates, NotSupportViewRecord) {
    const struct {
        std::int64_t platformType;
        GamePlatformType platform;
    } cases[] = {{kSteam, GamePlatformType::steam},   {kEpic, GamePlatformType::epic},
                 {kPlorix, GamePlatformType::plorix}, {kLocalExe, GamePlatformType::unknown},
                 {0, GamePlatformType::unknown},      {2, GamePlatformType::unknown}};
    // Code 2, which the catalogue's `platforms` field uses for the plorix game in
    // `MatchingComparesThePlatformAsWellAsTheId`, is unknown as an app's platform type.
    for (const auto& c : cases) {
        auto a = app(QStringLiteral("x"), c.platformType);
        a->iconPath = QStringLiteral("C:\\i.ico");
        a->launchCmd = QStringLiteral("C:\\x.exe");
        const GameVO vo = NotSupportAppExt::notSupportToVO(*a);
        EXPECT_EQ(vo.platform, c.platform) << c.platformType;
        EXPECT_FALSE(vo.isSupport);
        EXPECT_EQ(vo.gameId, -1);
        EXPECT_EQ(vo.platformGameSubId, QStringLiteral(""));
        EXPECT_EQ(vo.tavrelState, TavrelState::tavrelNotInstall);
        EXPECT_EQ(vo.configState, ConfigState::notInstall);
        EXPECT_EQ(vo.addTime, -1);
        EXPECT_EQ(vo.iconPath, a->iconPath);
        EXPECT_EQ(vo.localAppId, QStringLiteral("x"));
        EXPECT_EQ(vo.showTag, 0);
        EXPECT_FALSE(vo.preferMode || vo.modVersion || vo.tutorialUrl || vo.configStateCode);
    }
}

// The view shows the name a launcher means: Steam's manifest keeps its backslash pairs, and
// the record keeps them as read.
TEST(GameStates, NotSupportViewShowsSteamNamesUnescaped) {
    const QString stored = QStringLiteral(R"(Portal \"Two\" \\ Ed.)");
    for (const std::int64_t type : {kSteam, kEpic, kPlorix}) {
        auto a = app(QStringLiteral("x"), type);
        a->appName = stored;
        const GameVO vo = NotSupportAppExt::notSupportToVO(*a);
        EXPECT_EQ(vo.gameName, type == kSteam ? QStringLiteral(R"(Portal "Two" \ Ed.)") : stored)
            << type;
        // The view gets the unescaped copy, and the app's own name stays as stored.
        EXPECT_EQ(a->appName, stored);
    }
}

// The launcher must be the catalogue game's platform: else one game's mod would go into
// another game's folder.
TEST(GameStates, MatchingComparesThePlatformAsWellAsTheId) {
    // Four games, one per platform code: Steam 101, Epic with the same id "101", plorix "103", and
    // an unknown platform 9.
    const auto steamGame = game(1);  // Steam id 101
    const auto epicGame = game(2, [](TavrelGameBean& b) {
        b.platforms = {3};
        b.epicConfig = EpicConfig{QStringLiteral("101"), QStringLiteral("s"), {}, {}, {}, {}};
    });
    const auto plorixGame = game(3, [](TavrelGameBean& b) {
        b.platforms = {2};
        b.plorixConfig = PlorixConfig{QStringLiteral("103"), {}, {}, {}, {}};
    });
    const auto unknownGame = game(4, [](TavrelGameBean& b) { b.platforms = {9}; });
    const struct {
        TavrelGameBeanPtr g;
        QString appId;
        std::int64_t platformType;
        bool match;
    } cases[] = {
        {steamGame, QStringLiteral("101"), kSteam, true},
        {steamGame, QStringLiteral("101"), kEpic, false},
        {steamGame, QStringLiteral("101"), kLocalExe, false},
        {steamGame, QStringLiteral("102"), kSteam, false},
        {epicGame, QStringLiteral("101"), kEpic, true},
        {epicGame, QStringLiteral("101"), kSteam, false},
        {plorixGame, QStringLiteral("103"), kPlorix, true},
        {plorixGame, QStringLiteral("103"), kSteam, false},
        {unknownGame, QStringLiteral("104"), kSteam, false},
    };
    // `_matchGameBean` matches only when the app's platform type is the game's platform and the id
    // matches that platform's config. Steam "101" matches a Steam app, not an Epic app of the same
    // id.
    for (const auto& c : cases)
        EXPECT_EQ(Windows3DModRepoTestPeer::_matchGameBean(*app(c.appId, c.platformType), *c.g),
                  c.match)
            << c.g->id << " " << c.appId.toStdString() << " " << c.platformType;

    // In the lists: the Epic game with the Steam game's id is not matched, and is listed as
    // a game the catalogue lacks.
    const TavrelList catalogue = catalogueOf({steamGame});
    const auto epicApp = app(QStringLiteral("101"), kEpic);
    // The Epic app with id "101" does not list the Steam game, so it stays `appNotInstall`.
    const auto vos = computeSupportGames(&catalogue, {epicApp}, {}, {});
    EXPECT_EQ(vos[0].tavrelState, TavrelState::appNotInstall);
    // The same app is one the catalogue lacks, and it keeps its Epic platform.
    const auto lacking = computeNotSupportApps(&catalogue, {epicApp});
    ASSERT_EQ(lacking.size(), 1u);
    EXPECT_EQ(lacking[0].platform, GamePlatformType::epic);

    // Pairing: the record of the Steam game does not pair with the Epic app.
    const auto rec = recordOf(*steamGame);
    // Pairing uses the same match, so the Steam game's record finds no Epic app.
    EXPECT_TRUE(pairRecordsWithInstalledGames({rec}, {epicApp}).empty());
    const auto steamApp = app(QStringLiteral("101"));
    // Each matching app makes a pair, so an app listed twice gives two pairs sharing the one
    // record.
    const auto pairs = pairRecordsWithInstalledGames({rec}, {steamApp, epicApp, steamApp});
    ASSERT_EQ(pairs.size(), 2u);  // listed twice: two pairs with the same record
    EXPECT_EQ(pairs[0].first, rec);
    EXPECT_EQ(pairs[1].first, rec);
}

// The lists start from each game's record as if unlisted and idle, worked out once per
// catalogue: games that share a listed game's key or an in-progress id must all be worked out
// again, and views of another catalogue must never be taken for this one's.
TEST(GameStates, ViewsOfTheCatalogueServeEveryGameThatALiveInputNames) {
    // `sameKey` shares Steam id 101 with `first`, and `sameId` shares catalogue id 1 with `first`
    // but uses Steam id 150. `idle` matches nothing listed.
    const auto first = game(1);  // Steam 101
    const auto sameKey =
        game(2, [](TavrelGameBean& b) { b.steamConfig->steamId = QStringLiteral("101"); });
    const auto sameId =
        game(1, [](TavrelGameBean& b) { b.steamConfig->steamId = QStringLiteral("150"); });
    const auto idle = game(4);  // Steam 104
    const TavrelList catalogue = catalogueOf({first, sameKey, sameId, idle});
    // Worked out once for this catalogue object, each game taken as unlisted and idle in
    // `views.base`.
    const CatalogueViews views = catalogueViews(catalogue);
    const std::vector<LocalAppPtr> apps{app(QStringLiteral("101")), app(QStringLiteral("150"))};
    const std::vector<InstalledPair> installed{{recordOf(*first), apps[0]}};
    // A fresh game of id 1: in-progress membership goes by catalogue id, so both `first` and
    // `sameId` read as installing.
    const GameBeanList installing{game(1)};
    const InProgressGames inProgress{&installing};

    const auto expectStates = [&](const std::vector<GameVO>& vos, const char* how) {
        SCOPED_TRACE(how);
        ASSERT_EQ(vos.size(), 4u);
        EXPECT_EQ(vos[0].tavrelState, TavrelState::tavrelInstalling);
        EXPECT_EQ(vos[0].localAppId, QStringLiteral("101"));
        // `sameKey` is listed through 101, but the only record is of id 1, so it is not installed.
        EXPECT_EQ(vos[1].tavrelState, TavrelState::tavrelNotInstall);  // listed, no record
        EXPECT_EQ(vos[1].localAppId, QStringLiteral("101"));
        EXPECT_EQ(vos[2].tavrelState, TavrelState::tavrelInstalling);
        EXPECT_EQ(vos[2].localAppId, QStringLiteral("150"));
        EXPECT_EQ(vos[3].tavrelState, TavrelState::appNotInstall);
        EXPECT_FALSE(vos[3].localAppId);
        // The idle game takes its view unchanged from the base views.
        EXPECT_EQ(vos[3], views.base[3]);
    };
    // With the cached views and without them, the four views must be the same.
    expectStates(computeSupportGames(&catalogue, apps, installed, inProgress, &views), "views");
    expectStates(computeSupportGames(&catalogue, apps, installed, inProgress), "own views");
    // Once idle again, both games of id 1 are installed (records go by catalogue id), the
    // other listed one is not.
    const auto after = computeSupportGames(&catalogue, apps, installed, {}, &views);
    EXPECT_EQ(after[0].tavrelState, TavrelState::tavrelInstalled);
    EXPECT_EQ(after[1].tavrelState, TavrelState::tavrelNotInstall);
    EXPECT_EQ(after[2].tavrelState, TavrelState::tavrelInstalled);

    // The same games in another list (another catalogue) are not these views' catalogue.
    const TavrelList reordered = catalogueOf({idle, first});
    EXPECT_TRUE(views.isFor(&catalogue));
    EXPECT_FALSE(views.isFor(&reordered));
    // The views are not for this list, so the two views are computed afresh. Game 4 comes first as
    // listed, and the record of id 1 still marks `first` installed.
    const auto other = computeSupportGames(&reordered, apps, installed, {}, &views);
    ASSERT_EQ(other.size(), 2u);
    EXPECT_EQ(other[0].gameId, 4);
    EXPECT_EQ(other[1].tavrelState, TavrelState::tavrelInstalled);
    // App "150" matches only `sameId`, which the reordered list lacks, so one app is lacking there
    // and none in the original catalogue.
    EXPECT_EQ(computeNotSupportApps(&reordered, apps, &views).size(), 1u);
    EXPECT_TRUE(computeNotSupportApps(&catalogue, apps, &views).empty());
}

// The lists a catalogue's reader works out are the recomputation's own, and they stand
// only while every input is the very object (and each installed record the value) they
// were worked out from.
TEST(GameStates, ListsPreparedBesideTheCatalogueAreTheRecomputationsWhileTheInputsHold) {
    const auto first = game(1);
    const auto second = game(2, [](TavrelGameBean& b) { b.useConfigFile = true; });
    const auto third = game(3);
    const TavrelList catalogue = catalogueOf({first, second, third});
    const CatalogueViews views = catalogueViews(catalogue);
    // "999" matches no game and must appear as the one app the catalogue lacks.
    const SharedList<LocalAppPtr> apps =
        std::make_shared<const std::vector<LocalAppPtr>>(std::vector{
            app(QStringLiteral("101")), app(QStringLiteral("102")), app(QStringLiteral("999"))});
    const SharedList<InstalledPair> installed = std::make_shared<const std::vector<InstalledPair>>(
        std::vector<InstalledPair>{{recordOf(*first), (*apps)[0]}});
    // Six shared in-progress lists in `InProgressGames` order. Only index 2 (updating) holds a
    // game, the second one.
    std::array<SharedList<TavrelGameBeanPtr>, 6> busy;
    for (auto& list : busy) list = std::make_shared<const GameBeanList>();
    busy[2] = std::make_shared<const GameBeanList>(GameBeanList{second});  // updating

    // Prepared from shared lists, the way a catalogue's reader would do it. The results must equal
    // the direct call below made from the same lists.
    const PreparedSupport prepared =
        prepareSupport(catalogue, views, SupportInputs::of(apps, installed, busy));
    const InProgressGames inProgress{busy[0].get(), busy[1].get(), busy[2].get(),
                                     busy[3].get(), busy[4].get(), busy[5].get()};
    const auto expected = computeSupportGames(&catalogue, *apps, *installed, inProgress);
    ASSERT_TRUE(prepared.games);
    EXPECT_EQ(*prepared.games, expected);
    EXPECT_EQ(prepared.games->at(1).tavrelState, TavrelState::tavrelUpdating);
    // The dump's three lists must also match the dump of the recomputed views.
    const StateDump dump = stateDump(expected);
    EXPECT_EQ(prepared.dump.all, dump.all);
    EXPECT_EQ(prepared.dump.busy, dump.busy);
    EXPECT_EQ(prepared.dump.notInstalled, dump.notInstalled);
    ASSERT_TRUE(prepared.notSupport);
    EXPECT_EQ(*prepared.notSupport, computeNotSupportApps(&catalogue, *apps));
    ASSERT_EQ(prepared.notSupport->size(), 1u);
    EXPECT_EQ(prepared.notSupport->front().gameName, QStringLiteral("App 999"));

    const SupportInputs& in = prepared.inputs;
    // `sameAs` compares the lists by object: a copy with the same content already fails, as the
    // next checks show.
    EXPECT_TRUE(in.sameAs(apps, installed, busy));
    EXPECT_FALSE(
        in.sameAs(std::make_shared<const std::vector<LocalAppPtr>>(*apps), installed, busy))
        << "a new listed-games list, even of the same games";
    EXPECT_FALSE(
        in.sameAs(apps, std::make_shared<const std::vector<InstalledPair>>(*installed), busy));
    auto otherBusy = busy;
    otherBusy[4] = std::make_shared<const GameBeanList>();
    EXPECT_FALSE(in.sameAs(apps, installed, otherBusy));
    // Records are changed in place (the preference, the config code): the worker read copies.
    EXPECT_NE(in.installedCopies[0].first, (*installed)[0].first);
    (*installed)[0].first->prefer3D = false;
    EXPECT_FALSE(in.sameAs(apps, installed, busy));
}

// A null catalogue gives no support views, and each listed app, whatever its platform, is lacking.
TEST(GameStates, NoCatalogueListsEveryGameAsLacking) {
    const std::vector<LocalAppPtr> apps{app(QStringLiteral("1")),
                                        app(QStringLiteral("2"), kLocalExe)};
    EXPECT_TRUE(computeSupportGames(nullptr, apps, {}, {}).empty());
    EXPECT_EQ(computeNotSupportApps(nullptr, apps).size(), 2u);
}

TEST(GameStates, StateNamesAndPrintedForms) {
    // `stateName` returns translated text, so the English strings are loaded first.
    S::load(QStringLiteral("en_US"));
    EXPECT_EQ(TavrelStateExt::stateName(TavrelState::tavrelNeedUpdate),
              QStringLiteral("Click to Update"));
    EXPECT_EQ(TavrelStateExt::stateName(TavrelState::appNotInstall),
              QStringLiteral("Not installed"));
    EXPECT_EQ(TavrelStateExt::stateName(TavrelState::tavrelNotInstall),
              QStringLiteral("Not installed"));
    EXPECT_EQ(ConfigStateExt::stateName(ConfigState::installed),
              QStringLiteral("Automatic configuration completed"));
    EXPECT_EQ(ConfigStateExt::stateName(ConfigState::reinstalling),
              QStringLiteral("Reconfiguring..."));
    // `enumName` prefixes the type name. `indexOf` gives the value's position in its enum.
    EXPECT_EQ(enumName(TavrelState::tavrelUpdating), "TavrelState.tavrelUpdating");
    EXPECT_EQ(enumName(ConfigState::configError), "ConfigState.configError");
    EXPECT_EQ(enumName(GamePlatformType::epic), "GamePlatformType.epic");
    EXPECT_EQ(indexOf(TavrelState::tavrelInstalled), 3);
    EXPECT_EQ(indexOf(ConfigState::reinstalling), 8);
}

TEST(GameStates, SupportGameShowReadsTheViewRecord) {
    // With `showTag` unset, the view passes `std::nullopt` to `supportGameShow`.
    GameVO vo;
    vo.gameType = GameType::mod3D;
    vo.platform = GamePlatformType::steam;
    EXPECT_EQ(F::supportGameShow(vo),
              F::supportGameShow(GameType::mod3D, GamePlatformType::steam, std::nullopt));
    vo.showTag = std::int64_t{1} << 32 | 1;  // not 1, though its low bits are
    // A tag other than exactly 1 reads as 0, even when its low 32 bits equal 1.
    EXPECT_EQ(F::supportGameShow(vo),
              F::supportGameShow(GameType::mod3D, GamePlatformType::steam, 0));
    vo.showTag = 1;
    EXPECT_EQ(F::supportGameShow(vo),
              F::supportGameShow(GameType::mod3D, GamePlatformType::steam, 1));
}

// ---- the repository over a real database ----

class FakeSteps : public ModCatalogueSteps {
public:
    // Set by a test before `init`. When null, the reload leaves `modList` as it is, which
    // `WithoutCatalogueNothingIsRemovedAndEveryGameLacks` relies on.
    std::shared_ptr<const TavrelList> catalogue;  // what reloadModList loads; null: none
    // One entry per `deleteMods` call, holding the records it was given, so a test sees both the
    // batches and their order.
    std::vector<std::vector<TavrelGameDaoPtr>> deleted;
    // Only marks the clients as set up, so a test can check that `init` called this step.
    void initHttpClients(Windows3DModRepo& repo) override { peerOf(repo)._httpInited() = true; }
    QCoro::Task<> reloadModList(Windows3DModRepo& repo) override {
        if (catalogue) repo.modList = catalogue;
        co_return;
    }
    QCoro::Task<> deleteMods(Windows3DModRepo&, std::vector<TavrelGameDaoPtr> records) override {
        deleted.push_back(std::move(records));
        co_return;
    }
    QCoro::Task<> autoCheckAndUpdateMods(Windows3DModRepo&) override { co_return; }
};

class ModRepoTest : public tavrel::test::DbFixture {
protected:
    void SetUp() override {
        DbFixture::SetUp();
        // The database lives in the fixture's `winFolder()`, and `init` must have opened it before
        // any repository is made.
        dbMgr =
            std::make_unique<DatabaseManager>([] { return std::optional<QString>(winFolder()); });
        runTask(dbMgr->init());
        ASSERT_TRUE(dbMgr->hasDatabase());
    }
    // The start-up recovery runs on workers without being waited for: a test ends once it
    // is done.
    void TearDown() override {
        EXPECT_TRUE(tavrel::test::spinUntil([] { return tavrel::detail::workersInFlight() == 0; }));
    }
    // The repository owns its steps. `steps` points into it, so it stays valid only while that
    // repository lives, and each new repository reassigns it.
    std::unique_ptr<Windows3DModRepo> makeRepo(bool productEnv = true) {
        auto s = std::make_unique<FakeSteps>();
        steps = s.get();
        return std::make_unique<Windows3DModRepo>(
            Windows3DModRepo::Deps{dbMgr.get(), &selected, std::move(s), productEnv});
    }
    // Writes synchronously, so a record stored before `init` is there when the repository loads.
    void store(TavrelGameDao r) {
        auto& db = dbMgr->database();
        db.writeTxnSync([&] { db.tavrelGameDaos().put(r); });
    }
    std::vector<TavrelGameDaoPtr> stored() {
        return dbMgr->database().tavrelGameDaos().findAllNow();
    }
    // Replaces the observed selection with a new list object. The repository recomputes on this,
    // as `EveryTriggerRecomputes` checks.
    void list(std::vector<LocalAppPtr> apps) {
        selected = std::make_shared<const std::vector<LocalAppPtr>>(std::move(apps));
    }

    std::unique_ptr<DatabaseManager> dbMgr;
    // Starts as an empty list rather than null, so a repository made before `list` is called sees
    // no apps.
    Observable<SharedList<LocalAppPtr>> selected{
        std::make_shared<const std::vector<LocalAppPtr>>()};
    FakeSteps* steps = nullptr;
};

TEST_F(ModRepoTest, IntervalFollowsTheServerEnvironment) {
    // 86,400,000 ms is 24 hours in the product environment, and 900,000 ms is 15 minutes
    // otherwise.
    EXPECT_EQ(peerOf(*makeRepo(true))._autoUpdateIntervalMs(), 86'400'000);
    EXPECT_EQ(peerOf(*makeRepo(false))._autoUpdateIntervalMs(), 900'000);
}

// The stored record of game 1 pairs with app "101", so there is one installed pair. With no
// catalogue, neither app is supported and both are lacking.
TEST_F(ModRepoTest, WithoutCatalogueNothingIsRemovedAndEveryGameLacks) {
    store(*recordOf(*game(1)));
    list({app(QStringLiteral("101")), app(QStringLiteral("7"), kLocalExe)});
    auto repo = makeRepo();
    runTask(repo->init());
    EXPECT_TRUE(peerOf(*repo)._httpInited());
    EXPECT_TRUE(steps->deleted.empty());
    // The record stays in the database: nothing is removed while no catalogue is known.
    EXPECT_EQ(repo->supportGamesFromDb.value()->size(), 1u);
    EXPECT_EQ(repo->installed3DGames.value()->size(), 1u);
    EXPECT_TRUE(repo->allSupportGames.value()->empty());
    EXPECT_EQ(repo->notSupportLocalApps.value()->size(), 2u);
}

TEST_F(ModRepoTest, GamesThatLeftTheCatalogueAreRemoved) {
    store(*recordOf(*game(1)));
    store(*recordOf(*game(2)));
    store(*recordOf(*game(3)));
    auto repo = makeRepo();
    steps->catalogue = std::make_shared<const TavrelList>(catalogueOf({game(2)}));
    runTask(repo->init());
    // Records 1 and 3 are gone from the catalogue of game 2, and are deleted in one batch in id
    // order.
    ASSERT_EQ(steps->deleted.size(), 1u);
    ASSERT_EQ(steps->deleted[0].size(), 2u);
    EXPECT_EQ(steps->deleted[0][0]->gameId, 1);
    EXPECT_EQ(steps->deleted[0][1]->gameId, 3);
    EXPECT_EQ(repo->allSupportGames.value()->size(), 1u);
}

// One title on two platforms is two catalogue games: storing one must neither take nor
// overwrite the other's preference and config code.
TEST_F(ModRepoTest, AddModToDbFindsTheStoredRecordByGameId) {
    // Two catalogue games with the same name but different ids and platforms.
    const auto onSteam = game(1, [](TavrelGameBean& b) { b.name = QStringLiteral("Same"); });
    const auto onEpic = game(2, [](TavrelGameBean& b) {
        b.name = QStringLiteral("Same");
        b.platforms = {3};
        b.epicConfig = EpicConfig{QStringLiteral("e"), QStringLiteral("s"), {}, {}, {}, {}};
    });
    store(*recordOf(*onSteam, [](TavrelGameDao& d) {
        d.prefer3D = false;
        d.configStateCode = 2;
    }));
    auto repo = makeRepo();
    runTask(repo->init());

    TavrelGameDao epic = TavrelGameBeanExt::toDao(*onEpic);
    epic.configStateCode = 0;
    // Adds the Epic game's record next to the stored Steam one. The lookup goes by game id, so the
    // Steam row keeps `prefer3D` false and code 2.
    runTask(peerOf(*repo)._addModToDb(epic));
    runTask(peerOf(*repo)._loadSupportGamesFromDb());
    const auto rows = stored();
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0]->gameId, 1);
    EXPECT_EQ(rows[0]->prefer3D, false);
    EXPECT_EQ(rows[0]->configStateCode, 2);
    EXPECT_EQ(rows[1]->gameId, 2);
    EXPECT_EQ(rows[1]->prefer3D, true);  // a new record starts in 3D
    EXPECT_EQ(rows[1]->configStateCode, 0);

    // A fresh record of the same game keeps the stored code and preference.
    runTask(peerOf(*repo)._addModToDb(TavrelGameBeanExt::toDao(*onSteam)));
    const auto again = stored();
    ASSERT_EQ(again.size(), 2u);
    const auto steamRow = again[0]->gameId == 1 ? again[0] : again[1];
    EXPECT_EQ(steamRow->prefer3D, false);
    EXPECT_EQ(steamRow->configStateCode, 2);
}

// Preference changes need a stored record for the game.
TEST_F(ModRepoTest, SetGamePrefer3D) {
    const auto g = game(1);
    auto repo = makeRepo();
    steps->catalogue = std::make_shared<const TavrelList>(catalogueOf({g}));
    list({app(QStringLiteral("101"))});
    runTask(repo->init());

    // No record: nothing is written and nothing recomputed.
    const auto before = repo->allSupportGames.value();
    GameVO vo = (*before)[0];
    // With no record, the call writes nothing, and `allSupportGames` keeps the very same list
    // object.
    runTask(repo->setGamePrefer3D(vo, false));
    EXPECT_TRUE(stored().empty());
    EXPECT_EQ(repo->allSupportGames.value(), before);

    // The record is stored behind the repository's back, so the test reloads the records before
    // the views see it.
    store(*recordOf(*g));
    runTask(peerOf(*repo)._loadSupportGamesFromDb());
    EXPECT_EQ((*repo->allSupportGames.value())[0].preferMode, PreferMode::mode3D);
    runTask(repo->setGamePrefer3D(vo, false));
    EXPECT_EQ(stored()[0]->prefer3D, false);
    EXPECT_EQ((*repo->allSupportGames.value())[0].preferMode, PreferMode::mode2D);
}

// The state dump after each computation: every game with its states and versions, then the
// games at work and the games not installed, each list on a line of its own after " ".
TEST_F(ModRepoTest, TheStateDumpListsEveryGameWithItsStates) {
    // Game 1 has version 4 in the catalogue against 2 installed, with a 2D preference. Game 2 is
    // listed without a record and uses a config file. Game 3 is unlisted and has no mod file.
    const auto installed = game(1, [](TavrelGameBean& b) {
        b.name = QStringLiteral("游戏 三维版");
        b.modFile->version = 4;
    });
    const auto listed = game(2, [](TavrelGameBean& b) { b.useConfigFile = true; });
    const auto absent = game(3, [](TavrelGameBean& b) {
        b.name = QStringLiteral("Far, away");
        b.modFile.reset();
    });
    store(*recordOf(*installed, [](TavrelGameDao& d) {
        d.modVersion = 2;
        d.prefer3D = false;
    }));
    list({app(QStringLiteral("101")), app(QStringLiteral("102"))});
    auto repo = makeRepo();
    steps->catalogue = std::make_shared<const TavrelList>(catalogueOf({installed, listed, absent}));
    tavrel::test::LogCapture log;
    const auto lastDump = [&] {
        const QStringList lines =
            log.messages(QStringLiteral("WARNING"), QStringLiteral("Windows3DModRepo"));
        // Each dump is seven WARNING lines, so the last seven are the newest dump.
        return lines.mid(lines.size() - 7);
    };
    // The dump fields shared by both dumps: game 1 in full, then game 2's name. Game 2's states
    // and versions vary and are inserted between `head` and `tail`.
    const QString head = QStringLiteral(
        " [游戏 三维版 TavrelState.tavrelNeedUpdate ConfigState.needNotConfig 4 2, false, , "
        "PreferMode.mode2D], [Game 2 ");
    // Game 2's remaining fields, then game 3. Its missing mod file and missing record print as
    // "null null", though for its state a missing mod file reads as version 0.
    const QString tail = QStringLiteral(
        ", true, , PreferMode.mode3D], [Far, away TavrelState.appNotInstall "
        "ConfigState.needNotConfig null null, false, , PreferMode.mode3D]");
    // The first dump: the "tavrel" list holds the installed game, and the "install" list holds the
    // listed game without a record. The unlisted game is in neither.
    runTask(repo->init());
    EXPECT_EQ(
        lastDump(),
        (QStringList{
            QStringLiteral("======allSupportGameInfo========"),
            head + QStringLiteral("TavrelState.tavrelNotInstall ConfigState.notInstall 0 null") +
                tail,
            QStringLiteral("======tavrel========"), QStringLiteral(" 游戏 三维版"),
            QStringLiteral("======install=========="), QStringLiteral(" Game 2"),
            QStringLiteral("====================================")}));

    // Assigning an in-progress list alone recomputes and dumps again. Game 2 moves into the
    // "tavrel" list, leaving the "install" list with only its leading space.
    repo->installingGames =
        Windows3DModRepoTestPeer::withGame(repo->installingGames.value(), listed);
    EXPECT_EQ(
        lastDump(),
        (QStringList{
            QStringLiteral("======allSupportGameInfo========"),
            head + QStringLiteral("TavrelState.tavrelInstalling ConfigState.notInstall 0 null") +
                tail,
            QStringLiteral("======tavrel========"), QStringLiteral(" 游戏 三维版, Game 2"),
            QStringLiteral("======install=========="), QStringLiteral(" "),
            QStringLiteral("====================================")}));

    // No catalogue games: three empty lists.
    repo->modList = std::make_shared<const TavrelList>(catalogueOf({}));
    // An empty catalogue still prints all seven lines, each list as a lone space.
    EXPECT_EQ(lastDump(),
              (QStringList{QStringLiteral("======allSupportGameInfo========"), QStringLiteral(" "),
                           QStringLiteral("======tavrel========"), QStringLiteral(" "),
                           QStringLiteral("======install=========="), QStringLiteral(" "),
                           QStringLiteral("====================================")}));
}

// Every observed input must trigger a recompute, seen as a new `allSupportGames` list object after
// each assignment.
TEST_F(ModRepoTest, EveryTriggerRecomputes) {
    auto repo = makeRepo();
    steps->catalogue = std::make_shared<const TavrelList>(catalogueOf({game(1)}));
    runTask(repo->init());
    using Change = std::function<void(Windows3DModRepo&)>;
    const auto g = game(1);
    const struct {
        const char* name;
        Change change;
    } triggers[] = {
        {"modList",
         [](Windows3DModRepo& r) {
             r.modList = std::make_shared<const TavrelList>(catalogueOf({game(1)}));
         }},
        {"installed3DGames",
         [](Windows3DModRepo& r) {
             r.installed3DGames = std::make_shared<const std::vector<InstalledPair>>();
         }},
        {"supportGamesFromDb",
         [](Windows3DModRepo& r) {
             r.supportGamesFromDb = std::make_shared<const std::vector<TavrelGameDaoPtr>>();
         }},
        {"installingGames",
         [&](Windows3DModRepo& r) {
             r.installingGames = Windows3DModRepoTestPeer::withGame(r.installingGames.value(), g);
         }},
        {"reinstallingGames",
         [&](Windows3DModRepo& r) {
             r.reinstallingGames =
                 Windows3DModRepoTestPeer::withGame(r.reinstallingGames.value(), g);
         }},
        {"updatingGames",
         [&](Windows3DModRepo& r) {
             r.updatingGames = Windows3DModRepoTestPeer::withGame(r.updatingGames.value(), g);
         }},
        {"configInstallingGames",
         [&](Windows3DModRepo& r) {
             r.configInstallingGames =
                 Windows3DModRepoTestPeer::withGame(r.configInstallingGames.value(), g);
         }},
        {"configReinstallingGames",
         [&](Windows3DModRepo& r) {
             r.configReinstallingGames =
                 Windows3DModRepoTestPeer::withGame(r.configReinstallingGames.value(), g);
         }},
        {"configUpdatingGames",
         [&](Windows3DModRepo& r) {
             // `withoutGame` still hands over a new list object, and that assignment alone must
             // recompute.
             r.configUpdatingGames =
                 Windows3DModRepoTestPeer::withoutGame(r.configUpdatingGames.value(), 1);
         }},
        {"selectedApps", [this](Windows3DModRepo&) { list({app(QStringLiteral("101"))}); }},
    };
    // The lists are compared by pointer, so even a recompute that gives equal views counts.
    for (const auto& t : triggers) {
        const auto before = repo->allSupportGames.value();
        t.change(*repo);
        EXPECT_NE(repo->allSupportGames.value(), before) << t.name;
    }
    // The listed game change also rebuilt the pairs and the lacking list.
    const auto lackingBefore = repo->notSupportLocalApps.value();
    // App "5" matches no catalogue game, so the lacking list is rebuilt with exactly one entry.
    list({app(QStringLiteral("5"))});
    EXPECT_NE(repo->notSupportLocalApps.value(), lackingBefore);
    EXPECT_EQ(repo->notSupportLocalApps.value()->size(), 1u);
}

// With each new list the repository tells which games changed from the list before, so the
// screens need not compare the two: after each change of a game's inputs the places it tells
// are exactly those that differ. A new catalogue tells nothing.
TEST_F(ModRepoTest, ANewListTellsThePlacesThatChanged) {
    // Six games. Only game 4 (`games[3]`) has a record, and apps 102 and 104 list games 2 and 4.
    std::vector<TavrelGameBeanPtr> games;
    for (std::int64_t id = 1; id <= 6; ++id) games.push_back(game(id));
    store(*recordOf(*games[3]));
    list({app(QStringLiteral("102")), app(QStringLiteral("104"))});
    auto repo = makeRepo();
    steps->catalogue = std::make_shared<const TavrelList>(catalogueOf(games));
    runTask(repo->init());
    using Change = std::function<void(Windows3DModRepo&)>;
    const struct {
        const char* name;
        Change change;
        bool told;
    } changes[] = {
        {"a game starts installing",
         [&](Windows3DModRepo& r) {
             r.installingGames =
                 Windows3DModRepoTestPeer::withGame(r.installingGames.value(), games[2]);
         },
         true},
        {"a listed game's config starts installing",
         [&](Windows3DModRepo& r) {
             r.configInstallingGames =
                 Windows3DModRepoTestPeer::withGame(r.configInstallingGames.value(), games[1]);
         },
         true},
        {"the install ends",
         [](Windows3DModRepo& r) {
             // Id 3 is `games[2]`, the game that started installing two steps before.
             r.installingGames =
                 Windows3DModRepoTestPeer::withoutGame(r.installingGames.value(), 3);
         },
         true},
        {"a game is listed",
         [this](Windows3DModRepo&) {
             list({app(QStringLiteral("102")), app(QStringLiteral("104")),
                   app(QStringLiteral("105"))});
         },
         true},
        {"listed games go", [this](Windows3DModRepo&) { list({app(QStringLiteral("104"))}); },
         true},
        {"a stored record changes",
         [](Windows3DModRepo& r) {
             // Index 3 is game 4, the one with a stored record, so the preference change is
             // written and recomputed.
             runTask(r.setGamePrefer3D((*r.allSupportGames.value())[3], false));
         },
         true},
        {"the same records again",
         [](Windows3DModRepo& r) {
             // The same pairs in a new vector still recompute and tell a change. Its places may be
             // empty, but they must be exact.
             r.installed3DGames =
                 std::make_shared<const std::vector<InstalledPair>>(*r.installed3DGames.value());
         },
         true},
        {"a new catalogue",
         [](Windows3DModRepo& r) {
             // An equal catalogue in a new object tells nothing: the change cannot be matched to
             // the list before.
             std::vector<TavrelGameBeanPtr> again;
             for (std::int64_t id = 1; id <= 6; ++id) again.push_back(game(id));
             r.modList = std::make_shared<const TavrelList>(catalogueOf(again));
         },
         false},
        {"a game of the new catalogue starts installing",
         [&](Windows3DModRepo& r) {
             // Membership goes by id, so the old catalogue's `games[5]` marks game 6 of the new
             // catalogue, and telling resumes.
             r.installingGames =
                 Windows3DModRepoTestPeer::withGame(r.installingGames.value(), games[5]);
         },
         true},
    };
    // Each new list, with whether the repository told its change and whether what it told
    // is exactly where it differs from the list before.
    struct Published {
        bool told = false, exact = false, changed = false;
    };
    std::vector<Published> published;
    SharedList<GameVO> last = repo->allSupportGames.value();
    // The listener runs at each publication and reads `allSupportGamesChange`. That change must
    // name the list before and this one, or it counts as not told.
    Subscription watch = repo->allSupportGames.listen([&](const SharedList<GameVO>& now) {
        Published p;
        const auto& change = repo->allSupportGamesChange;
        p.told = change && change->isFor(last, now);
        // Places are checked only when the sizes agree, since an index-by-index comparison needs
        // equal lengths.
        if (p.told && now->size() == last->size()) {
            std::vector<std::size_t> differing;
            for (std::size_t i = 0; i < now->size(); ++i)
                if (!((*last)[i] == (*now)[i])) differing.push_back(i);
            p.exact = change->places == differing;
            p.changed = !differing.empty();
        }
        published.push_back(p);
        // Each publication becomes the baseline for the next, even within one step.
        last = now;
    });
    // Guards against every told change being empty, which would make the exactness checks pass
    // trivially.
    bool someChanged = false;
    for (const auto& step : changes) {
        SCOPED_TRACE(step.name);
        published.clear();
        step.change(*repo);
        // Every step must publish at least one list, so each change reaches the recompute.
        ASSERT_FALSE(published.empty());
        for (const Published& p : published) {
            EXPECT_EQ(p.told, step.told);
            if (p.told) {
                EXPECT_TRUE(p.exact);
            }
            someChanged = someChanged || p.changed;
        }
    }
    EXPECT_TRUE(someChanged);
}

}  // namespace
