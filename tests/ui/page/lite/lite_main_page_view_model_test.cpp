/*
 * Tests the Lite page's view model against real, unstarted managers. GameOrder's weight, ordering
 * and search rules are checked on their own, and the list, selection and search behaviour is
 * driven by assigning new lists to the mod repository. The first fixture never calls init; it
 * wires only the game-list listener through the test peer, so each publish reaches the view model
 * at once without a load. The started fixture calls init and checks that dispose, and also plain
 * destruction, stop the view model from following the managers.
 */
#include "ui/page/lite/lite_main_page_view_model.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "../../kit/kit_fixture.h"
#include "edition/flavors.h"
#include "lite_main_page_view_model_test_peer.h"
#include "manager/auto_task/windows_auto_task.h"
#include "manager/business/environment.h"
#include "manager/database/sp.h"
#include "manager/gaming/gaming_manager.h"
#include "manager/local_apps/local_apps_repo.h"
#include "manager/mod/windows_3d_mod_repo.h"
#include "manager/ota/tavrel_ota.h"
#include "support/qt_test_util.h"

using namespace tavrel;

namespace {

// A catalogue game that this edition lists.
struct LiteModelGame {
    GameVO vo;
    explicit LiteModelGame(std::int64_t id, QString name = {}) {
        vo.isSupport = true;
        vo.gameId = id;
        vo.gameName = name.isEmpty() ? QStringLiteral("Game %1").arg(id) : name;
        vo.gameType = GameType::mod3D;
        vo.platform = GamePlatformType::steam;
        vo.tavrelState = TavrelState::tavrelNotInstall;
        // Any game the edition would not show gets show tag 1, so every built game is listed.
        // hidden() flips the tag between set and empty, the opposite of what this constructor
        // chose.
        if (!F::supportGameShow(vo)) vo.showTag = 1;  // the tag this edition lists
    }
    LiteModelGame& state(TavrelState s) {
        vo.tavrelState = s;
        return *this;
    }
    LiteModelGame& hidden() {
        vo.showTag = vo.showTag ? std::nullopt : std::optional<std::int64_t>(1);
        return *this;
    }
    operator GameVO() const { return vo; }
};

// The managers read the edition when they are made; the Lite edition's listing rule.
struct LiteModelEdition {
    LiteModelEdition() { test::useEdition(false); }
};

// The real managers, none started: the view model's list rules need only their lists.
class LiteViewModel : public ::testing::Test {
protected:
    LiteModelEdition edition;
    SpUtil sp;
    Windows3DModRepo modRepo{Windows3DModRepo::Deps{}};
    LocalAppsRepo localApps{LocalAppsRepo::Deps{}};
    GamingManager gaming{GamingManager::Deps{}};
    TavrelOta ota{TavrelOta::Deps{nullptr, nullptr, &sp, nullptr, &Environment::getInstance(), {}}};
    WindowsAutoTask autoTask{WindowsAutoTask::Deps{}};
    // Built in SetUp after all the managers, which it receives by reference.
    std::unique_ptr<LiteMainPageViewModel> vm;

    void SetUp() override {
        // init() is never called, so only the listener subscribed below reacts to the repository.
        vm = std::make_unique<LiteMainPageViewModel>(
            GameManagers{modRepo, localApps, gaming, ota, autoTask});
        // The listeners init adds, without its load.
        subscriptionGames = modRepo.allSupportGames.listen(
            [this](const auto&) { LiteMainPageViewModelTestPeer(*vm)._onGameListChanged(); });
    }

    void publish(std::vector<GameVO> games) {
        modRepo.allSupportGames = std::make_shared<const std::vector<GameVO>>(std::move(games));
    }

    // Flattens a list to its ids in order; a null list gives an empty vector.
    std::vector<std::int64_t> ids(const LiteMainPageViewModel::GameList& list) const {
        std::vector<std::int64_t> out;
        if (list)
            for (const auto& g : *list) out.push_back(g.gameId);
        return out;
    }

