/*
 * Tests the game page view model against real managers that are never started. Each case publishes
 * game lists into the mod repository, and its listeners forward them to the view model's private
 * change handlers through the test peer. The case then reads the per-tab lists back and compares
 * them. LibraryModelGame and local() build GameVO rows, and ids() and sorted() turn a tab into id
 * vectors that can be compared. The incremental tests check each patched state against a Rebuilt
 * view model fed the same lists from scratch. They read the view model's counters
 * (tabComputations, patchedChanges, comparedLists) to tell a patch from a recomputation or a
 * comparison.
 */
#include "ui/page/game/game_page_view_model.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <memory>
#include <vector>

#include "../../kit/kit_fixture.h"
#include "edition/flavors.h"
#include "game_page_view_model_test_peer.h"
#include "generated/l10n.h"
#include "manager/auto_task/windows_auto_task.h"
#include "manager/business/environment.h"
#include "manager/database/sp.h"
#include "manager/gaming/gaming_manager.h"
#include "manager/local_apps/local_apps_repo.h"
#include "manager/mod/windows_3d_mod_repo.h"
#include "manager/ota/tavrel_ota.h"
#include "support/log_capture.h"

using namespace tavrel;

namespace {

// Builder for one supported game row, with chainable setters for state, native type and add time.
// Its conversion to GameVO lets a braced list of builders initialize a std::vector<GameVO>.
struct LibraryModelGame {
    GameVO vo;
    // The defaults are a supported, mod3D, Steam game that is not installed. An empty name becomes
    // "Game <id>", so id 4 gives "Game 4". showTag is set to 1 only when F::supportGameShow
    // rejects the finished row, so that check sees every other default already in place.
    explicit LibraryModelGame(std::int64_t id, QString name = {}) {
        vo.isSupport = true;
        vo.gameId = id;
        vo.gameName = name.isEmpty() ? QStringLiteral("Game %1").arg(id) : name;
        vo.gameType = GameType::mod3D;
        vo.platform = GamePlatformType::steam;
        vo.tavrelState = TavrelState::tavrelNotInstall;
        if (!F::supportGameShow(vo)) vo.showTag = 1;
    }
    LibraryModelGame& state(TavrelState s) {
        vo.tavrelState = s;
        return *this;
    }
    // origin3D rows land in the origin3D tab and never in installed3D or notInstalledConvertible,
    // as the tab test's games 6 and 7 show.
    LibraryModelGame& native() {
        vo.gameType = GameType::origin3D;
        return *this;
    }
    // addTime drives the date sort: larger values come first, and -1 is placed after every real
    // time.
    LibraryModelGame& added(std::int64_t t) {
        vo.addTime = t;
        return *this;
    }
    operator GameVO() const { return vo; }
};

// Builds an unsupported local app row through NotSupportAppExt::notSupportToVO, so its fields are
// whatever that conversion fills in. Platform code 3 gives steam per the platform table test. The
// tab test expects these rows to carry gameId -1.
GameVO local(std::int64_t n, QString name = {}) {
    LocalApp app;
    app.appId = QStringLiteral("app%1").arg(n);
    app.appName = name.isEmpty() ? QStringLiteral("Local %1").arg(n) : name;
    app.platformType = 3;
    return NotSupportAppExt::notSupportToVO(app);
}

using Ids = std::vector<std::int64_t>;
// A null GameList gives an empty vector, so a tab that returns no list reads as an empty tab
// instead of failing.
Ids ids(const GamePageViewModel::GameList& list) {
    Ids out;
    if (list)
        for (const auto& g : *list) out.push_back(g.gameId);
    return out;
}
// Takes its argument by value and returns the sorted copy, so the caller's vector is left
// untouched.
Ids sorted(Ids v) {
    std::sort(v.begin(), v.end());
    return v;
}

// The real managers, none started: the rules need only their lists.
class LibraryViewModel : public ::testing::Test {
protected:
    // The edition comes before the managers, which read it when made.
    struct FullEdition {
        // Runs in the first member's constructor. Members are built in declaration order, so the
        // edition and locale are set before any manager below reads them. Moving a manager above
        // this member would build it under the wrong edition.
        FullEdition() {
            tavrel::test::useEdition(true);
            S::load(QStringLiteral("en_US"));
        }
    } edition;
    // Declared before the OTA manager, which takes its address during construction.
    SpUtil sp;
    Windows3DModRepo modRepo{Windows3DModRepo::Deps{}};
    LocalAppsRepo localApps{LocalAppsRepo::Deps{}};
    GamingManager gaming{GamingManager::Deps{}};
    // The OTA manager gets only the settings store and the environment singleton; its other
    // dependencies are null.
    TavrelOta ota{TavrelOta::Deps{nullptr, nullptr, &sp, nullptr, &Environment::getInstance(), {}}};
    WindowsAutoTask autoTask{WindowsAutoTask::Deps{}};
    // Built in SetUp, after every manager it refers to through GameManagers. As a later member it
    // is also destroyed before them.
    std::unique_ptr<GamePageViewModel> vm;
    // Hold the two listener registrations for the whole test.
    Subscription games, apps;
    // Counts BaseViewModel::changed emissions. Tests reset it just before the calls they measure.
    int notified = 0;

