/*
 * Exercises LocalAppsRepo against a real database from DbFixture. Fake launcher sources feed its
 * scans, and a gated art helper replaces the image fetch. The tests then assert which rows are
 * written, kept or deleted, and what the repo's allApps, selectedApps and windowsPlatformGames
 * lists hold. Each test opens the database with openDb() before it scans, drives coroutines
 * through runTask, drainEvents or spinUntil, and moves the clock through the fixture's now field.
 * Every art fetch waits at its own Gate, so a test decides when mergeFetchedArt runs relative to
 * later scans.
 */
#include "manager/local_apps/local_apps_repo.h"

#include <gtest/gtest.h>

#include <coroutine>
#include <functional>

#include "../database/db_fixture.h"
#include "../task_fixture.h"
#include "manager/local_apps/windows_default_games.h"
#include "platform/seam/seam_override.h"
#include "support/machine_fixture.h"
#include "support/qt_test_util.h"
#include "utils/file_utils.h"

using namespace tavrel;
using tavrel::test::failureOf;
using tavrel::test::runTask;

namespace {

// Platform type codes given to the records. The PlatformNames test shows 3, 4 and 5 mapping to
// launcher names, 1 having a name of its own, and 0 and 2 having none.
constexpr std::int64_t kLocalExe = 1, kSteam = 3, kEpic = 4, kPlorix = 5;

LocalApp rec(const QString& appId, std::int64_t platformType = kSteam, const QString& name = {}) {
    LocalApp a(appId, name.isEmpty() ? QStringLiteral("Game ") + appId : name,
               QStringLiteral("1.0"));
    a.platformType = platformType;
    a.select = true;
    a.installPath = QStringLiteral("C:\\Games\\") + appId;
    a.launchCmd = QStringLiteral("launcher://run/") + appId;
    return a;
}

// A launcher's library: yields fresh copies of `apps` at every scan.
class FakeSource : public WindowsAppsInterface {
public:
    explicit FakeSource(std::int64_t type) : _type(type) {}
    std::vector<LocalApp> apps;
    // Copied into every ScanResult. Setting it to false reports the platform as unfinished, which
    // UnfinishedSourceKeepsItsPlatformsRows relies on to keep that platform's rows.
    bool finished = true;
    // Counts calls to scanLocalApps, so tests can see whether a source has been asked yet, and how
    // often.
    int scans = 0;
    std::int64_t platformType() const override { return _type; }
    QCoro::Task<ScanResult> scanLocalApps() override {
        ++scans;
        ScanResult r;
        r.finished = finished;
        // New shared copies are made on each scan. Edits the repo makes to one scan's records
        // therefore never reach apps or the next scan.
        for (const auto& a : apps) r.apps.push_back(std::make_shared<LocalApp>(a));
        co_return r;
    }

private:
    std::int64_t _type;
};

// Resumes its waiter only when released.
class Gate {
public:
    // The awaiter refers to the gate (awaitables may be copied on the way in).
    auto wait() {
        // Holds only a pointer to the gate, so any copy of the awaiter reads _open from, and
        // stores its handle into, the same Gate.
        struct Awaiter {
            Gate* gate;
            // A gate that has already been released lets the waiter continue without suspending.
            bool await_ready() const { return gate->_open; }
            void await_suspend(std::coroutine_handle<> h) { gate->_waiter = h; }
            void await_resume() const {}
        };
        return Awaiter{this};
    }
    void release() {
        _open = true;
        // The stored handle is cleared before resuming. A second release() then finds no handle
        // and only leaves the gate open. Resumption happens inline, inside release().
        if (auto h = std::exchange(_waiter, {})) h.resume();
    }

private:
    bool _open = false;
    std::coroutine_handle<> _waiter;
};

// A launcher whose scan waits (as one on its worker does) until released.
class HeldSource : public FakeSource {
public:
    using FakeSource::FakeSource;
    Gate gate;
    QCoro::Task<ScanResult> scanLocalApps() override {
        // Waits before delegating, so the base class's scans counter stays 0 until the gate is
        // released, as SourcesScanSideBySideAndKeepTheirOrder checks.
        co_await gate.wait();
        co_return co_await FakeSource::scanLocalApps();
    }
};

// The art fetch: holds each fetch at a gate, then sets a picture on every record and merges.
class GatedArtHelper : public WindowsGameConfigImageHelper {
public:
    explicit GatedArtHelper(LocalAppsRepo& repo) : _repo(repo) {}
    std::vector<ScannedGames> fetches;
    std::vector<std::shared_ptr<Gate>> gates;
    std::vector<bool> merged;
    // Records each scan and gives it a new gate, then suspends. After release it writes "art:"
    // plus appId into every record and appends mergeFetchedArt's result. fetches and gates share
    // indexes in arrival order, but merged grows in release order.
    QCoro::Task<> onLocalGameLoad(ScannedGames scan) override {
        fetches.push_back(scan);
        auto gate = std::make_shared<Gate>();
        gates.push_back(gate);
        co_await gate->wait();
        for (const auto& a : *scan.apps)
            a->configurationImageUri = QStringLiteral("art:") + a->appId;
        merged.push_back(co_await _repo.mergeFetchedArt(scan));
    }

private:
    LocalAppsRepo& _repo;
};

// Environment dependency with an empty initInternal. Tests set its dataReady to true to let the
// repo start scanning.
class Readiness : public BaseAsyncMgr {
public:
    QString className() const override { return QStringLiteral("Environment"); }

protected:
    QCoro::Task<> initInternal() override { co_return; }
};

class LocalAppsTest : public tavrel::test::DbFixture {
protected:
    // Builds the DatabaseManager and the repo but does not open the database; each test calls
    // openDb(). The source order is the default-games source, then the three fakes. The clock
    // reads the fixture's now, and the art factory stores a raw pointer to its helper in art.
    void SetUp() override {
        DbFixture::SetUp();
        dbMgr =
            std::make_unique<DatabaseManager>([] { return std::optional<QString>(winFolder()); });
        repo = std::make_unique<LocalAppsRepo>(
            LocalAppsRepo::Deps{dbMgr.get(),
                                &environment,
                                {&WindowsDefaultGames::getInstance(), &steam, &epic, &plorix},
                                [this] { return now; },
                                [this](LocalAppsRepo& r) {
                                    auto h = std::make_unique<GatedArtHelper>(r);
                                    // art stays null until the repo calls this factory, and the
                                    // pointer is only valid while the repo owns the helper.
                                    art = h.get();
                                    return h;
                                }});
    }
    // Fetches still held finish now, while the repository and its database live.
    void TearDown() override {
        // Gates are released only when the factory has run and the database is open, because a
        // released fetch goes on to call mergeFetchedArt.
        if (art && dbMgr->hasDatabase())
            for (const auto& g : art->gates) g->release();
        tavrel::test::drainEvents();
    }
    void openDb() {
        runTask(dbMgr->init());
        // A fatal assertion in a void helper returns only from openDb, not from the calling test.
        ASSERT_TRUE(dbMgr->hasDatabase());
    }
    Collection<LocalApp>& table() { return dbMgr->database().localApps(); }
    void store(LocalApp a) {
        // Writes one record in a synchronous transaction, outside the repo. Tests use it to seed
        // rows or to plant markers.
        dbMgr->database().writeTxnSync([&] { table().put(a); });
    }
    std::vector<LocalAppPtr> rows() { return table().findAllNow(); }
    // Returns the first row with this appId. When two launchers share an id, tests use indexes
    // into rows() or findSelectedAppById instead.
    LocalAppPtr row(const QString& appId) {
        for (const auto& r : rows())
            if (r->appId == appId) return r;
        return nullptr;
    }
    QStringList ids(const LocalAppList& list) {
        QStringList out;
        for (const auto& a : *list) out << a->appId;
        return out;
    }
    QStringList rowIds() {
        QStringList out;
        for (const auto& a : rows()) out << a->appId;
        return out;
    }

