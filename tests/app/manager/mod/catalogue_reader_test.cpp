/*
 * Tests the two catalogue readers and the code that joins them. The current reader,
 * TavrelList::fromJson, is fed whole documents built from one valid game with a single edit. Each
 * case then checks either the exact error text or fields read through the TavrelGameBeanExt
 * helpers. The older reader, Windows3dModListBean::fromJson, is followed by toTavrelList, which
 * turns each support entry into a current game, and readCatalogue is checked for how it reports a
 * body both readers refuse. Separate cases pin integerTextOrZero's accepted text and show that
 * mock game ids come out the same in every fresh process.
 */
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "manager/mod/catalogue_read.h"
#include "manager/mod/tavrel_list.h"
#include "manager/mod/windows_3d_mod_list.h"
#include "support/fresh_process.h"

using namespace tavrel;
using Json = nlohmann::ordered_json;

namespace {

// One valid current-format game; the cases edit a copy.
Json baseGame() {
    // platforms [1] selects steam, and both steam_config and epic_config are present, so the cases
    // can show which config a platform picks. There is no use_config_file key, and the valid case
    // reads that as false.
    return Json::parse(
        R"({"id": 7, "name": "Game", "platforms": [1], "game_type": 1, "game_source": 1,
        "steam_config": {"steam_id": "570", "mod_relative_path": "bin", "config_path_type": 2,
                         "config_relative_path": "cfg", "show_tag": 1},
        "epic_config": {"epic_id": "e1", "epic_slug_id": "slug"},
        "mod_file": {"version": 3, "md5": "0123abcd", "url": "https://m/mod.zip"},
        "config_file": {"version": 4, "md5": "feed", "url": "https://m/cfg.zip"}})");
}

// The edited game is placed third, after two untouched copies, so an error must carry the index
// games[2]. The numeric update_time is set because the root refuses a document without one.
Json documentWith(const std::function<void(Json&)>& edit) {
    Json game = baseGame();
    edit(game);
    Json doc = Json::object();
    doc["games"] = Json::array({baseGame(), baseGame(), game});
    doc["update_time"] = 1700000000;
    return doc;
}

// An empty error means the document must be accepted, and check, which may be nullptr, then
// inspects games[2].
struct CurrentCase {
    const char* name;
    std::function<void(Json&)> edit;  // applied to games[2]
    std::string error;                // expected reader error; empty: accepted
    std::function<void(const TavrelGameBean&)> check;
};