    // Order matters here. The view model needs the managers, and the listeners need the view
    // model. The listeners replace the initial load by calling the two handlers directly on each
    // list assignment.
    void SetUp() override {
        vm = std::make_unique<GamePageViewModel>(
            GameManagers{modRepo, localApps, gaming, ota, autoTask});
        // The listeners init adds, without its load.
        games = modRepo.allSupportGames.listen(
            [this](const auto&) { GamePageViewModelTestPeer(*vm)._onGameListChanged(); });
        apps = modRepo.notSupportLocalApps.listen(
            [this](const auto&) { GamePageViewModelTestPeer(*vm)._onLocalAppChanged(); });
        QObject::connect(vm.get(), &BaseViewModel::changed, [this] { ++notified; });
    }
    // Each assignment triggers the games listener. The tests read the tabs right after, so they
    // rely on the handler having run before publish returns.
    void publish(std::vector<GameVO> list) {
        modRepo.allSupportGames = std::make_shared<const std::vector<GameVO>>(std::move(list));
    }
    // Same as publish, for the unsupported local apps; it triggers the local app handler instead.
    void publishLocal(std::vector<GameVO> list) {
        modRepo.notSupportLocalApps = std::make_shared<const std::vector<GameVO>>(std::move(list));
    }
};

// Seven supported games across states and types, plus two local apps that show up as -1. The local
// rows appear only in all and installedGames. Game 1 (appNotInstall) and native game 7 are left
// out of installedGames.
TEST_F(LibraryViewModel, EachTabHoldsItsGames) {
    publish({LibraryModelGame(1).state(TavrelState::appNotInstall), LibraryModelGame(2),
             LibraryModelGame(3).state(TavrelState::tavrelInstalling),
             LibraryModelGame(4).state(TavrelState::tavrelInstalled),
             LibraryModelGame(5).state(TavrelState::tavrelNeedUpdate),
             LibraryModelGame(6).native().state(TavrelState::tavrelNotInstall),
             LibraryModelGame(7).native().state(TavrelState::appNotInstall)});
    publishLocal({local(1), local(2)});
    const std::map<GamePageTab, Ids> expected = {
        {GamePageTab::all, {1, 2, 3, 4, 5, 6, 7, -1, -1}},
        {GamePageTab::allSupport, {1, 2, 3, 4, 5, 6, 7}},
        {GamePageTab::installedGames, {2, 3, 4, 5, 6, -1, -1}},
        {GamePageTab::origin3D, {6, 7}},
        {GamePageTab::installed3D, {4, 5}},
        {GamePageTab::notInstalledConvertible, {1}},
        {GamePageTab::notTavrel, {1, 2}},
    };
    for (const auto& [tab, want] : expected) {
        // Only membership is checked here; order is covered by the sort tests.
        EXPECT_EQ(sorted(ids(vm->getGamePageData(tab))), sorted(want))
            << gamePageTabPrinted(tab).toStdString();
    }
    // getInstalledApp holds the seven installedGames rows. Its last entry is a local row, so the
    // unsupported apps follow the supported ones.
    EXPECT_EQ(vm->getInstalledApp().size(), 7u);
    EXPECT_EQ(vm->getInstalledApp().back().gameId, -1) << "the unsupported ones last";
}

// The search applies to every tab and to getInstalledApp, and the search text persists across
// later list updates.
TEST_F(LibraryViewModel, ASearchNarrowsEveryTabAndAnEmptyListCountsZero) {
    publish({LibraryModelGame(1, QStringLiteral("原神")).state(TavrelState::tavrelInstalled),
             LibraryModelGame(2, QStringLiteral("Alpha"))});
    publishLocal({local(1, QStringLiteral("Yard")), local(2, QStringLiteral("Beta"))});
    // The expectations show "ys" matching game 1's Chinese name and neither Alpha, Yard nor Beta.
    // So the match is not a plain substring test on the characters.
    vm->filter(QStringLiteral("ys"));
    EXPECT_EQ(ids(vm->getGamePageData(GamePageTab::allSupport)), (Ids{1}));
    // The result is dereferenced, so a tab with no matches must still return a non-null, empty
    // list.
    EXPECT_EQ(vm->getGamePageData(GamePageTab::notTavrel)->size(), 0u);
    // Only game 1 is left, and it is installed, so getInstalledApp has one row.
    EXPECT_EQ(vm->getInstalledApp().size(), 1u);
    vm->filter(QStringLiteral("y"));
    EXPECT_EQ(vm->getGamePageData(GamePageTab::all)->size(), 2u) << "原神 and Yard";
    // An empty search text restores all four rows: two games and two local apps.
    vm->filter(QString());
    EXPECT_EQ(vm->getGamePageData(GamePageTab::all)->size(), 4u);
    // A list change applies the kept text.
    vm->filter(QStringLiteral("alp"));
    // The search "alp" was set before this list existed, and it still narrows the new list to
    // Alpha and Alpine.
    publish({LibraryModelGame(2, QStringLiteral("Alpha")),
             LibraryModelGame(3, QStringLiteral("Alpine"))});
    EXPECT_EQ(sorted(ids(vm->getGamePageData(GamePageTab::allSupport))), (Ids{2, 3}));
}

// Tabs are computed on first read, not on publish. The first round costs one computation per tab
// (7 in all), and the next two rounds reuse the cached lists.
TEST_F(LibraryViewModel, TabsAreWorkedOutOncePerNotification) {
    publish({LibraryModelGame(1), LibraryModelGame(2).state(TavrelState::tavrelInstalled)});
    const int before = vm->tabComputations();
    for (int round = 0; round < 3; ++round)
        for (GamePageTab tab : kGamePageTabs) (void)vm->getGamePageData(tab);
    EXPECT_EQ(vm->tabComputations() - before, 7);
    // setGameSort notifies and drops every cached tab, so the single read after it costs exactly
    // one more computation.
    vm->setGameSort(GameSort::alphabetical);
    (void)vm->getGamePageData(GamePageTab::allSupport);
    EXPECT_EQ(vm->tabComputations() - before, 8) << "a notification drops the worked-out lists";
}

// Each toggle flips one tab in or out of the collapsed set and notifies, so four toggles give
// notified == 4.
TEST_F(LibraryViewModel, SettersMakeANewSetAndAlwaysNotify) {
    publish({LibraryModelGame(1)});
    notified = 0;
    vm->expandOrCollapseTab(GamePageTab::installed3D);
    vm->expandOrCollapseTab(GamePageTab::notTavrel);
    EXPECT_EQ(vm->collapsedTabs(),
              (std::set<GamePageTab>{GamePageTab::installed3D, GamePageTab::notTavrel}));
    vm->expandOrCollapseTab(GamePageTab::origin3D);
    vm->expandOrCollapseTab(GamePageTab::origin3D);
    EXPECT_EQ(vm->collapsedTabs(),
              (std::set<GamePageTab>{GamePageTab::installed3D, GamePageTab::notTavrel}))
        << "two toggles restore the set";
    EXPECT_EQ(notified, 4);

    // Selecting a tab clears the collapsed set. The repeated select and the sort change notify
    // even when nothing changes, taking the count from 4 to 7.
    vm->setSelectTab(GamePageTab::installed3D);
    EXPECT_TRUE(vm->collapsedTabs().empty()) << "selecting a tab expands every section";
    vm->setSelectTab(GamePageTab::installed3D);
    vm->setGameSort(GameSort::date);
    EXPECT_EQ(notified, 7) << "the same value notifies too";
}

// Checks alphabetical order as a strict weak ordering. For every pair, less(a, b) must equal
// rank(a) < rank(b), where a row's index is its rank. Names in one row are therefore equivalent,
// and less(a, a) is false.
TEST(GameVOSortOrder, AlphabeticalClassesAndDateAsStrictLess) {
    tavrel::test::useEdition(true);
    // Each row is one class in order; names within a row share their key. Latin letters
    // (case ignored), then Chinese by pinyin initial, then everything else by its first
    // character (an empty name has the empty key, before any character).
    const std::vector<std::vector<const char*>> classes = {
        {"apple", "Avocado"}, {"banana"}, {"Zebra"}, {"阿狸"},
        {"北京", "白"},       {"中国"},   {""},      {"1942"},
        {"9 lives"},          {"_x"}};
    const auto less = GameVOSort::sorter(GameSort::alphabetical);
    std::vector<GameVO> all;
    std::map<QString, std::size_t> classOf;
    for (std::size_t c = 0; c < classes.size(); ++c)
        for (const char* n : classes[c]) {
            // Ids follow insertion order. The name is set after construction, so even the empty
            // name replaces the builder's "Game <id>" default.
            all.push_back(LibraryModelGame(std::int64_t(all.size()), QString()).vo);
            all.back().gameName = QString::fromUtf8(n);
            // classOf is keyed by name, so every name in the table must be distinct.
            classOf[all.back().gameName] = c;
        }
    for (const GameVO& a : all) {
        EXPECT_FALSE(less(a, a));
        for (const GameVO& b : all) {
            const auto ca = classOf[a.gameName], cb = classOf[b.gameName];
            EXPECT_EQ(less(a, b), ca < cb)
                << a.gameName.toStdString() << " / " << b.gameName.toStdString();
        }
    }
    // Reversing the list gives the sort a fully out-of-order start. Ranks must then be
    // non-decreasing, and no order inside a row is required.
    std::vector<GameVO> shuffled(all.rbegin(), all.rend());
    GameVOSort::sort(shuffled, GameSort::alphabetical);
    for (std::size_t i = 1; i < shuffled.size(); ++i)
        EXPECT_LE(classOf[shuffled[i - 1].gameName], classOf[shuffled[i].gameName]);

    // Date: newest first, -1 last, whole 64-bit values (no subtraction that could wrap).
    const std::int64_t big = std::numeric_limits<std::int64_t>::max();
    // The expected order is int64 max (id 3), then 1'700'000'000'000 (id 2), then 5 (id 4), then
    // both -1 rows in either order.
    std::vector<GameVO> dated = {LibraryModelGame(1).added(-1),
                                 LibraryModelGame(2).added(1'700'000'000'000),
                                 LibraryModelGame(3).added(big), LibraryModelGame(4).added(5),
                                 LibraryModelGame(5).added(-1)};
    GameVOSort::sort(dated, GameSort::date);
    EXPECT_EQ(dated[0].gameId, 3);
    EXPECT_EQ(dated[1].gameId, 2);
    EXPECT_EQ(dated[2].gameId, 4);
    EXPECT_EQ(dated[3].addTime, -1);
    EXPECT_EQ(dated[4].addTime, -1);
    const auto byDate = GameVOSort::sorter(GameSort::date);
    // The two -1 rows must be equivalent, so neither direction may report less.
    EXPECT_FALSE(byDate(dated[3], dated[4]));
    EXPECT_FALSE(byDate(dated[4], dated[3]));
    // The extremes, max against -1, must order correctly in both directions.
    EXPECT_TRUE(byDate(LibraryModelGame(1).added(big), LibraryModelGame(2).added(-1)));
    EXPECT_FALSE(byDate(LibraryModelGame(2).added(-1), LibraryModelGame(1).added(big)));
}

// The default sort is by date, newest first: add times 30, 20 and 10 give ids 1, 3, 2.
// Alphabetical ignores case and puts Latin before Chinese: Alpha, beta, 中国 gives 2, 1, 3.
TEST_F(LibraryViewModel, TheChosenSortOrdersEveryTab) {
    publish({LibraryModelGame(1, QStringLiteral("beta")).added(30),
             LibraryModelGame(2, QStringLiteral("Alpha")).added(10),
             LibraryModelGame(3, QStringLiteral("中国")).added(20)});
    EXPECT_EQ(ids(vm->getGamePageData(GamePageTab::allSupport)), (Ids{1, 3, 2}));
    vm->setGameSort(GameSort::alphabetical);
    EXPECT_EQ(ids(vm->getGamePageData(GamePageTab::allSupport)), (Ids{2, 1, 3}));
}

// The view model of a rebuild: its own managers, fed the same lists from scratch.
struct Rebuilt {
    SpUtil sp;
    Windows3DModRepo modRepo{Windows3DModRepo::Deps{}};
    LocalAppsRepo localApps{LocalAppsRepo::Deps{}};
    GamingManager gaming{GamingManager::Deps{}};
    TavrelOta ota{TavrelOta::Deps{nullptr, nullptr, &sp, nullptr, &Environment::getInstance(), {}}};
    WindowsAutoTask autoTask{WindowsAutoTask::Deps{}};
    // Declared after the managers it refers to, so it is built after them and destroyed before
    // them.
    GamePageViewModel vm{GameManagers{modRepo, localApps, gaming, ota, autoTask}};
    // The sort and search are set before any list arrives. Then each list is assigned and its
    // handler called directly, because no listeners are registered here. The result is the
    // from-scratch state a patched view model must match.
    Rebuilt(const std::vector<GameVO>& games, const std::vector<GameVO>& local, GameSort sort,
            const QString& keyword) {
        vm.setGameSort(sort);
        vm.filter(keyword);
        modRepo.allSupportGames = std::make_shared<const std::vector<GameVO>>(games);
        GamePageViewModelTestPeer(vm)._onGameListChanged();
        modRepo.notSupportLocalApps = std::make_shared<const std::vector<GameVO>>(local);
        GamePageViewModelTestPeer(vm)._onLocalAppChanged();
    }
};

// A new list in which a few games changed state is applied to the tabs already worked out
// (none is worked out anew) and every tab then holds what a rebuild gives, in its order: for
// both orders, with and without a search, through games that change sections, move among
// equal keys, or stay. A renamed game rebuilds, and still lands right.
TEST_F(LibraryViewModel, AChangedGameTakesThePlaceARebuildGives) {
    using State = TavrelState;
    // Several games share add time 5 or the default, and many names share first letters. So under
    // either sort a changed game may move among equal keys.
    const std::vector<GameVO> start = {
        LibraryModelGame(1, QStringLiteral("Alpha")).state(State::tavrelInstalled).added(5),
        LibraryModelGame(2, QStringLiteral("Atlas")).added(5),
        LibraryModelGame(3, QStringLiteral("Beta")).added(5),
        LibraryModelGame(4, QStringLiteral("Bravo")).state(State::appNotInstall).added(3),
        LibraryModelGame(5, QStringLiteral("阿狸")).state(State::tavrelInstalling).added(3),
        LibraryModelGame(6, QStringLiteral("Canyon")).state(State::tavrelNeedUpdate),
        LibraryModelGame(7, QStringLiteral("Cargo")).state(State::appNotInstall),
        LibraryModelGame(8, QStringLiteral("中国")),
        LibraryModelGame(9, QStringLiteral("Delta")).state(State::tavrelInstalled).added(9),
        LibraryModelGame(10, QStringLiteral("Aurora")).native().state(State::appNotInstall),
        LibraryModelGame(11, QStringLiteral("Dawn")).native().added(5),
        LibraryModelGame(12, QStringLiteral("Basalt")).state(State::appNotInstall).added(5),
    };
    const std::vector<GameVO> locals = {local(1, QStringLiteral("Arcade")),
                                        local(2, QStringLiteral("Zed"))};
    struct Step {
        std::vector<std::pair<std::size_t, State>> changes;  // index in the list, new state
        QString rename;                                      // of the first changed game
        // Whether publishing this step's list must count as one patch instead of a recomputation.
        bool patched;
    };
    const std::vector<Step> steps = {
        {{{2, State::tavrelInstalling}}, {}, true},  // leaves notTavrel, heavier
        {{{2, State::tavrelInstalled}}, {}, true},   // joins installed3D
        {{{6, State::tavrelNotInstall}}, {}, true},  // moves up inside notTavrel
        {{{2, State::tavrelNeedUpdate}}, {}, true},  // the same weight and sections
        {{{9, State::tavrelNotInstall}}, {}, true},  // a native game gets its PC's copy
        {{{0, State::tavrelNotInstall}, {7, State::tavrelInstalling}}, {}, true},
        {{{3, State::tavrelNotInstall}}, QStringLiteral("Zulu"), false},
        {{{4, State::tavrelInstalled}}, {}, true},
    };
    // Four runs: each sort, with no search and with "a". Each run republishes the start list and
    // the locals over the previous run's state.
    for (const GameSort sort : {GameSort::date, GameSort::alphabetical}) {
        for (const QString& keyword : {QString(), QStringLiteral("a")}) {
            SCOPED_TRACE(gameSortPrinted(sort).toStdString() + " '" + keyword.toStdString() + "'");
            std::vector<GameVO> listed = start;
            vm->setGameSort(sort);
            vm->filter(keyword);
            publish(listed);
            publishLocal(locals);
            // Reading every tab fills the cache. A later patch then has computed tabs to update,
            // and an unchanged tabComputations shows that none was recomputed.
            for (GamePageTab tab : kGamePageTabs) (void)vm->getGamePageData(tab);
            for (std::size_t s = 0; s < steps.size(); ++s) {
                SCOPED_TRACE(s);
                // listed carries changes forward, so each step starts from the previous step's
                // list, not from start.
                for (const auto& [at, state] : steps[s].changes) listed[at].tavrelState = state;
                if (!steps[s].rename.isEmpty())
                    listed[steps[s].changes.front().first].gameName = steps[s].rename;
                const int patched = vm->patchedChanges();
                const int computed = vm->tabComputations();
                publish(listed);
                // A patched step must add exactly one patch. The rename step must add none.
                EXPECT_EQ(vm->patchedChanges() - patched, steps[s].patched ? 1 : 0);
                if (steps[s].patched) {
                    EXPECT_EQ(vm->tabComputations(), computed) << "no tab worked out anew";
                }
                // Every tab, plus supportGames and filteredSupportGames, must equal the fresh view
                // model element by element, so order is checked too.
                Rebuilt fresh(listed, locals, sort, keyword);
                for (GamePageTab tab : kGamePageTabs) {
                    EXPECT_EQ(*vm->getGamePageData(tab), *fresh.vm.getGamePageData(tab))
                        << gamePageTabPrinted(tab).toStdString();
                }
                EXPECT_EQ(*vm->supportGames(), *fresh.vm.supportGames());
                EXPECT_EQ(*vm->filteredSupportGames(), *fresh.vm.filteredSupportGames());
            }
        }
    }
}

TEST(NotSupportToVO, ALocalExecutableIsOfUnknownPlatform) {
    // Maps each local app's platform code to a platform. Both 1 and the unlisted 9 give unknown.
    const std::pair<std::int64_t, GamePlatformType> cases[] = {{1, GamePlatformType::unknown},
                                                               {3, GamePlatformType::steam},
                                                               {4, GamePlatformType::epic},
                                                               {5, GamePlatformType::plorix},
                                                               {9, GamePlatformType::unknown}};
    for (const auto& [type, platform] : cases) {
        LocalApp app;
        app.appId = QStringLiteral("x");
        app.platformType = type;
        EXPECT_EQ(NotSupportAppExt::notSupportToVO(app).platform, platform) << type;
    }
}

// After the count, the list handler's debug line names each game as [name, state, type, platform]
// in list order, under the GamePadViewModel category.
TEST_F(LibraryViewModel, TheListLogLineNamesEachGame) {
    test::LogCapture log;
    publish({LibraryModelGame(1, QStringLiteral("One")).state(TavrelState::tavrelInstalled),
             LibraryModelGame(2, QStringLiteral("Two")).native()});
    const auto lines = log.messages(QStringLiteral("DEBUG"), QStringLiteral("GamePadViewModel"));
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back(),
              QStringLiteral("_onGameListChanged size 2, [One, tavrelInstalled, mod3D, steam],"
                             "[Two, tavrelNotInstall, origin3D, steam]"));
    // One game's change names it anew, the others as before.
    const int patched = vm->patchedChanges();
    // Only game 2 changes, and that change is patched. The line must still list both games, with
    // game 2's new state.
    publish(
        {LibraryModelGame(1, QStringLiteral("One")).state(TavrelState::tavrelInstalled),
         LibraryModelGame(2, QStringLiteral("Two")).native().state(TavrelState::tavrelInstalled)});
    ASSERT_EQ(vm->patchedChanges(), patched + 1);
    EXPECT_EQ(log.messages(QStringLiteral("DEBUG"), QStringLiteral("GamePadViewModel")).back(),
              QStringLiteral("_onGameListChanged size 2, [One, tavrelInstalled, mod3D, steam],"
                             "[Two, tavrelInstalled, origin3D, steam]"));
}

}  // namespace