    // Declared after vm, so it is destroyed before vm and the listener that calls into vm is
    // released first.
    Subscription subscriptionGames;
};

using Ids = std::vector<std::int64_t>;

// before(a, b) must equal weight(a) > weight(b), so states of equal weight order neither way. For
// example, installed and updating both weigh 2, and neither comes before the other.
TEST(GameOrderWeights, FollowTheStateAndFormAStrictLess) {
    LiteModelEdition edition;
    struct Case {
        TavrelState state;
        int weight;
    };
    const std::vector<Case> cases = {
        {TavrelState::appNotInstall, -1},     {TavrelState::tavrelNotInstall, 0},
        {TavrelState::tavrelInstalling, 1},   {TavrelState::tavrelInstalled, 2},
        {TavrelState::tavrelReinstalling, 2}, {TavrelState::tavrelNeedUpdate, 2},
        {TavrelState::tavrelUpdating, 2}};
    for (const Case& c : cases) {
        EXPECT_EQ(GameOrder::weight(c.state), c.weight) << static_cast<int>(c.state);
        for (const Case& d : cases) {
            const GameVO a = LiteModelGame(1).state(c.state), b = LiteModelGame(2).state(d.state);
            EXPECT_EQ(GameOrder::before(a, b), c.weight > d.weight);
            EXPECT_FALSE(GameOrder::before(a, b) && GameOrder::before(b, a));
        }
        const GameVO a = LiteModelGame(1).state(c.state);
        EXPECT_FALSE(GameOrder::before(a, a)) << "irreflexive";
    }
}

// Matching ignores case. Leading spaces are dropped and trailing ones kept, so "game " matches
// inside "Game One" but "one " does not, and an all-blank keyword matches everything. Pinyin
// matches whole or by initials, but not with a space inside.
TEST(GameOrderMatch, NameOrPinyinContainsTheTypedText) {
    LiteModelEdition edition;
    struct Case {
        const char* name;
        const char* keyword;
        bool matches;
    };
    const std::vector<Case> cases = {
        {"原神", "yuanshen", true},  {"原神", "ys", true},         {"原神", "YuanS", true},
        {"原神", "原", true},        {"原神", "yuan shen", false}, {"原神", "  ys", true},
        {"原神", "ys ", false},      {"Game One", "   ", true},    {"Game One", "game ", true},
        {"Game One", "one ", false}, {"Game One", "", true},       {"Game One", "two", false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(GameOrder::matches(LiteModelGame(1, QString::fromUtf8(c.name)),
                                     QString::fromUtf8(c.keyword)),
                  c.matches)
            << c.name << " / '" << c.keyword << "'";
    }
}

// Game 3 is hidden, so weights 2, 1, 0 and -1 give the order 4, 5, 2, 1, and the first, 4, is
// selected.
TEST_F(LiteViewModel, ListsTheEditionsGamesByWeightAndSelectsTheFirst) {
    publish({LiteModelGame(1).state(TavrelState::appNotInstall), LiteModelGame(2),
             LiteModelGame(3).hidden(), LiteModelGame(4).state(TavrelState::tavrelInstalled),
             LiteModelGame(5).state(TavrelState::tavrelInstalling)});
    EXPECT_EQ(ids(vm->supportGames()), (Ids{4, 5, 2, 1}));
    EXPECT_EQ(vm->filteredSupportGames(), vm->supportGames());
    EXPECT_EQ(vm->selectedGameId(), 4);
    ASSERT_TRUE(vm->getSelectItem());
    EXPECT_EQ(vm->getSelectItem()->gameId, 4);

    // An install that finishes moves the game up at the next change; the selection stays.
    publish({LiteModelGame(1).state(TavrelState::appNotInstall),
             LiteModelGame(2).state(TavrelState::tavrelInstalled),
             LiteModelGame(4).state(TavrelState::tavrelInstalled)});
    // Games 2 and 4 now share weight 2, and game 1 is last at index 2. Game 4 is still listed, so
    // the selection is kept rather than reset to the first.
    EXPECT_EQ(ids(vm->supportGames()).back(), 1);
    EXPECT_EQ(vm->supportGames()->at(2).gameId, 1);
    EXPECT_EQ(vm->selectedGameId(), 4);
}

// The only game is hidden, so the list is empty, the selected id is -1 and there is no selected
// item.
TEST_F(LiteViewModel, AnEmptyListSelectsNothing) {
    publish({LiteModelGame(3).hidden()});
    EXPECT_EQ(vm->selectedGameId(), -1);
    EXPECT_FALSE(vm->getSelectItem());
}

TEST_F(LiteViewModel, SearchKeepsClearsAndRestoresTheSelection) {
    publish({LiteModelGame(1, QStringLiteral("原神")), LiteModelGame(2, QStringLiteral("Alpha")),
             LiteModelGame(3, QStringLiteral("Beta"))});
    vm->selectItem(1);

    // While a keyword is set, displayedGames is the filtered list.
    vm->filter(QStringLiteral("ys"));
    EXPECT_EQ(ids(vm->filteredSupportGames()), (Ids{1}));
    EXPECT_EQ(vm->selectedGameId(), 1) << "a match keeps the selection";
    EXPECT_EQ(vm->displayedGames(), vm->filteredSupportGames());

    vm->filter(QStringLiteral("zzz"));
    EXPECT_TRUE(vm->filteredSupportGames()->empty());
    EXPECT_EQ(vm->selectedGameId(), -1) << "no match clears it";

    // Clearing the keyword shows the whole list again, and with no selection left the whole list's
    // first game is selected.
    vm->filter(QString());
    EXPECT_EQ(vm->displayedGames(), vm->supportGames());
    EXPECT_EQ(vm->selectedGameId(), vm->supportGames()->front().gameId);

    // A list change while the search hides the selection falls back to the whole list's first.
    vm->filter(QStringLiteral("beta"));
    EXPECT_EQ(vm->selectedGameId(), -1);
    publish({LiteModelGame(1, QStringLiteral("原神")), LiteModelGame(2, QStringLiteral("Alpha")),
             LiteModelGame(3, QStringLiteral("Beta")), LiteModelGame(4, QStringLiteral("Gamma"))});
    // The filter still leaves only Beta, yet the new selection is taken from the whole list's
    // front, not the filtered list's.
    EXPECT_EQ(ids(vm->filteredSupportGames()), (Ids{3}));
    EXPECT_EQ(vm->selectedGameId(), vm->supportGames()->front().gameId);
}

// Only the auto-loading listener is wired here. Setting the flag once must update isAutoLoading
// and emit changed exactly once.
TEST_F(LiteViewModel, MirrorsTheTaskFlag) {
    auto flag = autoTask.autoLoading.listen(
        [this](const bool&) { LiteMainPageViewModelTestPeer(*vm)._onAutoLoadingStatusChange(); });
    int changed = 0;
    QObject::connect(vm.get(), &BaseViewModel::changed, [&] { ++changed; });
    autoTask.autoLoading = true;
    EXPECT_TRUE(vm->isAutoLoading());
    EXPECT_EQ(changed, 1);
    autoTask.autoLoading = false;
    EXPECT_FALSE(vm->isAutoLoading());
}

// The view model as the page starts it: its own listeners, its own load.
class LiteViewModelStarted : public ::testing::Test {
protected:
    LiteModelEdition edition;
    SpUtil sp;
    Windows3DModRepo modRepo{Windows3DModRepo::Deps{}};
    LocalAppsRepo localApps{LocalAppsRepo::Deps{}};
    GamingManager gaming{GamingManager::Deps{}};
    TavrelOta ota{TavrelOta::Deps{nullptr, nullptr, &sp, nullptr, &Environment::getInstance(), {}}};
    WindowsAutoTask autoTask{WindowsAutoTask::Deps{}};
    // Initialised in member order after the managers it references, so they exist when it is made.
    std::unique_ptr<LiteMainPageViewModel> vm = std::make_unique<LiteMainPageViewModel>(
        GameManagers{modRepo, localApps, gaming, ota, autoTask});

    // No update check reaches a backend: there is no module to check.
    void SetUp() override { ota.otaItems.clear(); }

    void publish(std::vector<GameVO> games) {
        modRepo.allSupportGames = std::make_shared<const std::vector<GameVO>>(std::move(games));
    }
};

// With both repositories already ready, init's own load can finish and reach normal. After
// dispose, neither a new list nor a flag change may emit changed or alter what the view model
// holds.
TEST_F(LiteViewModelStarted, FollowsTheListsUntilDisposedAndNotAfter) {
    localApps.dataReady = true;
    modRepo.dataReady = true;  // its start-up is over: the page's opening load reloads
    vm->init();
    ASSERT_TRUE(test::spinUntil([&] { return vm->pageState() == PageState::normal; }));
    publish({LiteModelGame(1), LiteModelGame(2)});
    ASSERT_EQ(vm->supportGames()->size(), 2u);
    autoTask.autoLoading = true;
    EXPECT_TRUE(vm->isAutoLoading());

    int changed = 0;
    QObject::connect(vm.get(), &BaseViewModel::changed, [&] { ++changed; });
    vm->dispose();
    publish({LiteModelGame(3)});
    autoTask.autoLoading = false;
    EXPECT_EQ(changed, 0);
    EXPECT_EQ(vm->supportGames()->size(), 2u);
    EXPECT_TRUE(vm->isAutoLoading());

    // A view model that goes without dispose takes its listeners along.
    auto second = std::make_unique<LiteMainPageViewModel>(
        GameManagers{modRepo, localApps, gaming, ota, autoTask});
    second->init();
    ASSERT_TRUE(test::spinUntil([&] { return second->pageState() == PageState::normal; }));
    // Destroyed without dispose, so the publish and flag change that follow must not reach it.
    // Finishing without a crash is the whole check.
    second.reset();
    publish({LiteModelGame(4)});
    autoTask.autoLoading = true;
}

}  // namespace