TEST(CatalogueReader, CurrentFormatEdgeCasesAndMends) {
    // The id rows trace number conversion. 12.7 is truncated to 12, while 2^60 and 2^53+1 come
    // through exactly; 2^53+1 has no exact double, so integer values must not pass through double.
    // 1e300 and 2^63 given as unsigned are both refused as outside int64.
    const CurrentCase cases[] = {
        {"valid", [](Json&) {}, "",
         [](const TavrelGameBean& g) {
             EXPECT_EQ(g.id, 7);
             EXPECT_EQ(TavrelGameBeanExt::gamePlatform(g), GamePlatformType::steam);
             EXPECT_EQ(g.gameType, GameType::mod3D);
             // Read from the base game, which has no use_config_file key.
             EXPECT_FALSE(g.useConfigFile);
             ASSERT_TRUE(g.modFile && g.configFile);
             EXPECT_EQ(g.modFile->md5,
                       QStringLiteral("0123abcd"));  // kept verbatim for verification
             EXPECT_EQ(g.configFile->md5, QStringLiteral("feed"));
         }},
        {"md5 missing in mod_file", [](Json& g) { g["mod_file"].erase("md5"); },
         R"(games[2].mod_file: "md5" missing)", nullptr},
        {"md5 missing in config_file", [](Json& g) { g["config_file"].erase("md5"); },
         R"(games[2].config_file: "md5" missing)", nullptr},
        {"md5 of wrong kind", [](Json& g) { g["mod_file"]["md5"] = 5; },
         R"(games[2].mod_file: "md5" wrong kind (expected text, got number))", nullptr},
        {"required id null", [](Json& g) { g["id"] = nullptr; }, R"(games[2]: "id" missing)",
         nullptr},
        {"id as text", [](Json& g) { g["id"] = "7"; },
         R"(games[2]: "id" wrong kind (expected number, got text))", nullptr},
        {"id 12.7 drops the fraction", [](Json& g) { g["id"] = 12.7; }, "",
         [](const TavrelGameBean& g) { EXPECT_EQ(g.id, 12); }},
        {"id 2^60 exact", [](Json& g) { g["id"] = std::int64_t{1} << 60; }, "",
         [](const TavrelGameBean& g) { EXPECT_EQ(g.id, std::int64_t{1152921504606846976}); }},
        {"id 2^53+1 exact", [](Json& g) { g["id"] = (std::int64_t{1} << 53) + 1; }, "",
         [](const TavrelGameBean& g) { EXPECT_EQ(g.id, std::int64_t{9007199254740993}); }},
        {"id 1e300 rejected", [](Json& g) { g["id"] = 1e300; },
         R"(games[2]: "id" wrong kind (number outside the 64-bit integer range))", nullptr},
        {"id above int64 rejected", [](Json& g) { g["id"] = std::uint64_t{1} << 63; },
         R"(games[2]: "id" wrong kind (number outside the 64-bit integer range))", nullptr},
        {"platform number as text",
         [](Json& g) {
             // The error names index [1] because the number 1 before the text "2" is accepted.
             g["platforms"] = Json::array({1, "2"});
         },
         R"(games[2]: "platforms" [1] wrong kind (expected number, got text))", nullptr},
        {"null use_config_file is false", [](Json& g) { g["use_config_file"] = nullptr; }, "",
         [](const TavrelGameBean& g) { EXPECT_FALSE(g.useConfigFile); }},
        {"use_config_file as number", [](Json& g) { g["use_config_file"] = 1; },
         R"(games[2]: "use_config_file" wrong kind (expected bool, got number))", nullptr},
        {"empty platforms", [](Json& g) { g["platforms"] = Json::array(); }, "",
         [](const TavrelGameBean& g) {
             // Empty platforms give unknown and no platform info, even though steam_config and
             // epic_config are both present.
             EXPECT_EQ(TavrelGameBeanExt::gamePlatform(g), GamePlatformType::unknown);
             EXPECT_FALSE(TavrelGameBeanExt::gamePlatformInfo(g));
         }},
        {"platforms 2, 1 is plorix",
         [](Json& g) {
             // With 2 listed before 1 the result is plorix rather than steam, so the order of the
             // list matters.
             g["platforms"] = Json::array({2, 1});
         },
         "",
         [](const TavrelGameBean& g) {
             EXPECT_EQ(TavrelGameBeanExt::gamePlatform(g), GamePlatformType::plorix);
             EXPECT_FALSE(TavrelGameBeanExt::gamePlatformInfo(g));  // no plorix_config
         }},
        {"steam without steam_config ignores epic_config", [](Json& g) { g.erase("steam_config"); },
         "", [](const TavrelGameBean& g) { EXPECT_FALSE(TavrelGameBeanExt::gamePlatformInfo(g)); }},
        {"platform 7 is unknown", [](Json& g) { g["platforms"] = Json::array({7}); }, "",
         [](const TavrelGameBean& g) {
             EXPECT_EQ(TavrelGameBeanExt::gamePlatform(g), GamePlatformType::unknown);
             EXPECT_FALSE(TavrelGameBeanExt::gamePlatformInfo(g));
             // An unknown platform is written to the dao as 0.
             EXPECT_EQ(TavrelGameBeanExt::toDao(g).platformType, 0);
         }},
        {"platform -1 is unknown", [](Json& g) { g["platforms"] = Json::array({-1}); }, "",
         [](const TavrelGameBean& g) {
             EXPECT_EQ(TavrelGameBeanExt::gamePlatform(g), GamePlatformType::unknown);
         }},
        {"game_type 5 and game_source -3 are unknown",
         [](Json& g) {
             // Enum numbers outside the known values are mended to unknown rather than refused,
             // and the dao then stores 0 for each.
             g["game_type"] = 5;
             g["game_source"] = -3;
         },
         "",
         [](const TavrelGameBean& g) {
             EXPECT_EQ(g.gameType, GameType::unknown);
             EXPECT_EQ(g.gameSource, GameSource::unknown);
             const auto dao = TavrelGameBeanExt::toDao(g);
             EXPECT_EQ(dao.gameType, 0);
             EXPECT_EQ(dao.gameSource, 0);
         }},
        {"epic platform info carries the slug", [](Json& g) { g["platforms"] = Json::array({3}); },
         "",
         [](const TavrelGameBean& g) {
             // Platform 3 is epic, so the info comes from epic_config: epic_id becomes the game id
             // and epic_slug_id the sub id.
             const auto info = TavrelGameBeanExt::gamePlatformInfo(g);
             ASSERT_TRUE(info);
             EXPECT_EQ(info->platformGameId, QStringLiteral("e1"));
             EXPECT_EQ(info->platformGameSubId, QStringLiteral("slug"));
             EXPECT_FALSE(info->modRelativePath);  // never taken from the steam config
         }},
        {"game not an object", [](Json& g) { g = Json::array(); },
         "games[2]: wrong kind (expected object, got array)", nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case parses a whole three-game document, so the index in the error path is part of
        // what is checked.
        const auto r = TavrelList::fromJson(documentWith(c.edit));
        // For refused cases only the exact message is compared and check is skipped.
        if (!c.error.empty()) {
            EXPECT_FALSE(r.ok());
            EXPECT_EQ(r.error.toStdString(), c.error);
            continue;
        }
        ASSERT_TRUE(r.ok()) << r.error.toStdString();
        // Asserting three games first keeps the games[2] access below in range.
        ASSERT_EQ(r.value->games.size(), 3u);
        if (c.check) c.check(*r.value->games[2]);
    }
}

// The root must be an object holding "games" and a numeric update_time. A fractional 1.5 is
// accepted, and a non-object root is reported under the "document:" prefix.
TEST(CatalogueReader, RootNeedsNumericUpdateTime) {
    struct Case {
        const char* json;
        const char* error;
    } cases[] = {
        {R"({"games": []})", R"("update_time" missing)"},
        {R"({"games": [], "update_time": "2024"})",
         R"("update_time" wrong kind (expected number, got text))"},
        {R"({"update_time": 1})", R"("games" missing)"},
        {R"([1])", "document: wrong kind (expected object, got array)"},
        {R"({"games": [], "update_time": 1.5})", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.json);
        const auto r = TavrelList::fromJson(Json::parse(c.json));
        // An empty expected error means success, and an accepted document also leaves r.error
        // empty.
        EXPECT_EQ(r.ok(), std::string(c.error).empty());
        EXPECT_EQ(r.error.toStdString(), c.error);
    }
}

TEST(CatalogueReader, ToDaoCopiesThePlatformConfigAndVersions) {
    const auto r = TavrelGameBean::fromJson(baseGame());
    ASSERT_TRUE(r.ok());
    const TavrelGameDao dao = TavrelGameBeanExt::toDao(*r.value);
    // The three 1s match the base game's platform, type and source numbers, which are all 1.
    TavrelGameDao expected(7, QStringLiteral("Game"), 1, 1, 1);
    // Path and tag fields come from steam_config because platform 1 is steam; the epic values do
    // not appear.
    expected.platformGameId = QStringLiteral("570");
    expected.modRelativePath = QStringLiteral("bin");
    expected.configPathType = 2;
    expected.configRelativePath = QStringLiteral("cfg");
    expected.showTag = 1;
    expected.useConfigFile = false;
    // Only the config file's url is expected here, next to both files' version numbers.
    expected.configUrl = QStringLiteral("https://m/cfg.zip");
    expected.modVersion = 3;
    expected.configVersion = 4;
    EXPECT_EQ(dao, expected);  // no record id, no config code, no preference
}

// Only an optional sign followed by ASCII digits is read. Whitespace, fractions, exponents, hex,
// non-ASCII digits, empty text, a lone sign, or a value one past either int64 bound all yield 0,
// so 0 also stands for failure.
TEST(IntegerText, SignAndAsciiDigitsOnly) {
    const struct {
        const char* text;
        std::int64_t value;
    } cases[] = {{"12", 12},
                 {"+7", 7},
                 {"-3", -3},
                 {"", 0},
                 {"-", 0},
                 {"abc", 0},
                 {"1.5", 0},
                 {" 1", 0},
                 {"1e3", 0},
                 {"0x10", 0},
                 {"\xd9\xa3", 0} /* Arabic-Indic three */,
                 {"9223372036854775807", INT64_MAX},
                 {"-9223372036854775808", INT64_MIN},
                 {"9223372036854775808", 0},
                 {"-9223372036854775809", 0}};
    for (const auto& c : cases)
        EXPECT_EQ(integerTextOrZero(QString::fromUtf8(c.text)), c.value) << c.text;
}

// In this format update_time is text. The first mod's version "abc" is not a number and the second
// mod has none. The support entries cover each platform rule: an empty steam id, epic with and
// without a slug, plorix, and an entry with none.
Json olderDocument() {
    return Json::parse(R"({"update_time": "x", "list": [
      {"mod_id": "m1", "version": "abc", "source_page": "https://t/1", "mod_url": "https://m/1.zip", "mod_md5": "aa",
       "support_list": [
         {"game_name": "Both", "relative_path": "r1", "steam_id": "", "epic_id": "e", "epic_slug": "s"},
         {"game_name": "EpicNoSlug", "relative_path": "r2", "epic_id": "e2", "plorix_id": "p2"},
         {"game_name": "Nothing", "relative_path": "r3", "epic_id": "e3", "use_config_file": true}]},
      {"mod_id": "m2", "mod_url": "https://m/2.zip", "mod_md5": "bb",
       "support_list": [
         {"game_name": "Epic", "relative_path": "r4", "epic_id": "e4", "epic_slug": "s4", "config_path": "c",
          "config_path_type": 1, "use_config_file": false},
         {"game_name": "Both", "relative_path": "r5", "plorix_id": "p5"}]}]})");
}

