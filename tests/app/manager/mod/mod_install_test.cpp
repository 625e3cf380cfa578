/*
 * Runs the repository's install, reinstall, config and forced-update paths against a loopback
 * HTTPS backend, with downloads on an injected clock. Each test sets a catalogue, tells the
 * backend how to answer, runs a repository task and then checks the game folder, the cached
 * archive, the stored record and the reported events. `Running` lets a task go on while the test
 * holds or releases server answers. `runWithTime` moves the clock only once a request is held, so
 * timeouts fire without real waiting. `ForcedUpdate` and `ForcedUpdateLocks` use the catalogue
 * chain fixture instead, so the forced update also reloads a served catalogue.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <utility>

#include "app/facility/download/download_fixture.h"
#include "catalogue_chain_fixture.h"
#include "facility/download/download_manager.h"
#include "mod_files_fixture.h"
#include "support/log_capture.h"
#include "support/loopback_backend.h"

using namespace tavrel;
using namespace tavrel::test;

namespace {

// Hex MD5 of the bytes, which the catalogue declares as the checksum; the served archive then
// matches unless the test serves other bytes.
std::string md5Of(const std::string& bytes) {
    return QCryptographicHash::hash(QByteArray::fromStdString(bytes), QCryptographicHash::Md5)
        .toHex()
        .toStdString();
}

// A task that runs while the test does other things.
template <class T>
struct Running {
    // Filled by `capture` when the task ends: its value in `out` or its exception in `error`, and
    // `done` set in either case.
    std::optional<T> out;
    std::exception_ptr error;
    bool done = false;
    QCoro::Task<> runner;
    // The task starts here, so the test can act (release held answers, start a second install)
    // while it is still suspended.
    explicit Running(QCoro::Task<T>&& task)
        : runner(tavrel::test::detail::capture<T>(std::move(task), out, error, done)) {}
    // Waits with `spinUntil` for the task to end, then rethrows any captured exception, so a task
    // that threw fails the test where its result is asked for.
    T result() {
        EXPECT_TRUE(spinUntil([this] { return done; }));
        if (error) std::rethrow_exception(error);
        return *out;
    }
};

// The repository over a machine with one listed game, a download manager on injected time
// against the loopback backend, and a catalogue made by the test.
class Install : public ModFilesFixture {
protected:
    // Server paths for the archive and the config file; `url()` turns them into full backend URLs
    // for the catalogue.
    static constexpr const char* kZip = "/mods/1.zip";
    static constexpr const char* kConfig = "/mods/1.ini";

    // The served archive is built once per test, and its bytes are kept so `serveZip` can send
    // them and `catalogueGame` can declare their MD5.
    void SetUp() override {
        ModFilesFixture::SetUp();
        makeZip(machine.root() + "/srv/new.zip", newMod);
        zipBytes = readNative(machine.root() + "/srv/new.zip");
        auto o = time.options();
        // The client trusts the test CA, which lets it reach the loopback server over HTTPS.
        o.tls = TestCa::shared().clientTls();
        manager = std::make_unique<download::DownloadManager>(std::move(o));
    }
    // The repository holds a raw pointer to the download manager, so it goes first. Draining
    // events then runs any queued work before the fixture's data is torn down.
    void TearDown() override {
        _repo.reset();
        manager.reset();
        drainEvents();
        ModFilesFixture::TearDown();
    }
    // Downloads go through this test's manager. Waits are only recorded and return at once, so
    // tests can assert the 500 ms wait without sleeping. Whether a program runs in the game's
    // folder comes from `gameRuns`.
    void editDeps(Windows3DModRepo::Deps& d) override {
        d.downloads = manager.get();
        d.delay = [this](std::chrono::milliseconds ms) -> QCoro::Task<> {
            delays.push_back(ms);
            co_return;
        };
        d.programRunsInside = [this](QStringList) { return gameRuns; };
    }
    bool gameRuns = false;  // a program runs from the game's folder

    QString url(const char* path) const { return backend.baseUrl() + QString::fromLatin1(path); }

    // Catalogue game 1 with a new mod (version 4) and a config file (version 2).
    TavrelGameBean catalogueGame() const {
        // Both checksums come from the bytes the backend serves by default, so an unedited bean
        // installs cleanly; the config path matches `addConfigGame`'s cfg/settings.ini.
        TavrelGameBean g;
        g.id = kGameId;
        g.name = QStringLiteral("Game 1");
        g.platforms = {1};
        g.useConfigFile = true;
        SteamConfig steam;
        steam.steamId = QStringLiteral("101");
        steam.modRelativePath = QStringLiteral("G");
        steam.configPathType = 1;
        steam.configRelativePath = QStringLiteral("cfg/settings.ini");
        g.steamConfig = steam;
        // Version 4 is newer than the version 3 that `GameSpec` stores, so an install here changes
        // the record's version.
        g.modFile = ModFile{4, QString::fromStdString(md5Of(zipBytes)), url(kZip)};
        g.configFile = ConfigFile{2, QString::fromStdString(md5Of(configBytes)), url(kConfig)};
        return g;
    }
    // What an installed game is made of: its folder, the cached archive, the record.
    struct Installed {
        Tree game;
        std::string archive;
        std::int64_t recordId = 0;
    };
    // Snapshot taken after a good placement, used by `expectStill` to compare against after each
    // failing case.
    Installed installed() {
        return {treeOf(gameNative()), readNative(archiveNative()), stored().at(0)->id};
    }
    // A failed install leaves all of it as it was, the record's version 3 included.
    void expectStill(const Installed& before) {
        EXPECT_EQ(treeOf(gameNative()), before.game);
        EXPECT_EQ(readNative(archiveNative()), before.archive);
        ASSERT_EQ(stored().size(), 1u);
        // An unchanged id shows the record was not rewritten. A successful reinstall gives the
        // record a new id.
        EXPECT_EQ(stored()[0]->id, before.recordId);
        EXPECT_EQ(stored()[0]->modVersion, 3);
    }

    // Assigns the list straight to the repository's `modList`, with no request. An empty optional
    // leaves the list without games.
    void setCatalogue(const std::optional<TavrelGameBean>& game) {
        auto list = std::make_shared<TavrelList>();
        if (game) list->games.push_back(std::make_shared<const TavrelGameBean>(*game));
        repo().modList = std::shared_ptr<const TavrelList>(list);
    }
    // An empty body becomes the good archive. So `Answer{.status = 404}` still sends the archive
    // bytes, only under a 404 status, and a held answer would send them once released.
    void serveZip(Answer a = {}) {
        a.contentType = "application/zip";
        if (a.body.empty()) a.body = zipBytes;
        backend.answer("GET", kZip, a);
    }
    void serveConfig(int status = 200) {
        backend.answer("GET", kConfig,
                       Answer{.status = status, .contentType = "text/plain", .body = configBytes});
    }

    // Game 1 listed on the machine, with no mod installed.
    void listGameOnly() {
        fs::create_directories(gameNative() + "/cfg");
        auto app = std::make_shared<LocalApp>(QStringLiteral("101"), QStringLiteral("App 101"),
                                              QStringLiteral("1"));
        app->platformType = kSteamApp;
        app->select = true;
        app->installPath = gameWin();
        apps.push_back(app);
        selected = std::make_shared<const std::vector<LocalAppPtr>>(apps);
    }

    std::string modDir() const { return ownNative() + "/mod_1"; }
    // The config cache for game 1 in its data folder; a file name other than settings.ini models
    // the file of another catalogue version.
    std::string cachedConfig(const std::string& name = "settings.ini") const {
        return modDir() + "/1_101/" + name;
    }
    // Names below the game's data folder that end in ".tmp" or ".part".
    std::vector<std::string> leftovers() const {
        // Also counts names ending in ".state", which the comment above leaves out.
        std::vector<std::string> out;
        for (const auto& [name, kind] : treeOf(modDir()))
            if (name.ends_with(".tmp") || name.ends_with(".part") || name.ends_with(".state"))
                out.push_back(name);
        return out;
    }
    // Counts only requests whose path equals `path` exactly, so config and archive requests are
    // told apart.
    std::size_t requestsTo(const char* path) const {
        std::size_t n = 0;
        for (const auto& r : backend.requests()) n += r.path == path ? 1 : 0;
        return n;
    }
    // Runs the task, moving the injected clock on whenever the server holds an answer.
    template <class T>
    T runWithTime(QCoro::Task<T>&& task) {
        // An answer still held from an earlier case is let go first, and time moves only
        // once this task's request is held at the server: moved earlier, it would time out
        // a connection that was still being made.
        spinUntil([&] { return backend.heldCount() == 0; }, 3000);
        const std::size_t requestsBefore = backend.requestCount();
        Running<T> running(std::move(task));
        // Up to six rounds. Each waits up to 10 s for the task to end or for a new request to be
        // held, then moves the clock 40 s. For example, a held archive answer is seen in round 0,
        // the 40 s step times the download out, and round 1 finds the task done.
        for (int round = 0; round < 6 && !running.done; ++round) {
            spinUntil(
                [&] {
                    return running.done ||
                           (backend.heldCount() > 0 && backend.requestCount() > requestsBefore);
                },
                10'000);
            if (!running.done) time.advance(std::chrono::seconds(40));
        }
        return running.result();
    }

    // Differs from `GameSpec`'s default mod in both bytes and file names, so checks can tell the
    // new archive from the installed one.
    std::vector<ZipItem> newMod = {{"dxgi.dll", "NEW-DXGI"}, {"addon/y.addon", "addon y"}};
    std::string zipBytes;
    std::string configBytes = "quality=high\n";
    LoopbackBackend backend;
    ManualTime time;
    std::unique_ptr<download::DownloadManager> manager;
    std::vector<std::chrono::milliseconds> delays;
};

// Each case breaks the catalogue's `modFile` so the install must be refused before any request.
// The reported `mod_version` is "null" only when there is no `modFile`.
TEST_F(Install, RefusedBeforeAnyRequest) {
    struct Case {
        const char* name;
        std::function<void(TavrelGameBean&)> edit;
        const char* modVersion;  // as reported
    };
    const Case cases[] = {
        {"no modFile", [](TavrelGameBean& g) { g.modFile.reset(); }, "null"},
        {"empty url", [](TavrelGameBean& g) { g.modFile->url.clear(); }, "4"},
        {"http",
         [](TavrelGameBean& g) {
             g.modFile->url.replace(QStringLiteral("https:"), QStringLiteral("http:"));
         },
         "4"},
        {"file", [](TavrelGameBean& g) { g.modFile->url = QStringLiteral("file:///C:/m.zip"); },
         "4"},
        {"qrc", [](TavrelGameBean& g) { g.modFile->url = QStringLiteral("qrc:/m.zip"); }, "4"},
        {"no host", [](TavrelGameBean& g) { g.modFile->url = QStringLiteral("https:///m.zip"); },
         "4"},
        {"malformed md5", [](TavrelGameBean& g) { g.modFile->md5 = QStringLiteral("0123"); }, "4"},
    };
    // A real placement first, plus a working archive answer, so a request that did go out would
    // succeed; a refusal therefore comes from the checks alone.
    addConfigGame();
    serveZip();
    runTask(repo().addModFileForGame(kGameId));
    const Installed before = installed();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Cleared each round so exactly one report per refused install is counted.
        reports.clear();
        TavrelGameBean g = catalogueGame();
        c.edit(g);
        setCatalogue(g);
        EXPECT_EQ(runTask(repo().installMod(kGameId, true)), ModResultEnum::modDownloadFailed);
        EXPECT_EQ(requestsTo(kZip), 0u);
        expectStill(before);
        ASSERT_EQ(reports.size(), 1u);
        EXPECT_EQ(reports[0].first, QStringLiteral("game_mod_install_complete"));
        EXPECT_EQ(reports[0].second["install_result"], "Failed");
        EXPECT_EQ(reports[0].second["error_code"], "2");
        EXPECT_EQ(reports[0].second["mod_version"], c.modVersion);
        // A refused install leaves no game marked as installing or as installing its config.
        EXPECT_TRUE(repo().installingGames.value()->empty());
        EXPECT_TRUE(repo().configInstallingGames.value()->empty());
    }
}

TEST_F(Install, BrokenDownloadsLeaveTheInstallAsItWas) {
    struct Case {
        const char* name;
        Answer answer;
    };
    // Same length as the archive, with only the last byte changed, so only the MD5 check can
    // reject it.
    const std::string other = zipBytes.substr(0, zipBytes.size() - 1) + "!";
    const Case cases[] = {
        {"md5 mismatch", Answer{.body = other}},
        {"404", Answer{.status = 404, .body = "gone"}},
        {"held answer times out", Answer{.hold = true}},
        {"cut-off body", Answer{.resetAfter = zipBytes.size() / 2}},
        {"stalls mid-body", Answer{.stallAfter = zipBytes.size() / 2}},
    };
    addConfigGame();
    setCatalogue(catalogueGame());
    runTask(repo().addModFileForGame(kGameId));
    const Installed before = installed();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        serveZip(c.answer);
        const std::size_t requestsBefore = requestsTo(kZip);
        // `runWithTime` is needed for the held and stalled cases: without moving the clock, their
        // timeouts never fire.
        EXPECT_EQ(runWithTime(repo().installMod(kGameId)), ModResultEnum::modDownloadFailed);
        // Exactly one request per case: a broken download is not retried.
        EXPECT_EQ(requestsTo(kZip), requestsBefore + 1);
        expectStill(before);
        EXPECT_TRUE(leftovers().empty()) << leftovers().front();
        // Lets a held answer go so it does not count toward the next case's `heldCount`.
        backend.releaseHeld();
    }
}

// A reinstall replaces the record (new id, version 4) but keeps the player's `prefer3D` and the
// config state, and removes the old placement without placing the new mod.
TEST_F(Install, ReinstallKeepsTheChoicesAndPlacesNothing) {
    addConfigGame([](TavrelGameDao& r) {
        r.prefer3D = false;
        r.configStateCode = 4;
    });
    runTask(repo().addModFileForGame(kGameId));
    setCatalogue(catalogueGame());
    serveZip();
    const std::int64_t idBefore = stored().at(0)->id;

    EXPECT_EQ(runTask(repo().reinstallMod(kGameId)), ModResultEnum::success);
    ASSERT_EQ(stored().size(), 1u);
    const auto r = stored()[0];
    EXPECT_NE(r->id, idBefore);
    EXPECT_EQ(r->modVersion, 4);
    EXPECT_EQ(r->prefer3D, false);
    EXPECT_EQ(r->configStateCode, 4);  // no config step in a reinstall
    EXPECT_EQ(readNative(archiveNative()), zipBytes);
    // The old placement is gone; installing places nothing.
    EXPECT_FALSE(fs::exists(gameNative() + "/dxgi.dll"));
    EXPECT_FALSE(fs::exists(gameNative() + "/modVersion.st"));
    EXPECT_TRUE(repo().reinstallingGames.value()->empty());
    EXPECT_TRUE(repo().installingGames.value()->empty());
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0].second["install_result"], "Success");
    EXPECT_EQ(reports[0].second["error_code"], "0");
    EXPECT_EQ(reports[0].second["mod_version"], "4");
    // The profile version comes from the catalogue's config file, version 2, although the
    // reinstall runs no config step.
    EXPECT_EQ(reports[0].second["profile_version"], "2");
}

// A reinstall (or update) while the game runs leaves the files it runs with; they come out
// through their record when the game ends.
TEST_F(Install, ReinstallWhileTheGameRunsLeavesItsFiles) {
    addGame(GameSpec{});
    writeNative(gameNative() + "/dxgi.dll", "GAME-DXGI");
    ASSERT_TRUE(runTask(repo().addModFileForGame(kGameId)));
    setCatalogue(catalogueGame());
    serveZip();
    // With a program running from the game's folder, the reinstall still succeeds and updates the
    // record to version 4, but leaves the placed files of version 3 in place.
    gameRuns = true;
    EXPECT_EQ(runTask(repo().reinstallMod(kGameId)), ModResultEnum::success);
    EXPECT_EQ(stored().at(0)->modVersion, 4);
    EXPECT_EQ(readNative(gameNative() + "/dxgi.dll"), "MOD-DXGI");
    EXPECT_EQ(readNative(gameNative() + "/modVersion.st"), "{version: 3}");
    gameRuns = false;
    // Once the game has stopped, deleting through the record removes the mod's files and puts back
    // the game's own dxgi.dll.
    EXPECT_TRUE(runTask(repo().deleteModFileForGame(kGameId)));
    EXPECT_EQ(readNative(gameNative() + "/dxgi.dll"), "GAME-DXGI");
    EXPECT_FALSE(fs::exists(gameNative() + "/modVersion.st"));
}

// The config download is cached even though the archive fails, but it is not copied into the game
// and no record is written.
TEST_F(Install, FailedArchiveStillCachesTheConfigButWritesNoRecord) {
    listGameOnly();
    setCatalogue(catalogueGame());
    serveZip(Answer{.status = 404});
    serveConfig();
    EXPECT_EQ(runTask(repo().installMod(kGameId, true)), ModResultEnum::modDownloadFailed);
    EXPECT_EQ(readNative(cachedConfig()), configBytes);
    EXPECT_TRUE(stored().empty());
    EXPECT_FALSE(fs::exists(gameNative() + "/cfg/settings.ini"));
    EXPECT_TRUE(leftovers().empty());
}

TEST_F(Install, FreshInstallWithConfigAppliesIt) {
    listGameOnly();
    setCatalogue(catalogueGame());
    serveZip();
    serveConfig();
    EXPECT_EQ(runTask(repo().installMod(kGameId, true)), ModResultEnum::success);
    ASSERT_EQ(stored().size(), 1u);
    // State 0 together with the copied file marks a config applied at install.
    EXPECT_EQ(stored()[0]->configStateCode, 0);
    EXPECT_EQ(stored()[0]->prefer3D, true);
    EXPECT_EQ(readNative(gameNative() + "/cfg/settings.ini"), configBytes);
    EXPECT_EQ(readNative(archiveNative()), zipBytes);
    EXPECT_TRUE(leftovers().empty());
}

// The config file of the catalogue moved to cfg2/new.ini (version 5) since the install.
TEST_F(Install, ReConfigUpdateCopiesWhatItDownloaded) {
    struct Case {
        const char* name;
        std::optional<QString> md5;  // "good": the served file's
        int status;
        bool ok;
    };
    const QString good = QString::fromStdString(md5Of(configBytes));
    const Case cases[] = {
        {"good md5", good, 200, true},
        {"upper-case md5", good.toUpper(), 200, true},
        {"older format without md5", std::nullopt, 200, true},
        {"md5 mismatch", QString(32, u'0'), 200, false},
        {"malformed md5", QStringLiteral("xyz"), 200, false},
        {"404", good, 404, false},
    };
    // Each case starts over: the repository is dropped before its folders are removed, and records
    // 1 to 8 are deleted so each case begins with none stored.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        _repo.reset();
        drainEvents();
        fs::remove_all(ownNative());
        fs::remove_all(gameNative());
        apps.clear();
        auto& db = dbMgr->database();
        db.writeTxnSync([&] { db.tavrelGameDaos().deleteAll({1, 2, 3, 4, 5, 6, 7, 8}); });
        LogCapture log;
        delays.clear();
        addConfigGame([](TavrelGameDao& r) { r.configVersion = 1; });
        fs::create_directories(gameNative() + "/cfg2");
        // Stale files in the cache under both the old and the new name: a failing case must not
        // apply either of them.
        writeNative(cachedConfig(), "OLD");  // the file of the older version
        writeNative(cachedConfig("new.ini"), "OLDER CACHE");
        TavrelGameBean g = catalogueGame();
        g.steamConfig->configRelativePath = QStringLiteral("cfg2/new.ini");
        // The version 5 config moves to cfg2/new.ini, so a success must also update the record's
        // path, version and URL.
        g.configFile = ConfigFile{5, c.md5, url(kConfig)};
        setCatalogue(g);
        serveConfig(c.status);

        EXPECT_EQ(runTask(repo().reConfigGame(kGameId, true)), c.ok);
        ASSERT_EQ(stored().size(), 1u);
        const auto r = stored()[0];
        // The 500 ms wait happens in every case, failing ones included.
        EXPECT_EQ(delays, std::vector<std::chrono::milliseconds>{std::chrono::milliseconds(500)});
        EXPECT_TRUE(leftovers().empty());
        if (c.ok) {
            EXPECT_EQ(r->configStateCode, 0);
            EXPECT_EQ(readNative(gameNative() + "/cfg2/new.ini"), configBytes);
            EXPECT_EQ(r->configRelativePath, QStringLiteral("cfg2/new.ini"));
            EXPECT_EQ(r->configVersion, 5);
            EXPECT_EQ(r->configUrl, url(kConfig));
        } else {
            // Never the older cached file under a success code.
            EXPECT_EQ(r->configStateCode, 3);
            EXPECT_FALSE(fs::exists(gameNative() + "/cfg2/new.ini"));
            EXPECT_FALSE(fs::exists(gameNative() + "/cfg/settings.ini"));
            EXPECT_EQ(r->configRelativePath, QStringLiteral("cfg/settings.ini"));
            EXPECT_EQ(r->configVersion, 1);
        }
        const QStringList warnings =
            log.messages(QStringLiteral("WARNING"), QStringLiteral("Windows3DModRepo.GameConfig"));
        // A config with no MD5 is still accepted, but logs one warning.
        EXPECT_EQ(warnings.filter(QStringLiteral("no md5")).size(), c.md5 ? 0 : 1);
        EXPECT_TRUE(repo().configUpdatingGames.value()->empty());
    }
}

// A failed config download does not fail the install. The record gets state 3 and the cached older
// file is not copied.
TEST_F(Install, FailedConfigDownloadAtInstallRecordsCode3) {
    addConfigGame([](TavrelGameDao& r) { r.configStateCode = 0; });
    writeNative(cachedConfig(), "OLD");
    setCatalogue(catalogueGame());
    serveZip();
    serveConfig(404);
    EXPECT_EQ(runTask(repo().installMod(kGameId, true)), ModResultEnum::success);
    ASSERT_EQ(stored().size(), 1u);
    EXPECT_EQ(stored()[0]->configStateCode, 3);
    EXPECT_FALSE(fs::exists(gameNative() + "/cfg/settings.ini"));
}

// With no catalogue game, `reConfigGame` returns false, logs that both are null, asks for no wait
// and copies nothing.
TEST_F(Install, ReConfigWithoutCatalogueGame) {
    addConfigGame();
    writeNative(cachedConfig(), "CFG");
    setCatalogue(std::nullopt);
    LogCapture log;
    EXPECT_FALSE(runTask(repo().reConfigGame(kGameId, false)));
    EXPECT_TRUE(log.messages(QStringLiteral("DEBUG"), QStringLiteral("Windows3DModRepo"))
                    .contains(QStringLiteral("reConfigGame null version null")));
    EXPECT_FALSE(fs::exists(gameNative() + "/cfg/settings.ini"));
    EXPECT_TRUE(delays.empty());
}

// With false as the second argument, the cached config is copied without a request, after the same
// 500 ms wait.
TEST_F(Install, ReConfigReapplyWaitsAndCopiesTheCache) {
    addConfigGame();
    writeNative(cachedConfig(), "CFG");
    setCatalogue(catalogueGame());
    EXPECT_TRUE(runTask(repo().reConfigGame(kGameId, false)));
    EXPECT_EQ(delays, std::vector<std::chrono::milliseconds>{std::chrono::milliseconds(500)});
    EXPECT_EQ(readNative(gameNative() + "/cfg/settings.ini"), "CFG");
    EXPECT_EQ(requestsTo(kConfig), 0u);
    EXPECT_EQ(stored()[0]->configStateCode, 0);
}

TEST_F(Install, ConcurrentInstallsOfOneGameRunOneAfterTheOther) {
    addConfigGame();
    setCatalogue(catalogueGame());
    bool holdNext = true;
    // Only the first archive answer is held; the second install's request is answered at once.
    backend.answerWith("GET", kZip, [this, &holdNext](const RecordedRequest&) {
        Answer a{.contentType = "application/zip", .body = zipBytes};
        a.hold = std::exchange(holdNext, false);
        return a;
    });
    // At each start of a download: how many installs had ended (their report is their end).
    std::vector<std::size_t> endedAtStart;
    std::size_t mostInstalling = 0;
    Subscription starts = manager->updates().listen([&](const download::DownloadUpdate& u) {
        // Records how many install reports had arrived each time a download was enqueued; {0, 1}
        // means the second download started only after the first install reported.
        if (u.state == download::DownloadState::enqueued) endedAtStart.push_back(reports.size());
    });
    Subscription busy = repo().installingGames.listen([&](const SharedList<TavrelGameBeanPtr>& l) {
        mostInstalling = std::max(mostInstalling, l->size());
    });
    Running<ModResultEnum> first(repo().installMod(kGameId));
    Running<ModResultEnum> second(repo().installMod(kGameId));
    ASSERT_TRUE(spinUntil([&] { return backend.heldCount() == 1; }));
    drainEvents();
    // While the first download is held, the second install has not requested anything.
    EXPECT_EQ(requestsTo(kZip), 1u);
    backend.releaseHeld();
    EXPECT_EQ(first.result(), ModResultEnum::success);
    EXPECT_EQ(second.result(), ModResultEnum::success);
    EXPECT_EQ(requestsTo(kZip), 2u);
    EXPECT_EQ(endedAtStart, (std::vector<std::size_t>{0, 1}));
    // `installingGames` never lists more than one entry, though two installs of the game were
    // started.
    EXPECT_EQ(mostInstalling, 1u);
    EXPECT_EQ(stored().size(), 1u);
    EXPECT_TRUE(repo().installingGames.value()->empty());
}

// The forced update refreshes the real catalogue first.
class ForcedUpdate : public ::testing::Test {
protected:
    // The download manager is made inside the chain's deps callback, and so exists once `chain` is
    // constructed.
    ForcedUpdate()
        : chain(ChainOptions{.editDeps = [this](Windows3DModRepo::Deps& d) {
              auto o = time.options();
              o.tls = TestCa::shared().clientTls();
              manager = std::make_unique<download::DownloadManager>(std::move(o));
              d.downloads = manager.get();
              d.clearUse3D = [](LocalApp) -> QCoro::Task<> { co_return; };
              d.reportEvent = [this](QString name, nlohmann::ordered_json) {
                  reports.push_back(name);
              };
          }}) {
        makeZip(chain.machine.root() + "/srv/m.zip", {{"dxgi.dll", "D"}});
        zip = readNative(chain.machine.root() + "/srv/m.zip");
        // The installed record carries the catalogue's version already.
        auto& db = chain.dbMgr->database();
        auto r = db.tavrelGameDaos().findAllNow().at(0);
        // Version 1 equals the catalogue's version, so only a forced update downloads again; the
        // repository reloads its list to see the change.
        r->modVersion = 1;
        db.writeTxnSync([&] { db.tavrelGameDaos().put(*r); });
        runTask(peerOf(*chain.repo)._loadSupportGamesFromDb());
        chain.answerUrl("/cat.json");
    }
    // Same order as `Install::TearDown`: the repository goes before the manager it uses, then
    // queued events run.
    ~ForcedUpdate() override {
        chain.repo.reset();
        manager.reset();
        drainEvents();
    }
    std::string catalogue() const {
        Json game = catalogueGame(1);
        // The catalogue's mod entry matches the installed record's version 1 and the served
        // archive's MD5.
        game["mod_file"] = {{"version", 1}, {"md5", md5Of(zip)}, {"url", chain.urlText("/m.zip")}};
        return Json{{"games", Json::array({game})}, {"update_time", 1700000000}}.dump();
    }

    ManualTime time;
    std::unique_ptr<download::DownloadManager> manager;
    std::vector<QString> reports;
    Chain chain;
    std::string zip;
};

TEST_F(ForcedUpdate, EqualVersionsDownloadAgain) {
    chain.backend.answer("GET", "/cat.json", Answer{.body = catalogue()});
    chain.backend.answer("GET", "/m.zip", Answer{.contentType = "application/zip", .body = zip});
    const std::int64_t idBefore = chain.repo->supportGamesFromDb.value()->at(0)->id;
    // Even with equal versions, the forced update downloads once and replaces the record, which
    // then has a new id.
    const ModUpdateResult r = runTask(chain.repo->_updateModAndReloadInternal(1));
    EXPECT_EQ(r.result, ModResultEnum::success);
    EXPECT_TRUE(r.failedGames.empty());
    EXPECT_EQ(chain.requestsTo("/m.zip"), 1u);
    ASSERT_EQ(chain.records(), 1u);
    EXPECT_NE(chain.repo->supportGamesFromDb.value()->at(0)->id, idBefore);
    EXPECT_TRUE(chain.repo->updatingGames.value()->empty());
    EXPECT_EQ(reports, std::vector<QString>{QStringLiteral("game_mod_install_complete")});
}

TEST_F(ForcedUpdate, FailuresAreReported) {
    struct Case {
        const char* name;
        int catalogueStatus;
        int zipStatus;
        ModResultEnum result;
        std::size_t failedGames;
    };
    // A catalogue that cannot be fetched fails the whole update with no game listed as failed. An
    // archive that cannot be fetched lists the game as failed. Either way the record keeps its id.
    const Case cases[] = {
        {"catalogue refresh fails", 404, 200, ModResultEnum::jsonLoadFailed, 0},
        {"archive download fails", 200, 404, ModResultEnum::modDownloadFailed, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        chain.backend.answer("GET", "/cat.json",
                             Answer{.status = c.catalogueStatus, .body = catalogue()});
        chain.backend.answer("GET", "/m.zip", Answer{.status = c.zipStatus, .body = zip});
        const std::int64_t idBefore = chain.repo->supportGamesFromDb.value()->at(0)->id;
        const ModUpdateResult r = runTask(chain.repo->_updateModAndReloadInternal(1));
        EXPECT_EQ(r.result, c.result);
        EXPECT_EQ(r.failedGames.size(), c.failedGames);
        ASSERT_EQ(chain.records(), 1u);
        EXPECT_EQ(chain.repo->supportGamesFromDb.value()->at(0)->id, idBefore);
    }
}

}  // namespace

namespace {

// A changed catalogue URL uninstalls every game during the forced update's refresh, taking
// each game's lock: the update must not be holding its game's lock then.
TEST(ForcedUpdateLocks, UrlChangeDuringTheRefreshUninstalls) {
    ManualTime time;
    std::unique_ptr<download::DownloadManager> manager;
    ChainOptions o;
    // The stored catalogue URL is old.json, while the catalogue is served at /cat.json, so the
    // refresh sees a changed URL.
    o.stored = [](const std::string& base) { return storedUrlPrefs(base + "/old.json"); };
    o.editDeps = [&](Windows3DModRepo::Deps& d) {
        auto opts = time.options();
        opts.tls = TestCa::shared().clientTls();
        manager = std::make_unique<download::DownloadManager>(std::move(opts));
        d.downloads = manager.get();
        d.steps = std::make_unique<PlaceholderModCatalogueSteps>();  // the real deleteMods
        d.clearUse3D = [](LocalApp) -> QCoro::Task<> { co_return; };
        d.reportEvent = [](QString, nlohmann::ordered_json) {};
    };
    Chain chain(o);
    chain.answerUrl("/cat.json");
    chain.backend.answer("GET", "/cat.json", Answer{.body = catalogueDoc({1})});
    ASSERT_EQ(chain.records(), 1u);
    const ModUpdateResult r = runTask(chain.repo->_updateModAndReloadInternal(1));
    EXPECT_EQ(r.result, ModResultEnum::success);
    // The refresh removed the game's record and stored the new URL, so no archive was requested.
    EXPECT_EQ(chain.records(), 0u);  // uninstalled, so nothing to update
    EXPECT_EQ(chain.storedUrl(), chain.url("/cat.json"));
    EXPECT_EQ(chain.requestsTo("/m.zip"), 0u);
    // Same teardown order as the fixtures: repository, then manager, then pending events.
    chain.repo.reset();
    manager.reset();
    drainEvents();
}

}  // namespace