    // Starts at 1000. Tests change it before a scan to see which addTimeMillis new rows get, for
    // example 777.
    std::int64_t now = 1'000;
    Readiness environment;
    // Declared before dbMgr and repo, so these members are destroyed after the repo that was
    // handed pointers to them.
    FakeSource steam{kSteam}, epic{kEpic}, plorix{kPlorix};
    std::unique_ptr<DatabaseManager> dbMgr;
    std::unique_ptr<LocalAppsRepo> repo;
    GatedArtHelper* art = nullptr;
};

TEST_F(LocalAppsTest, StartWaitsForTheDatabaseThenTheEnvironment) {
    steam.apps = {rec(QStringLiteral("10"))};
    bool done = false;
    // The repo and the flag are passed as parameters so the coroutine frame holds the references.
    // A lambda's captures live in the closure object, not in the frame.
    auto run = [](LocalAppsRepo& r, bool& d) -> QCoro::Task<> {
        co_await r.init();
        d = true;
    };
    auto task = run(*repo, done);
    tavrel::test::drainEvents();
    // With neither the database nor the environment ready, no source has been scanned.
    EXPECT_EQ(steam.scans, 0);
    openDb();
    tavrel::test::drainEvents();
    EXPECT_EQ(steam.scans, 0);  // the environment is not ready yet
    environment.dataReady.set(true);
    // spinUntil reports whether done became true; the test stops here if init never finished.
    ASSERT_TRUE(tavrel::test::spinUntil([&] { return done; }));
    EXPECT_EQ(steam.scans, 1);
    // The single scanned record becomes a row, and it is listed as selected because rec sets
    // select.
    EXPECT_EQ(rowIds(), QStringList{QStringLiteral("10")});
    EXPECT_EQ(ids(repo->selectedApps.value()), QStringList{QStringLiteral("10")});
}

// A source whose scan waits does not hold the next sources' scans back; the scan's list keeps
// the sources' order, and the scan ends only once every source has answered.
TEST_F(LocalAppsTest, SourcesScanSideBySideAndKeepTheirOrder) {
    // The held source takes the kSteam slot in a second, local repo, so the default-games source
    // is not part of this scan.
    HeldSource slow{kSteam};
    slow.apps = {rec(QStringLiteral("s1"))};
    epic.apps = {rec(QStringLiteral("e1"), kEpic)};
    plorix.apps = {rec(QStringLiteral("p1"), kPlorix)};
    GatedArtHelper* heldArt = nullptr;
    LocalAppsRepo r(LocalAppsRepo::Deps{dbMgr.get(),
                                        &environment,
                                        {&slow, &epic, &plorix},
                                        [this] { return now; },
                                        [&heldArt](LocalAppsRepo& rr) {
                                            auto h = std::make_unique<GatedArtHelper>(rr);
                                            heldArt = h.get();
                                            return h;
                                        }});
    openDb();
    environment.dataReady.set(true);
    bool done = false;
    auto run = [](LocalAppsRepo& scanned, bool& d) -> QCoro::Task<> {
        co_await scanned.init();
        d = true;
    };
    auto task = run(r, done);
    tavrel::test::drainEvents();
    EXPECT_EQ(slow.scans, 0);  // still waiting
    // After draining events, the later sources have already answered while the first is still held
    // at its gate.
    EXPECT_EQ(epic.scans, 1) << "the next source waited for the first";
    EXPECT_EQ(plorix.scans, 1);
    EXPECT_FALSE(done);
    slow.gate.release();
    ASSERT_TRUE(tavrel::test::spinUntil([&] { return done; }));
    // The list follows the order of Deps, not the order of answers: s1 answered last but comes
    // first.
    EXPECT_EQ(ids(r.windowsPlatformGames.value()),
              (QStringList{QStringLiteral("s1"), QStringLiteral("e1"), QStringLiteral("p1")}));
    ASSERT_NE(heldArt, nullptr);
    // r is local and is destroyed before TearDown, which releases only the fixture helper's gates,
    // so this helper's held fetches are finished here.
    for (const auto& g : heldArt->gates) g->release();
    tavrel::test::drainEvents();
}

// Which second scans count as a change of the first one (A, B).
TEST_F(LocalAppsTest, HashKeyDecidesWhetherAScanChanged) {
    openDb();
    using Edit = std::function<void(std::vector<LocalApp>&)>;
    // Each edit is applied to the [A, B] scan after a first load. changed says whether the second
    // loadingAll returns true, starts one more art fetch, replaces allApps and rewrites row A.
    const struct {
        const char* name;
        Edit edit;
        bool changed;
    } cases[] = {
        {"same", [](auto&) {}, false},
        {"permuted", [](auto& v) { std::swap(v[0], v[1]); }, false},
        {"repeated", [](auto& v) { v.push_back(v[0]); }, false},
        {"version only", [](auto& v) { v[0].version = QStringLiteral("2.0"); }, false},
        {"exe name only", [](auto& v) { v[0].exeBaseName = QStringLiteral("a.exe"); }, false},
        {"launchCmd only", [](auto& v) { v[0].launchCmd = QStringLiteral("launcher://other"); },
         true},
        {"use3D only", [](auto& v) { v[1].use3D = true; }, true},
        {"small icon only", [](auto& v) { v[1].smallIcon = false; }, true},
        {"absent vs empty icon", [](auto& v) { v[1].iconPath = QStringLiteral(""); }, true},
        {"one game more", [](auto& v) { v.push_back(rec(QStringLiteral("C"))); }, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        runTask(table().findAll());
        // Empties the table and resets the repo's last scan, so each case starts again from a
        // first scan.
        dbMgr->database().writeTxnSync([&] {
            std::vector<std::int64_t> all;
            for (const auto& r : table().findAllNow()) all.push_back(r->id);
            table().deleteAll(all);
        });
        repo->windowsPlatformGames = std::make_shared<const std::vector<LocalAppPtr>>();
        steam.apps = {rec(QStringLiteral("A")), rec(QStringLiteral("B"))};
        // The first load of A and B must count as a change, because both the table and the list
        // are empty.
        ASSERT_TRUE(runTask(repo->loadingAll()));
        const auto fetches = art->fetches.size();
        const auto listed = repo->allApps.value();
        // A marker only a write would wipe: scans never carry installTimeMillis.
        auto stored = row(QStringLiteral("A"));
        stored->installTimeMillis = 5;
        store(*stored);

        // The edit acts on the source's apps, so the next scan yields the edited copies.
        c.edit(steam.apps);
        EXPECT_EQ(runTask(repo->loadingAll()), c.changed);
        EXPECT_EQ(art->fetches.size(), fetches + (c.changed ? 1 : 0));
        EXPECT_EQ(repo->allApps.value() != listed, c.changed);
        // installTimeMillis still reads 5 only when no write has touched row A.
        EXPECT_EQ(row(QStringLiteral("A"))->installTimeMillis.has_value(), !c.changed);
    }
}

TEST_F(LocalAppsTest, MergeKeepsWhatTheUserSawAndDeletesVanishedLauncherGames) {
    openDb();
    LocalApp seen = rec(QStringLiteral("seen"));
    seen.addTimeMillis = 50;
    seen.select = false;
    seen.newInstalled = false;
    seen.use3D = true;
    seen.configurationImageUri = QStringLiteral("art:old");
    seen.installTimeMillis = 9;
    store(seen);
    store(rec(QStringLiteral("goneSteam")));
    store(rec(QStringLiteral("goneEpic"), kEpic));
    store(rec(QStringLiteral("local"), kLocalExe));
    store(rec(QStringLiteral(""), kSteam));     // an empty appId is never deleted
    store(rec(QStringLiteral("typeZero"), 0));  // neither a local executable nor a launcher's
    store(rec(QStringLiteral("typeTwo"), 2));

    // New rows take their addTimeMillis from this clock value.
    now = 777;
    steam.apps = {rec(QStringLiteral("seen")), rec(QStringLiteral("new")),
                  rec(QStringLiteral("dup"), kSteam, QStringLiteral("First"))};
    // Found twice on one launcher (its own branch and the game list): one row, the later's.
    plorix.apps = {rec(QStringLiteral("dup"), kPlorix, QStringLiteral("Branch")),
                   rec(QStringLiteral("dup"), kPlorix, QStringLiteral("Later"))};
    ASSERT_TRUE(runTask(repo->loadingAll()));

    // The Steam and the Plorix game with the same id are two games.
    EXPECT_EQ(rowIds(),
              (QStringList{QStringLiteral("local"), QStringLiteral(""), QStringLiteral("seen"),
                           QStringLiteral("new"), QStringLiteral("dup"), QStringLiteral("dup")}));
    // The stored row's addTimeMillis, select, newInstalled, use3D and art win over the scan's
    // record, while installTimeMillis comes from the scan.
    const auto s = row(QStringLiteral("seen"));
    EXPECT_EQ(s->addTimeMillis, 50);
    EXPECT_EQ(s->select, false);
    EXPECT_EQ(s->newInstalled, false);
    EXPECT_EQ(s->use3D, true);
    EXPECT_EQ(s->configurationImageUri, QStringLiteral("art:old"));
    EXPECT_FALSE(s->installTimeMillis);  // the scan's value
    const auto n = row(QStringLiteral("new"));
    EXPECT_EQ(n->addTimeMillis, 777);
    EXPECT_EQ(n->newInstalled, true);
    EXPECT_EQ(n->select, true);
    EXPECT_FALSE(n->configurationImageUri);
    const auto all = rows();
    // Rows 4 and 5 are the two dup records: the kSteam one keeps its own name, and the kPlorix one
    // takes the later of its two records.
    EXPECT_EQ(all[4]->appName, QStringLiteral("First"));
    EXPECT_EQ(all[4]->platformType, kSteam);
    EXPECT_EQ(all[5]->appName, QStringLiteral("Later"));
    EXPECT_EQ(all[5]->platformType, kPlorix);

    // The lists: all rows by id, selected newest first.
    EXPECT_EQ(ids(repo->allApps.value()), rowIds());
    // seen is left out because select is false. new and both dups share time 777 and keep row
    // order, and local and the empty-id row, which have no addTimeMillis, come last.
    EXPECT_EQ(ids(repo->selectedApps.value()),
              (QStringList{QStringLiteral("new"), QStringLiteral("dup"), QStringLiteral("dup"),
                           QStringLiteral("local"), QStringLiteral("")}));
    EXPECT_FALSE(
        repo->findSelectedAppById(QStringLiteral("seen"), kSteam));  // stored, not selected
    ASSERT_TRUE(repo->findSelectedAppById(QStringLiteral("new"), kSteam));
    EXPECT_FALSE(repo->findSelectedAppById(QStringLiteral("new"), kPlorix));
    ASSERT_TRUE(repo->findSelectedAppById(QStringLiteral("dup"), kPlorix));
    EXPECT_EQ(repo->findSelectedAppById(QStringLiteral("dup"), kPlorix)->appName,
              QStringLiteral("Later"));
    EXPECT_EQ(repo->findSelectedAppById(QStringLiteral("dup"), kSteam)->appName,
              QStringLiteral("First"));
    // The scan's own records were completed in place (ids included).
    EXPECT_NE((*repo->windowsPlatformGames.value())[1]->id, kNewRecordId);
}

TEST_F(LocalAppsTest, SelectedAppsSortNewestFirstAndStable) {
    openDb();
    const struct {
        const char* appId;
        std::optional<std::int64_t> time;
    } stored[] = {{"a", 5}, {"b", std::nullopt}, {"c", 7}, {"d", 5}, {"e", 0}, {"f", 7}};
    for (const auto& s : stored) {
        LocalApp a = rec(QString::fromLatin1(s.appId));
        a.addTimeMillis = s.time;
        store(a);
    }
    runTask(repo->loadFromDB());
    EXPECT_EQ(ids(repo->selectedApps.value()),
              (QStringList{QStringLiteral("c"), QStringLiteral("f"), QStringLiteral("a"),
                           QStringLiteral("d"), QStringLiteral("b"), QStringLiteral("e")}));
}

TEST_F(LocalAppsTest, FirstEmptyScanChangesNothing) {
    openDb();
    store(rec(QStringLiteral("kept")));
    // Both the repo's list and the scan are empty, so nothing is reported changed, nothing is
    // written and no art fetch starts.
    EXPECT_FALSE(runTask(repo->loadingAll()));
    EXPECT_EQ(rowIds(), QStringList{QStringLiteral("kept")});
    EXPECT_TRUE(repo->allApps.value()->empty());
    EXPECT_TRUE(art->fetches.empty());
}

// A source that did not finish keeps its platform's rows; the next finished scan deletes them.
TEST_F(LocalAppsTest, UnfinishedSourceKeepsItsPlatformsRows) {
    openDb();
    steam.apps = {rec(QStringLiteral("s1")), rec(QStringLiteral("s2"))};
    epic.apps = {rec(QStringLiteral("e1"), kEpic)};
    ASSERT_TRUE(runTask(repo->loadingAll()));
    const auto firstAdd = row(QStringLiteral("s2"))->addTimeMillis;

    now = 2'000;
    steam.apps = {rec(QStringLiteral("s1"))};  // a file it could not read: s2 skipped
    steam.finished = false;
    epic.apps = {};
    // This is still a change. The Epic source finished with no games, so its row is deleted, while
    // the unfinished kSteam platform keeps s2.
    ASSERT_TRUE(runTask(repo->loadingAll()));
    EXPECT_EQ(rowIds(),
              (QStringList{QStringLiteral("s2"),
                           QStringLiteral("s1")}));  // the Epic game went, Steam's stay (s1 re-put)
    // s2 was not rewritten, so it keeps the addTimeMillis it got at now = 1000.
    EXPECT_EQ(row(QStringLiteral("s2"))->addTimeMillis, firstAdd);
    ASSERT_EQ(art->fetches.size(), 2u);
    // The second fetch carries the set of platforms whose scans did not finish.
    EXPECT_EQ(art->fetches[1].unfinishedPlatforms, std::set<std::int64_t>{kSteam});

    steam.finished = true;  // same records, now complete
    // The same records, now from a finished scan, count as a change, and s2 is deleted because the
    // complete scan lacks it.
    ASSERT_TRUE(runTask(repo->loadingAll()));
    EXPECT_EQ(rowIds(), QStringList{QStringLiteral("s1")});
}

TEST_F(LocalAppsTest, LateArtMergeOfAnOlderScanIsSkipped) {
    openDb();
    steam.apps = {rec(QStringLiteral("a1"))};
    // Scan A's art fetch stays suspended at gates[0].
    ASSERT_TRUE(runTask(repo->loadingAll()));  // scan A, its fetch held
    steam.apps = {rec(QStringLiteral("b1"))};
    ASSERT_TRUE(runTask(repo->loadingAll()));  // scan B merged
    ASSERT_EQ(art->gates.size(), 2u);
    const auto listed = repo->allApps.value();

    // release() resumes the fetch inline, so its merge has already run when the next line checks
    // merged.
    art->gates[0]->release();  // A's fetch completes late
    ASSERT_EQ(art->merged.size(), 1u);
    // A's art belongs to an older scan, so the merge reports false and changes neither the rows
    // nor allApps.
    EXPECT_FALSE(art->merged[0]);
    EXPECT_EQ(rowIds(), QStringList{QStringLiteral("b1")});
    EXPECT_EQ(repo->allApps.value(), listed);

    // B's fetch matches the current scan, so its art is written to b1's row and allApps is
    // replaced.
    art->gates[1]->release();  // B's own fetch merges its art
    ASSERT_EQ(art->merged.size(), 2u);
    EXPECT_TRUE(art->merged[1]);
    EXPECT_EQ(row(QStringLiteral("b1"))->configurationImageUri, QStringLiteral("art:b1"));
    EXPECT_NE(repo->allApps.value(), listed);
}

TEST_F(LocalAppsTest, FailedMergeLeavesTheNextScanChanged) {
    openDb();
    steam.apps = {rec(QStringLiteral("a"))};
    // The trigger aborts every insert into LocalApp, so the merge's transaction fails.
    rawExec(
        "CREATE TRIGGER refuse BEFORE INSERT ON LocalApp BEGIN SELECT RAISE(ABORT, 'disk says "
        "no'); END;");
    EXPECT_TRUE(failureOf(repo->loadingAll()));
    EXPECT_TRUE(rows().empty());
    rawExec("DROP TRIGGER refuse;");

    // The failed scan was not taken as applied, so the same records count as a change again.
    EXPECT_TRUE(runTask(repo->loadingAll()));  // the same scan merges now
    EXPECT_EQ(rowIds(), QStringList{QStringLiteral("a")});
    EXPECT_EQ(ids(repo->selectedApps.value()), QStringList{QStringLiteral("a")});
    // Once merged, the same scan reports no change.
    EXPECT_FALSE(runTask(repo->loadingAll()));  // and then it is settled
}

TEST_F(LocalAppsTest, VanishedLocalExecutablesAreRemoved) {
    // here.exe and broken/ok.exe are files, while folder.exe is a directory.
    machine.file("Games/here.exe").file("Games/broken/ok.exe").folder("Games/folder.exe");
    tavrel::test::FaultyFiles files;
    // A new string moved in, not a literal assigned: GCC 12 warns falsely that assigning this
    // literal over the empty string reads past it (-Wstringop-overread) when the test is built
    // with the precompiled headers.
    files.failAttributesContaining = std::u16string(u"broken");
    // The override lasts for this scope. checkFileExists on the broken path then reports failed,
    // as the last assertions show.
    platform::ScopedSeamOverride<platform::FilesApi> seam(&platform::setFilesApiForTest, files);
    openDb();
    const struct {
        const char* appId;
        std::optional<QString> launchCmd;
        bool stays;
    } cases[] = {
        {"present", QStringLiteral("C:\\Games\\here.exe"), true},
        {"gone", QStringLiteral("C:\\Games\\gone.exe"), false},
        {"noFolder", QStringLiteral("C:\\Nowhere\\x.exe"), false},
        {"empty", QStringLiteral(""), false},
        {"absent", std::nullopt, false},
        {"aFolder", QStringLiteral("C:\\Games\\folder.exe"), false},
        {"testFails", QStringLiteral("C:\\Games\\broken\\ok.exe"), false},
    };
    // Every case is a listed kLocalExe row. Only the existing file stays; a missing file or
    // folder, an empty or absent launchCmd, a directory and a failed check are all removed.
    for (const auto& c : cases) {
        LocalApp a = rec(QString::fromLatin1(c.appId), kLocalExe);
        a.launchCmd = c.launchCmd;
        store(a);
    }
    LocalApp unlisted = rec(QStringLiteral("unlisted"), kLocalExe);
    unlisted.select = false;
    unlisted.launchCmd = QStringLiteral("C:\\Games\\gone.exe");
    store(unlisted);
    // Loads the stored rows into the repo's lists before the scan.
    runTask(repo->loadFromDB());

    // The scan itself is empty, so removing local executables does not make loadingAll return
    // true.
    EXPECT_FALSE(runTask(repo->loadingAll()));
    QStringList expected;
    for (const auto& c : cases)
        if (c.stays) expected << QString::fromLatin1(c.appId);
    expected << QStringLiteral("unlisted");  // only listed rows are checked
    EXPECT_EQ(rowIds(), expected);
    EXPECT_EQ(ids(repo->allApps.value()), expected);

    EXPECT_EQ(checkFileExists(QStringLiteral("C:\\Games\\broken\\ok.exe")).state,
              FileCheck::State::failed);
    EXPECT_EQ(checkFileExists(QStringLiteral("C:\\Games\\gone.exe")).state,
              FileCheck::State::absent);
}

TEST_F(LocalAppsTest, SetUse3DClearsTheStoredRowOnly) {
    openDb();
    steam.apps = {rec(QStringLiteral("a"))};
    steam.apps[0].use3D = true;
    ASSERT_TRUE(runTask(repo->loadingAll()));
    // A copy taken while use3D was true; the stored row is changed after it.
    LocalApp callersCopy = *(*repo->selectedApps.value())[0];

    auto newer = row(QStringLiteral("a"));
    newer->installPath = QStringLiteral("D:\\Moved");
    newer->configurationImageUri = QStringLiteral("art:a");
    store(*newer);
    // Only use3D is cleared, on the current stored row. The other fields keep the newer stored
    // values, not the caller's copy.
    runTask(repo->setWindowsLocalGameUse3D(callersCopy));
    const auto r = row(QStringLiteral("a"));
    EXPECT_FALSE(r->use3D);
    EXPECT_EQ(r->installPath, QStringLiteral("D:\\Moved"));  // not the caller's older copy
    EXPECT_EQ(r->configurationImageUri, QStringLiteral("art:a"));
    EXPECT_EQ(r->select, true);
    // The shared records in both lists are updated in place.
    EXPECT_FALSE((*repo->selectedApps.value())[0]->use3D);  // in place
    EXPECT_FALSE((*repo->allApps.value())[0]->use3D);

    // A row the merge deleted is not written back.
    dbMgr->database().writeTxnSync([&] { table().deleteById(r->id); });
    // The row is gone, so the call writes nothing and does not create it again.
    runTask(repo->setWindowsLocalGameUse3D(callersCopy));
    EXPECT_TRUE(rows().empty());
}

// A 3D choice stored for a game is copied into the scan's record by the merge; the next
// scan, which never carries one, is the same scan all the same.
TEST_F(LocalAppsTest, StoredUse3DDoesNotMakeTheNextScanAChange) {
    openDb();
    LocalApp chosen = rec(QStringLiteral("a"));
    chosen.use3D = true;
    store(chosen);
    steam.apps = {rec(QStringLiteral("a")), rec(QStringLiteral("b"))};
    ASSERT_TRUE(runTask(repo->loadingAll()));
    // The merge copied the stored use3D into the scan's record before writing it.
    ASSERT_EQ(row(QStringLiteral("a"))->use3D, true);
    const auto listed = repo->allApps.value();
    const auto fetches = art->fetches.size();

    // Later scans carry no use3D, yet they are not counted as changes and start no art fetch.
    EXPECT_FALSE(runTask(repo->loadingAll()));
    EXPECT_FALSE(runTask(repo->loadingAll()));
    EXPECT_EQ(repo->allApps.value(), listed);
    EXPECT_EQ(art->fetches.size(), fetches);
    EXPECT_EQ(row(QStringLiteral("a"))->use3D, true);
}

// One game's rows, look-ups and stored choices never reach the game of another launcher
// that has the same id.
TEST_F(LocalAppsTest, SameIdOnTwoLaunchersIsTwoGames) {
    openDb();
    steam.apps = {rec(QStringLiteral("42"), kSteam, QStringLiteral("Steam game"))};
    plorix.apps = {rec(QStringLiteral("42"), kPlorix, QStringLiteral("Plorix game"))};
    steam.apps[0].use3D = true;
    plorix.apps[0].use3D = true;
    ASSERT_TRUE(runTask(repo->loadingAll()));
    ASSERT_EQ(rows().size(), 2u);

    // Clearing the Steam game's choice leaves the Plorix game's.
    runTask(
        repo->setWindowsLocalGameUse3D(*repo->findSelectedAppById(QStringLiteral("42"), kSteam)));
    // Clearing by the kSteam record leaves the kPlorix row's use3D set.
    for (const auto& r : rows()) EXPECT_EQ(r->use3D.has_value(), r->platformType == kPlorix);
    EXPECT_FALSE(repo->findSelectedAppById(QStringLiteral("42"), kSteam)->use3D);
    EXPECT_EQ(repo->findSelectedAppById(QStringLiteral("42"), kPlorix)->use3D, true);

    // Uninstalled in Steam: only its row goes.
    steam.apps.clear();
    // The kSteam source finished with no games, so only the kSteam row is deleted.
    ASSERT_TRUE(runTask(repo->loadingAll()));
    ASSERT_EQ(rows().size(), 1u);
    EXPECT_EQ(rows()[0]->platformType, kPlorix);
    EXPECT_EQ(rows()[0]->use3D, true);
}

TEST(LocalAppExt, PlatformNames) {
    const struct {
        std::int64_t type;
        const char* name;
    } cases[] = {{3, "Steam"}, {4, "Epic"}, {5, "Plorix"}, {0, ""}, {2, ""}, {6, ""}};
    for (const auto& c : cases)
        EXPECT_EQ(LocalAppExt::platformName(rec(QStringLiteral("x"), c.type)),
                  QString::fromLatin1(c.name))
            << c.type;
    // kLocalExe gets a name that is not empty; its text is not checked.
    EXPECT_FALSE(LocalAppExt::platformName(rec(QStringLiteral("x"), kLocalExe)).isEmpty());
}

}  // namespace