TEST(OlderCatalogue, ConvertsByTheFirstPlatformRuleThatApplies) {
    const auto bean = Windows3dModListBean::fromJson(olderDocument());
    ASSERT_TRUE(bean.ok()) << bean.error.toStdString();
    // Each support entry becomes one game, so the two mods with three and two entries give five
    // games.
    const TavrelList list = Windows3dModListBeanExt::toTavrelList(*bean.value);
    ASSERT_EQ(list.games.size(), 5u);
    const auto& g = list.games;

    EXPECT_EQ(g[0]->platforms, std::vector<std::int64_t>{1});  // an empty steam id counts
    ASSERT_TRUE(g[0]->steamConfig);
    EXPECT_EQ(g[0]->steamConfig->steamId, QStringLiteral(""));
    EXPECT_FALSE(g[0]->epicConfig);
    // EpicNoSlug has an epic_id but no epic_slug, so its plorix_id decides and the platform is 2.
    EXPECT_EQ(g[1]->platforms, std::vector<std::int64_t>{2});  // epic without slug falls through
    // Nothing has only an epic_id without a slug and no other id, so the platform is 0.
    EXPECT_EQ(g[2]->platforms, std::vector<std::int64_t>{0});
    // An epic entry with a slug gets platform 3, and its config_path and config_path_type go into
    // epicConfig.
    EXPECT_EQ(g[3]->platforms, std::vector<std::int64_t>{3});
    ASSERT_TRUE(g[3]->epicConfig);
    EXPECT_EQ(g[3]->epicConfig->epicSlugId, QStringLiteral("s4"));
    EXPECT_EQ(g[3]->epicConfig->configRelativePath, QStringLiteral("c"));
    EXPECT_EQ(g[3]->epicConfig->configPathType, 1);

    EXPECT_EQ(g[0]->modFile->version, 0);                 // "abc"
    EXPECT_EQ(g[3]->modFile->version, 0);                 // missing
    EXPECT_EQ(g[0]->modFile->md5, QStringLiteral("aa"));  // the mod's md5 travels with its file
    EXPECT_EQ(g[3]->modFile->md5, QStringLiteral("bb"));
    EXPECT_EQ(g[0]->tutorialUrl, QStringLiteral("https://t/1"));
    EXPECT_EQ(g[0]->gameType, GameType::mod3D);
    // The converted games checked here are marked mod3D from the third source.
    EXPECT_EQ(g[0]->gameSource, GameSource::third);

    // use_config_file true without config_url: an empty address, version 0, no md5.
    EXPECT_TRUE(g[2]->useConfigFile);
    ASSERT_TRUE(g[2]->configFile);
    EXPECT_EQ(*g[2]->configFile, (ConfigFile{0, std::nullopt, QString()}));
    // The entry with use_config_file false gets no config file at all.
    EXPECT_FALSE(g[3]->configFile);

    // Two entries named alike share an id, and a later conversion repeats them.
    EXPECT_EQ(g[0]->id, g[4]->id);
    EXPECT_NE(g[0]->id, g[1]->id);
    // Converting the same bean again in the same process gives identical ids.
    const TavrelList again = Windows3dModListBeanExt::toTavrelList(*bean.value);
    for (std::size_t i = 0; i < g.size(); ++i) EXPECT_EQ(again.games[i]->id, g[i]->id);
}