namespace {

// The last list line the library view model wrote.
QString lastListLine(test::LogCapture& log) {
    // Returns an empty QString when no list line was captured, so a missing line fails by value
    // instead of by indexing an empty list.
    const auto lines = log.messages(QStringLiteral("DEBUG"), QStringLiteral("GamePadViewModel"));
    return lines.empty() ? QString() : lines.back();
}

}  // namespace

// The repository's word on which games changed stands in for comparing the lists: a told
// change is applied without a comparison and ends as a rebuild would, list line included; a
// word for another pair of lists, or none, is worked out by comparing; a told change that
// cannot be applied game by game (a renamed game) rebuilds.
TEST_F(LibraryViewModel, AToldChangeIsAppliedWithoutComparingTheLists) {
    using TS = TavrelState;
    // The repository can report: exactly the changed places; those places plus one unchanged
    // neighbour; a change whose before list is another object holding the same games; or nothing.
    enum class Told { exactly, withAnUnchangedGame, forOtherLists, nothing };
    struct Step {
        const char* name;
        std::vector<std::pair<std::size_t, TS>> changes;  // index in the list, new state
        QString rename;                                   // of the first changed game
        Told told;
        // compared and patched say whether comparedLists and patchedChanges must each rise by
        // exactly one.
        bool compared, patched;
    };
    // Only "a word for other lists" and "no word" expect a comparison. The rename is told but
    // expects neither a comparison nor a patch, so it rebuilds.
    const std::vector<Step> steps = {
        // A longer state name early in the line moves every later game's part.
        {"told", {{0, TS::tavrelInstalling}}, {}, Told::exactly, false, true},
        {"told two",
         {{1, TS::tavrelInstalled}, {5, TS::appNotInstall}},
         {},
         Told::exactly,
         false,
         true},
        {"told with an unchanged game",
         {{0, TS::tavrelInstalled}},
         {},
         Told::withAnUnchangedGame,
         false,
         true},
        {"a word for other lists",
         {{2, TS::tavrelNeedUpdate}},
         {},
         Told::forOtherLists,
         true,
         true},
        {"no word", {{3, TS::tavrelInstalling}}, {}, Told::nothing, true, true},
        {"told a rename",
         {{4, TS::tavrelInstalled}},
         QStringLiteral("Zulu"),
         Told::exactly,
         false,
         false},
        {"told a native game", {{6, TS::tavrelInstalled}}, {}, Told::exactly, false, true},
        {"told a hidden game", {{7, TS::tavrelInstalled}}, {}, Told::exactly, false, true},
        {"told the last game", {{8, TS::tavrelInstalling}}, {}, Told::exactly, false, true},
    };
    for (const QString& keyword : {QString(), QStringLiteral("a")}) {
        SCOPED_TRACE("'" + keyword.toStdString() + "'");
        // No sort is set in this test, so the rebuild below reads the view model's current sort.
        std::vector<GameVO> listed = {
            LibraryModelGame(1, QStringLiteral("Alpha")).added(5),
            LibraryModelGame(2, QStringLiteral("Atlas")).state(TS::tavrelInstalling).added(7),
            LibraryModelGame(3, QStringLiteral("Beta")).added(5),
            LibraryModelGame(4, QStringLiteral("Bravo")).state(TS::appNotInstall).added(3),
            LibraryModelGame(5, QStringLiteral("Cargo")).added(9),
            LibraryModelGame(6, QStringLiteral("Canyon")).state(TS::tavrelInstalled),
            LibraryModelGame(7, QStringLiteral("Aurora")).native().state(TS::appNotInstall),
            LibraryModelGame(8, QStringLiteral("Hidden")),
            LibraryModelGame(9, QStringLiteral("Delta")),
        };
        // A game this edition does not show: no part of the line, in none of the lists.
        listed[7].showTag = listed[7].showTag ? std::nullopt : std::optional<std::int64_t>(1);
        // The search is set before publishing, so the first publish and every patch run under it.
        vm->filter(keyword);
        publish(listed);
        for (GamePageTab tab : kGamePageTabs) (void)vm->getGamePageData(tab);
        // Capture starts after the initial publish, so it sees only the steps' lines and the
        // Rebuilt ones.
        test::LogCapture log;
        for (const Step& step : steps) {
            SCOPED_TRACE(step.name);
            std::vector<std::size_t> places;
            for (const auto& [at, state] : step.changes) {
                listed[at].tavrelState = state;
                places.push_back(at);
            }
            if (!step.rename.isEmpty()) listed[step.changes.front().first].gameName = step.rename;
            // The extra place is the next index, whose row did not change. The only step using
            // this changes index 0, so index 1 exists.
            if (step.told == Told::withAnUnchangedGame) places.push_back(places.back() + 1);
            const auto next = std::make_shared<const std::vector<GameVO>>(listed);
            std::shared_ptr<GameListChange> change;
            if (step.told != Told::nothing) {
                change = std::make_shared<GameListChange>();
                // before points at the list object the repository holds right now. Only the
                // forOtherLists step swaps it out.
                change->before = modRepo.allSupportGames.value();
                change->after = next;
                change->places = places;
            }
            // The same games in another list object: a word about it says nothing of this one.
            const auto other =
                std::make_shared<const std::vector<GameVO>>(*modRepo.allSupportGames.value());
            // The copy holds the same games as the current list but is a different object, so the
            // view model must fall back to comparing the lists.
            if (step.told == Told::forOtherLists) change->before = other;
            const int compared = vm->comparedLists();
            const int patched = vm->patchedChanges();
            const int computed = vm->tabComputations();
            // Hands over the new list together with the optional change record.
            modRepo.publishSupportGames(next, change);
            EXPECT_EQ(vm->comparedLists() - compared, step.compared ? 1 : 0);
            EXPECT_EQ(vm->patchedChanges() - patched, step.patched ? 1 : 0);
            if (step.patched) {
                EXPECT_EQ(vm->tabComputations(), computed);
            }
            // Building Rebuilt writes its own list line. The patched view model's last line, taken
            // before, must equal it.
            const QString line = lastListLine(log);
            // This test publishes no local apps, so the rebuild gets none either.
            Rebuilt fresh(listed, {}, vm->gameSort(), keyword);
            EXPECT_EQ(line, lastListLine(log));
            for (GamePageTab tab : kGamePageTabs) {
                EXPECT_EQ(*vm->getGamePageData(tab), *fresh.vm.getGamePageData(tab))
                    << gamePageTabPrinted(tab).toStdString();
            }
            EXPECT_EQ(*vm->supportGames(), *fresh.vm.supportGames());
            EXPECT_EQ(*vm->filteredSupportGames(), *fresh.vm.filteredSupportGames());
        }
    }
}