// mod_id, mod_md5 and relative_path are required, and version and update_time must be text when
// present. The error path names the list and support_list indexes.
TEST(OlderCatalogue, RejectsMissingRequiredKeys) {
    const struct {
        const char* json;
        const char* error;
    } cases[] = {
        {R"({"list": [{"mod_url": "u", "mod_md5": "m", "support_list": []}]})",
         R"(list[0]: "mod_id" missing)"},
        {R"({"list": [{"mod_id": "1", "mod_url": "u", "support_list": []}]})",
         R"(list[0]: "mod_md5" missing)"},
        {R"({"list": [{"mod_id": "1", "mod_url": "u", "mod_md5": "m", "support_list": [{"game_name": "g"}]}]})",
         R"(list[0].support_list[0]: "relative_path" missing)"},
        {R"({"list": [{"mod_id": "1", "mod_url": "u", "mod_md5": "m", "version": 3, "support_list": []}]})",
         R"(list[0]: "version" wrong kind (expected text, got number))"},
        {R"({"update_time": 5, "list": []})",
         R"("update_time" wrong kind (expected text, got number))"},
    };
    for (const auto& c : cases) {
        const auto r = Windows3dModListBean::fromJson(Json::parse(c.json));
        EXPECT_FALSE(r.ok()) << c.json;
        EXPECT_EQ(r.error.toStdString(), c.error);
    }
}

// A catalogue neither reader takes is reported with both readers' errors: a current one
// refused for one field must not be reported by the older reader alone, whose first miss
// sends the reader of the log to another field.
TEST(CatalogueReader, RefusedBodyTellsBothReadersErrors) {
    // Without md5 the current reader refuses this body, and the older reader refuses it too
    // because the body has no "list".
    const Json current = documentWith([](Json& g) { g["mod_file"].erase("md5"); });
    // readCatalogue takes the raw bytes and returns either a list or an error, never both here.
    const CatalogueRead read = readCatalogue(QByteArray::fromStdString(current.dump()));
    ASSERT_FALSE(read.list.has_value());
    ASSERT_TRUE(read.error.has_value());
    const QString currentError = TavrelList::fromJson(current).error;
    const QString olderError = Windows3dModListBean::fromJson(current).error;
    EXPECT_EQ(currentError, QStringLiteral(R"(games[2].mod_file: "md5" missing)"));
    // The combined message puts the current reader's error first, then the older reader's, joined
    // by "; older format: ".
    EXPECT_EQ(*read.error, QStringLiteral("current format: ") + currentError +
                               QStringLiteral("; older format: ") + olderError);
}

// Only a label, so each run can be told apart.
struct FreshCase {
    const char* name;
};

// Ids come from a counter that starts at one fixed value in every process, so stored
// records keep referring to the same games across runs.
TEST(OlderCatalogue, IdsAreTheSameInEveryFreshProcess) {
    const FreshCase cases[] = {{"first run"}, {"second run"}};
    // Each case runs in its own child process, so any process-wide id counter starts from its
    // initial state every time.
    tavrel::test::runEachInFreshProcess(cases, [](const FreshCase&) {
        tavrel::test::ChildChecks check;
        const auto bean = Windows3dModListBean::fromJson(olderDocument());
        check(bean.ok(), QStringLiteral("older document reads"));
        const TavrelList list = Windows3dModListBeanExt::toTavrelList(*bean.value);
        const std::int64_t first = Windows3dModListBeanExt::kFirstMockGameId;
        // The first four names get consecutive ids from kFirstMockGameId, and the repeated name
        // Both at index 4 reuses the first id.
        const std::int64_t expected[] = {first, first + 1, first + 2, first + 3, first};
        for (std::size_t i = 0; i < 5; ++i)
            check(list.games[i]->id == expected[i],
                  QStringLiteral("id of game %1 is %2").arg(i).arg(list.games[i]->id));
        // Must be called so the child reports the results of the checks it collected.
        check.finish();
    });
}

}  // namespace
