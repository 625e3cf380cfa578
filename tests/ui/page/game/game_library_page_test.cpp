// The game library page, its cards and the detail page: the rules by table, pixels by
// grab(), interaction by posted pointer events, locations through the router.
#include <gtest/gtest.h>

#include <QBuffer>
#include <QScrollBar>
#include <QTemporaryDir>
#include <memory>

#include "../../kit/kit_fixture.h"
#include "edition/flavors.h"
#include "facility/net/image_fetcher.h"
#include "generated/l10n.h"
#include "manager/auto_task/windows_auto_task.h"
#include "manager/business/environment.h"
#include "manager/database/sp.h"
#include "manager/gaming/gaming_manager.h"
#include "manager/local_apps/local_apps_repo.h"
#include "manager/mod/windows_3d_mod_repo.h"
#include "manager/ota/tavrel_ota.h"
#include "status_fit.h"
#include "support/log_capture.h"
#include "support/loopback_backend.h"
#include "support/test_ca.h"
#include "ui/image/net_image_cache.h"
#include "ui/page/full/full_main_page.h"
#include "ui/page/game/game_detail_page.h"
#include "ui/page/game/game_page.h"
#include "ui/router/route_args.h"
#include "ui/router/tavrel_router.h"
#include "ui/widget/marquee_text.h"
#include "ui/widget/search_bar.h"
#include "ui/widget/x_label.h"

namespace tavrel::test {
namespace {

using namespace std::chrono_literals;

// Encodes a solid block of one colour as PNG bytes; the backend serves these as cover or banner
// bodies, and the tests tell which picture a card shows by sampling a pixel's colour.
std::string pngOf(QSize size, QColor color) {
    QImage image(size, QImage::Format_ARGB32);
    image.fill(color);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes.toStdString();
}

// Builds a GameVO with test defaults: supported, a modded 3D Steam game not yet converted, named
// "Game <id>" and given the local app id 100 + id (id 5 gives "105"). The setters return the
// builder so they chain, and the conversion lets a builder stand wherever a GameVO is expected.
struct LibraryPageGame {
    GameVO vo;
    explicit LibraryPageGame(std::int64_t id, QString name = {}) {
        vo.isSupport = true;
        vo.gameId = id;
        vo.gameName = name.isEmpty() ? QStringLiteral("Game %1").arg(id) : name;
        vo.gameType = GameType::mod3D;
        vo.platform = GamePlatformType::steam;
        vo.tavrelState = TavrelState::tavrelNotInstall;
        vo.localAppId = QString::number(100 + id);
        // The check runs once, here, against the fields set so far, so a later state() or native()
        // does not revisit showTag.
        if (!F::supportGameShow(vo)) vo.showTag = 1;
    }
    LibraryPageGame& state(TavrelState s) {
        vo.tavrelState = s;
        return *this;
    }
    LibraryPageGame& native() {
        vo.gameType = GameType::origin3D;
        return *this;
    }
    LibraryPageGame& cover(QString url) {
        vo.coverImage = std::move(url);
        return *this;
    }
    LibraryPageGame& background(QString url) {
        vo.backgroundImage = std::move(url);
        return *this;
    }
    // Returns a copy of the record, so a converted game does not follow later changes to the
    // builder.
    operator GameVO() const { return vo; }
};

// ---- rules --------------------------------------------------------------------------------

TEST(GameCardRules, ImageSourceLabelAndBadge) {
    // Selects the same edition the page fixture uses, before any game is built.
    useEdition(true);
    // Each row gives a cover and an icon and the image source the card is expected to choose.
    struct Source {
        std::optional<QString> cover, icon;
        CardImageSource source;
    };
    // A drive letter followed by a slash or backslash, in either case, counts as a local file,
    // while "C:covers" counts as a network address. A non-empty cover decides even when an icon is
    // set; an empty cover falls back to the icon, and no usable text at all gives the placeholder.
    const Source sources[] = {
        {QStringLiteral("C:\\covers\\a.png"), std::nullopt, CardImageSource::localFile},
        {QStringLiteral("d:/covers/a.png"), QStringLiteral("C:\\i.png"),
         CardImageSource::localFile},
        {QStringLiteral("https://h/a.png"), QStringLiteral("C:\\i.png"), CardImageSource::network},
        {QStringLiteral("C:covers"), std::nullopt, CardImageSource::network},
        {QString(), QStringLiteral("C:\\i.png"), CardImageSource::iconArt},
        {std::nullopt, QString(), CardImageSource::placeholder},
        {std::nullopt, std::nullopt, CardImageSource::placeholder},
    };
    // Each row starts from a fresh game; the failure message prints the cover, or "-" when it is
    // absent.
    for (const auto& c : sources) {
        GameVO g = LibraryPageGame(1);
        g.coverImage = c.cover;
        g.iconPath = c.icon;
        EXPECT_EQ(cardImageSource(g), c.source)
            << c.cover.value_or(QStringLiteral("-")).toStdString();
    }
    // Walks the first seven state values: a modded game shows the 3D label only above state 2, a
    // native one above state 0. For s = 1 the modded game shows no label and the native one does.
    for (int s = 0; s <= 6; ++s) {
        const auto state = static_cast<TavrelState>(s);
        EXPECT_EQ(cardShows3DLabel(LibraryPageGame(1).state(state)), s > 2) << s;
        EXPECT_EQ(cardShows3DLabel(LibraryPageGame(1).native().state(state)), s > 0) << s;
    }
    // Each known platform maps to its own badge image; an unknown platform has none, so the card
    // is expected to draw no badge.
    EXPECT_EQ(cardPlatformBadge(GamePlatformType::steam),
              QStringLiteral("images/ic_platform_steam.png"));
    EXPECT_EQ(cardPlatformBadge(GamePlatformType::plorix),
              QStringLiteral("images/ic_platform_plorix.png"));
    EXPECT_EQ(cardPlatformBadge(GamePlatformType::epic),
              QStringLiteral("images/ic_platform_epic.png"));
    EXPECT_TRUE(cardPlatformBadge(GamePlatformType::unknown).isEmpty());
}

TEST(GameDetailLocation, AppIdsWithDelimitersComeBackUnchanged) {
    useEdition(true);
    // App ids holding characters that carry meaning in a location (&, #, +, %, spaces, an already
    // escaped sequence, non-Latin text) and an absent one.
    const std::optional<QString> appIds[] = {QStringLiteral("a&b"),  QStringLiteral("x#y"),
                                             QStringLiteral("1+1"),  QStringLiteral("50%"),
                                             QStringLiteral("a b"),  QStringLiteral("a%26b"),
                                             QStringLiteral("游戏"), std::nullopt};
    // Each id goes out through gameDetailLocation and back through parse and detailRouteArgs. An
    // absent id is expected back as the text "null", and the game id and platform survive as well.
    for (const auto& appId : appIds) {
        GameVO g = LibraryPageGame(7);
        g.localAppId = appId;
        g.platform = GamePlatformType::epic;
        const QString location = gameDetailLocation(g);
        SCOPED_TRACE(location.toStdString());
        // The parsed location fills the route args; the second member is left empty.
        const DetailRouteArgs d = detailRouteArgs(RouteArgs{RouteLocation::parse(location), {}});
        EXPECT_EQ(d.gameId, QStringLiteral("7"));
        EXPECT_EQ(d.appId, appId.value_or(QStringLiteral("null")));
        EXPECT_EQ(d.platform, GamePlatformType::epic);
    }
}

TEST(GameBannerHeight, TheSmallestAspectUpToSevenHundredFiftyUnits) {
    struct Case {
        int width;
        double pxPerUnit;
        int height;
    };
    // The expected heights follow width × 500 / 1532, rounded and capped at 750 units × pxPerUnit.
    // At 1.0, 766 gives 250 and 3064 would give 1000 but stops at 750; at 0.6 the cap is 450, so
    // 1532 gives 450, and 919 gives 299.9, rounded to 300.
    const Case cases[] = {{1532, 1.0, 500}, {766, 1.0, 250}, {3064, 1.0, 750}, {4000, 1.0, 750},
                          {1532, 0.6, 450}, {919, 0.6, 300}, {0, 1.0, 0}};
    for (const auto& c : cases)
        EXPECT_EQ(GameBanner::boxHeight(c.width, c.pxPerUnit), c.height) << c.width;
}

TEST(GameDetailFind, TheFirstCatalogueRecordMatchingEitherRuleThenTheLocalApps) {
    useEdition(true);
    // Two supported Steam games share local app 730; an unsupported one with id -1 owns app 999.
    GameVO a = LibraryPageGame(1), b = LibraryPageGame(2), local = LibraryPageGame(-1);
    a.localAppId = QStringLiteral("730");  // an earlier catalogue game sharing the local app
    b.localAppId = QStringLiteral("730");
    local.isSupport = false;
    local.localAppId = QStringLiteral("999");
    const std::vector<GameVO> supported = {a, b}, notSupported = {local};
    struct Case {
        std::optional<QString> gameId, appId;
        GamePlatformType platform;
        std::optional<std::int64_t> found;
    };
    // The app id rule needs the query's platform to match the Steam records: with epic, id 2 falls
    // back to the game id and id 5 finds nothing. Ids that are not a plain decimal such as "abc"
    // and "02" match nothing, and neither does an empty app id.
    const Case cases[] = {
        // a comes first and shares the local app: it is the game, not b of the game id.
        {QStringLiteral("2"), QStringLiteral("730"), GamePlatformType::steam, 1},
        {QStringLiteral("2"), QStringLiteral("730"), GamePlatformType::epic, 2},
        {QStringLiteral("2"), std::nullopt, GamePlatformType::steam, 2},
        {QStringLiteral("5"), QStringLiteral("730"), GamePlatformType::steam, 1},
        {QStringLiteral("5"), QStringLiteral("730"), GamePlatformType::epic, std::nullopt},
        {QStringLiteral("-1"), QStringLiteral("999"), GamePlatformType::steam, -1},
        {QStringLiteral("abc"), std::nullopt, GamePlatformType::steam, std::nullopt},
        {QStringLiteral("02"), std::nullopt, GamePlatformType::steam, std::nullopt},
        {QStringLiteral("x"), QString(), GamePlatformType::steam, std::nullopt},
    };
    for (const auto& c : cases) {
        // The lists are passed by pointer; the supported list is searched first, then the
        // unsupported one.
        const auto got = findDetailGame(&supported, &notSupported, c.gameId, c.appId, c.platform);
        SCOPED_TRACE(c.gameId.value_or(QStringLiteral("-")).toStdString());
        // Presence is asserted first, so the id comparison only runs when a game was expected and
        // found.
        ASSERT_EQ(got.has_value(), c.found.has_value());
        if (got) {
            EXPECT_EQ(got->gameId, *c.found);
        }
    }
    // -1 written in decimal is an id as well: the unsupported record is not in the first
    // pass, so the app id finds it.
}

// ---- pages --------------------------------------------------------------------------------

// The real managers without their start-up; the pages' rules need only their lists. The
// image cache fetches from a loopback HTTPS backend trusted through the test CA.
class GamePages : public ::testing::Test {
protected:
    // The fetcher trusts the test CA so it can reach the loopback HTTPS backend. It is made before
    // the cache, which keeps a raw pointer to it; the cache and the managers are then installed as
    // the shared instances that pages built later pick up.
    void SetUp() override {
        net::ImageFetchOptions o;
        o.tls = TestCa::shared().clientTls();
        o.connectTimeout = 10s;
        o.receiveTimeout = 10s;
        fetcher = std::make_unique<net::ImageFetcher>(o);
        images = std::make_unique<ui::NetImageCache>(fetcher.get());
        ui::NetImageCache::setSharedForTesting(images.get());
        setGameManagersForUiTesting(&managers);
    }
    // The window goes first and deferred deletions are flushed, so no widget still refers to the
    // shared cache or managers when they are uninstalled; the fetcher and cache members are
    // destroyed after this.
    void TearDown() override {
        win.reset();
        drainEvents();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        setGameManagersForUiTesting(nullptr);
        ui::NetImageCache::setSharedForTesting(nullptr);
    }

    // Replaces the repository's list with a whole new shared list, as a reload would, and drains
    // events so pages react before the test goes on.
    void publish(std::vector<GameVO> games) {
        modRepo.allSupportGames = std::make_shared<const std::vector<GameVO>>(std::move(games));
        drainEvents();
    }

    // A library page in a window at the full edition's factor, past its load.
    GamePage* openLibrary(QSize size = QSize(1000, 700)) {
        // The window's 0.6 factor is the full edition's pixels per unit; the stretch makes the
        // page fill the window, so grid sizes depend on the window size.
        win = std::make_unique<KitWindow>(size, 0.6);
        auto* page = win->add(new GamePage(managers), {});
        win->layout->setStretch(0, 1);
        // Switching straight to the normal state skips the page's load.
        page->viewModel()->changeState(PageState::normal);
        drainEvents();
        return page;
    }

    // The edition comes before the managers, which read it when made.
    struct FullEdition {
        FullEdition() {
            useEdition(true);
            S::load(QStringLiteral("en_US"));
        }
    } edition;
    SpUtil sp;
    Windows3DModRepo modRepo{Windows3DModRepo::Deps{}};
    LocalAppsRepo localApps{LocalAppsRepo::Deps{}};
    GamingManager gaming{GamingManager::Deps{}};
    // Only the preferences store and the environment singleton are given; the other dependencies
    // stay null.
    TavrelOta ota{TavrelOta::Deps{nullptr, nullptr, &sp, nullptr, &Environment::getInstance(), {}}};
    WindowsAutoTask autoTask{WindowsAutoTask::Deps{}};
    // Holds references to the five members above, which must therefore be declared before it.
    GameManagers managers{modRepo, localApps, gaming, ota, autoTask};
    LoopbackBackend backend;
    std::unique_ptr<net::ImageFetcher> fetcher;
    std::unique_ptr<ui::NetImageCache> images;
    std::unique_ptr<KitWindow> win;
};

// Game 1 is converted, games 2 and 3 are modded but unconverted, and game 4 is native, so the
// overview counts 4 and the unconverted chip counts 2.
TEST_F(GamePages, ChipsCountSectionsFollowTheTabAndAChipExpandsAll) {
    auto* page = openLibrary();
    publish({LibraryPageGame(1).state(TavrelState::tavrelInstalled), LibraryPageGame(2),
             LibraryPageGame(3), LibraryPageGame(4).native().state(TavrelState::tavrelNotInstall)});
    GameLibraryBody* body = page->body();
    ASSERT_NE(body, nullptr);
    EXPECT_EQ(body->chipLabel(GamePageTab::allSupport)->text(),
              QStringLiteral("3D Game Overview (4)"));
    EXPECT_EQ(body->chipLabel(GamePageTab::notTavrel)->text(),
              QStringLiteral("Unconverted 3D Games (2)"));
    for (GamePageTab tab : GameLibraryBody::kChipTabs) EXPECT_TRUE(body->chip(tab)->isVisible());
    for (GamePageTab tab : GameLibraryBody::kSectionTabs)
        EXPECT_TRUE(body->section(tab)->isVisible());

    // The header's tap is wired to the view model here, so the click below collapses the
    // unconverted section.
    body->section(GamePageTab::notTavrel)->header()->setOnTap([vm = page->viewModel()] {
        vm->expandOrCollapseTab(GamePageTab::notTavrel);
    });
    clickAt(body->section(GamePageTab::notTavrel)->header());
    EXPECT_TRUE(page->viewModel()->isCollapsed(GamePageTab::notTavrel));
    EXPECT_EQ(body->section(GamePageTab::notTavrel)->toggleText()->text(),
              QStringLiteral("Expand"));
    // Jumping the fade to its end lets the hidden grid be checked without waiting for the
    // animation.
    auto* fade = body->section(GamePageTab::notTavrel)->fade();
    fade->setCurrentTime(fade->duration());
    EXPECT_FALSE(body->section(GamePageTab::notTavrel)->grid()->isVisible());

    // Choosing a chip selects its tab, clears every collapse and leaves only that tab's section
    // visible.
    clickAt(body->chip(GamePageTab::installed3D));
    EXPECT_EQ(page->viewModel()->selectTab(), GamePageTab::installed3D);
    EXPECT_TRUE(page->viewModel()->collapsedTabs().empty());
    EXPECT_TRUE(body->section(GamePageTab::installed3D)->isVisible());
    EXPECT_FALSE(body->section(GamePageTab::notTavrel)->isVisible());
    EXPECT_FALSE(body->section(GamePageTab::origin3D)->isVisible());

    // A search that empties a section hides it and its chip.
    page->searchBar()->field()->setText(QStringLiteral("game 1"));
    drainEvents();
    // "game 1" matches Game 1 alone, which is converted, so the unconverted section empties and
    // its chip hides; the overview counts 1.
    EXPECT_FALSE(body->chip(GamePageTab::notTavrel)->isVisible());
    EXPECT_EQ(body->chipLabel(GamePageTab::allSupport)->text(),
              QStringLiteral("3D Game Overview (1)"));

    // No games: only the header's controls.
    page->searchBar()->field()->clear();
    // The search is cleared before the empty list, so nothing but the list empties the sections.
    publish({});
    for (GamePageTab tab : GameLibraryBody::kChipTabs) EXPECT_FALSE(body->chip(tab)->isVisible());
    for (GamePageTab tab : GameLibraryBody::kSectionTabs)
        EXPECT_FALSE(body->section(tab)->isVisible());
    EXPECT_TRUE(body->sortControl()->isVisible());
    EXPECT_TRUE(body->refreshControl()->isVisible());
}

TEST_F(GamePages, OnlyCardsInViewAreMade) {
    std::vector<GameVO> many;
    // Three hundred games in one section, far more than an 800×600 window shows.
    for (int i = 1; i <= 300; ++i) many.push_back(LibraryPageGame(i));
    auto* page = openLibrary(QSize(800, 600));
    publish(many);
    drainEvents();
    SectionGrid* grid = page->body()->section(GamePageTab::notTavrel)->grid();
    ASSERT_EQ(grid->gameCount(), 300);
    // Fewer than 40 live cards for 300 games shows the grid builds cards only for the rows in
    // view.
    const int live = grid->liveTileCount();
    EXPECT_GT(live, 0);
    EXPECT_LT(live, 40);
    page->body()->scroller()->verticalScrollBar()->setValue(
        page->body()->scroller()->verticalScrollBar()->maximum());
    drainEvents();
    // Deferred deletions are flushed so cards that left the view are really gone before the
    // checks.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_EQ(grid->tileAt(0), nullptr);
    EXPECT_NE(grid->tileAt(299), nullptr);
    EXPECT_LT(grid->liveTileCount(), 40);
}

// The index of a card whose middle the scrolling area shows (a click lands on it), or -1.
int cardInView(GamePage* page, SectionGrid* grid) {
    // A card counts only when its centre, mapped into viewport coordinates, lies inside the
    // viewport; empty slots are skipped and the first match wins.
    QWidget* port = page->body()->scroller()->viewport();
    for (int i = 0; i < grid->gameCount(); ++i) {
        GameCard* card = grid->tileAt(i);
        if (card && port->rect().contains(card->mapTo(port, centreOf(card).toPoint()))) return i;
    }
    return -1;
}

// Scrolled past the first screens, the cards in view are the first screen's cards shown for
// other games: each shows its own game's name and cover (never a late cover of the game it
// showed before), a tap opens its own game, and a press begun before the card moved taps
// nothing.
TEST_F(GamePages, ARecycledCardShowsAndOpensItsOwnGame) {
    // Game 1's cover is held by the backend, so its request stays open while the grid scrolls; the
    // other 299 games share a blue cover served at once.
    backend.answer("GET", "/held.png",
                   Answer{.contentType = "image/png",
                          .body = pngOf({190, 285}, QColor(220, 30, 30)),
                          .hold = true});
    backend.answer(
        "GET", "/blue.png",
        Answer{.contentType = "image/png", .body = pngOf({190, 285}, QColor(30, 30, 220))});
    const QString held = backend.baseUrl() + QStringLiteral("/held.png");
    std::vector<GameVO> many;
    for (int i = 1; i <= 300; ++i)
        many.push_back(LibraryPageGame(i).cover(
            i == 1 ? held : backend.baseUrl() + QStringLiteral("/blue.png")));
    auto* page = openLibrary(QSize(800, 600));
    publish(many);
    // Waits until the held request reaches the backend, so it is in flight before the card showing
    // game 1 moves to another game.
    ASSERT_TRUE(spinUntil([&] { return backend.heldCount() == 1; }, 20000));
    SectionGrid* grid = page->body()->section(GamePageTab::notTavrel)->grid();
    // A guarded pointer becomes null if the card is deleted, so the checks below can tell a reused
    // card from a deleted one.
    QPointer<GameCard> first = grid->tileAt(0);
    ASSERT_TRUE(first);
    QStringList aborted;
    // Records each URL whose request the fetcher abandons.
    QObject::connect(fetcher.get(), &net::ImageFetcher::aborted,
                     [&](const QString& url) { aborted << url; });
    std::vector<QString> opened;
    page->setNavigate([&](const QString& location) { opened.push_back(location); });
    // A press begun on game 1 that is released only after scrolling.
    press(first, centreOf(first));

    QScrollBar* bar = page->body()->scroller()->verticalScrollBar();
    std::vector<QPointer<GameCard>> made;  // every card seen on the way
    // Scrolls down in steps of 120, drains events after each step and records every distinct card
    // seen, then flushes deferred deletions.
    const auto scrollTo = [&](int to) {
        for (int v = bar->value(); v <= to; v += 120) {
            bar->setValue(v);
            drainEvents();
            for (int i = 0; i < grid->gameCount(); ++i)
                if (GameCard* c = grid->tileAt(i);
                    c && std::find(made.begin(), made.end(), c) == made.end())
                    made.emplace_back(c);
        }
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    };
    // Over the first quarter the view has held as many rows as it can; from there on no
    // card is made.
    scrollTo(bar->maximum() / 4);
    // The cards seen over the first quarter; every card found later is expected to be one of
    // these.
    const std::vector<QPointer<GameCard>> quarter = made;
    scrollTo(bar->maximum() / 2);
    ASSERT_TRUE(first) << "a card that left the view is kept for another game";
    // Released on the same card, now showing another game: no location may be opened.
    release(first, centreOf(first));
    EXPECT_TRUE(opened.empty()) << "the press began on another game";
    EXPECT_TRUE(aborted.contains(held)) << "the cover asked for the game before is dropped";

    // Each live card shows the game at its own index, with the name in upper case.
    int shown = 0;
    for (int i = 0; i < grid->gameCount(); ++i) {
        GameCard* card = grid->tileAt(i);
        if (!card) continue;
        ++shown;
        SCOPED_TRACE(i);
        EXPECT_TRUE(std::find(quarter.begin(), quarter.end(), card) != quarter.end())
            << "no card is made while scrolling once the view was full";
        EXPECT_EQ(card->game(), many[std::size_t(i)]);
        EXPECT_EQ(card->name()->text(), many[std::size_t(i)].gameName.toUpper());
    }
    ASSERT_GT(shown, 0);
    // Finds where game 1's card has been reused; index 0 is excluded since the card left the top.
    int recycledAt = -1;
    for (int i = 0; i < grid->gameCount(); ++i)
        if (grid->tileAt(i) == first) recycledAt = i;
    ASSERT_GT(recycledAt, 0);
    EXPECT_EQ(first->game(), many[std::size_t(recycledAt)]);
    // Waits for the blue cover of the card's new game before the held red one is let go.
    ASSERT_TRUE(spinUntil([&] { return first->image()->hasPicture(); }, 20000));
    // The held cover of game 1 arrives now; the card shows its own game's blue cover.
    backend.releaseHeld();
    drainEvents();
    const QImage picture = first->image()->grab().toImage();
    const QColor middle = picture.pixelColor(picture.width() / 2, picture.height() / 2);
    EXPECT_GT(middle.blue(), 150);
    EXPECT_LT(middle.red(), 80);

    // A click on a card in view opens the location of the game at that index.
    const int tapped = cardInView(page, grid);
    ASSERT_GE(tapped, 0);
    clickAt(grid->tileAt(tapped));
    ASSERT_EQ(opened.size(), 1u);
    EXPECT_EQ(opened[0], gameDetailLocation(many[std::size_t(tapped)]));
}

// A new list while the grid is scrolled (a reload's result, the order changed) keeps the
// scroll position; the cards in view show the games now at their places and open them.
TEST_F(GamePages, AListChangeKeepsTheScrollPositionAndTheCardsFollowIt) {
    std::vector<GameVO> many;
    for (int i = 1; i <= 300; ++i) many.push_back(LibraryPageGame(i));
    auto* page = openLibrary(QSize(800, 600));
    publish(many);
    QScrollBar* bar = page->body()->scroller()->verticalScrollBar();
    // Scrolls to the middle so the reordered list lands under a scrolled view.
    bar->setValue(bar->maximum() / 2);
    drainEvents();
    const int value = bar->value();
    ASSERT_GT(value, 0);
    // Reversing the list puts game 300 first, so every card in view must switch games.
    std::reverse(many.begin(), many.end());
    publish(many);
    // The publish must leave the scroll value unchanged.
    EXPECT_EQ(bar->value(), value);
    SectionGrid* grid = page->body()->section(GamePageTab::notTavrel)->grid();
    std::vector<QString> opened;
    page->setNavigate([&](const QString& location) { opened.push_back(location); });
    int checked = 0;
    for (int i = 0; i < grid->gameCount(); ++i) {
        GameCard* card = grid->tileAt(i);
        if (!card) continue;
        SCOPED_TRACE(i);
        ++checked;
        // Cards are compared to the reversed list by index.
        EXPECT_EQ(card->game().gameId, many[std::size_t(i)].gameId);
        EXPECT_EQ(card->name()->text(), many[std::size_t(i)].gameName.toUpper());
    }
    EXPECT_GT(checked, 0);
    const int tapped = cardInView(page, grid);
    ASSERT_GE(tapped, 0);
    clickAt(grid->tileAt(tapped));
    ASSERT_EQ(opened.size(), 1u);
    EXPECT_EQ(opened[0], gameDetailLocation(many[std::size_t(tapped)]));
}

// One game's state change (as the repository publishes it: a whole new list) moves that one
// card: it shows its new state at the place a rebuild gives it, the others show their games
// in order, and the other cards are not bound anew, so a press begun on one of them still
// taps when it is released.
TEST_F(GamePages, OneGamesChangeMovesOnlyItsCard) {
    std::vector<GameVO> many;
    // Odd ids are unconverted games on this PC; even ids are not installed on this PC.
    for (int i = 1; i <= 300; ++i)
        many.push_back(LibraryPageGame(i).state(i % 2 ? TavrelState::tavrelNotInstall
                                                      : TavrelState::appNotInstall));
    auto* page = openLibrary(QSize(800, 600));
    publish(many);
    SectionGrid* grid = page->body()->section(GamePageTab::notTavrel)->grid();
    // The press starts on a card in view, before the list changes.
    const int pressed = cardInView(page, grid);
    ASSERT_GE(pressed, 0);
    QPointer<GameCard> card = grid->tileAt(pressed);
    const std::int64_t pressedId = card->game().gameId;
    std::vector<QString> opened;
    page->setNavigate([&](const QString& location) { opened.push_back(location); });
    press(card, centreOf(card));
    // Game 2 (not on this PC, near the top) gets its PC's copy: it stays in the section and
    // moves up among the games of its weight.
    const int rebuilt = page->viewModel()->tabComputations();
    // Only game 2's state changes, in a whole new list, as the repository publishes it.
    many[1].tavrelState = TavrelState::tavrelNotInstall;
    publish(many);
    EXPECT_EQ(page->viewModel()->tabComputations(), rebuilt) << "no tab worked out anew";
    // The section's list after the change, which the cards in view are compared with by index.
    const auto shown = page->viewModel()->getGamePageData(GamePageTab::notTavrel);
    int checked = 0;
    for (int i = 0; i < grid->gameCount(); ++i) {
        GameCard* c = grid->tileAt(i);
        if (!c) continue;
        SCOPED_TRACE(i);
        ++checked;
        EXPECT_EQ(c->game(), (*shown)[std::size_t(i)]);
        if (c->game().gameId == 2) {
            EXPECT_EQ(c->game().tavrelState, TavrelState::tavrelNotInstall);
        }
    }
    EXPECT_GT(checked, 0);
    ASSERT_TRUE(card);
    // The pressed card still shows the same game, so its press was not dropped.
    ASSERT_EQ(card->game().gameId, pressedId) << "the pressed card shows its game still";
    release(card, centreOf(card));
    // The press and release on one unchanged card open exactly one location.
    ASSERT_EQ(opened.size(), 1u) << "the press lived through the other game's change";
}

// The sort menu's entries are whole: a text longer than the 194 units widens the entries
// and the panel (English and German at the full edition's scale).
TEST_F(GamePages, SortEntriesWidenForLongTexts) {
    // The locale is loaded before the page is made, and openLibrary replaces the previous window
    // each round.
    for (const char* locale : {"en_US", "de_DE"}) {
        SCOPED_TRACE(locale);
        S::load(QString::fromLatin1(locale));
        auto* page = openLibrary();
        publish({LibraryPageGame(1), LibraryPageGame(2)});
        GameLibraryBody* body = page->body();
        ASSERT_NE(body, nullptr);
        clickAt(body->sortControl());
        GameSortPopup* popup = body->sortPopup();
        ASSERT_TRUE(body->sortPopupOpen());
        for (GameSort sort : {GameSort::date, GameSort::alphabetical}) {
            MouseGestureDetector* entry = popup->entry(sort);
            ASSERT_NE(entry, nullptr);
            auto* label = entry->findChild<XLabel*>();
            ASSERT_NE(label, nullptr);
            // A label narrower than its size hint would clip its text.
            EXPECT_LE(label->sizeHint().width(), label->width()) << label->text().toStdString();
            // The entry's right edge must lie inside the popup.
            EXPECT_LE(entry->geometry().right(), popup->width()) << "the panel holds the entry";
        }
        popup->close();
    }
    // Puts back the English the fixture loaded.
    S::load(QStringLiteral("en_US"));
}

TEST_F(GamePages, SortPopupOpensClosesOnAChoiceAndOnARebuild) {
    auto* page = openLibrary();
    // Alphabetical order puts "Alpha" (id 2) before "beta" (id 1); the default order is not
    // checked here.
    publish(
        {LibraryPageGame(1, QStringLiteral("beta")), LibraryPageGame(2, QStringLiteral("Alpha"))});
    GameLibraryBody* body = page->body();
    clickAt(body->sortControl());
    ASSERT_TRUE(body->sortPopupOpen());
    // The sort menu is a popup window, not a child drawn inside the page.
    EXPECT_TRUE(body->sortPopup()->windowFlags().testFlag(Qt::Popup));
    clickAt(body->sortControl());
    EXPECT_FALSE(body->sortPopupOpen()) << "the control closes what it opened";

    clickAt(body->sortControl());
    // Choosing an entry sets the sort and closes the popup.
    clickAt(body->sortPopup()->entry(GameSort::alphabetical));
    EXPECT_EQ(page->viewModel()->gameSort(), GameSort::alphabetical);
    EXPECT_FALSE(body->sortPopupOpen());
    const auto shown = page->viewModel()->getGamePageData(GamePageTab::notTavrel);
    EXPECT_EQ(shown->front().gameId, 2);

    clickAt(body->sortControl());
    ASSERT_TRUE(body->sortPopupOpen());
    // A new list rebuilds the body, which closes an open popup.
    publish({LibraryPageGame(3)});
    EXPECT_FALSE(body->sortPopupOpen()) << "a list change rebuilds the page";
    clickAt(body->sortControl());
    ASSERT_TRUE(body->sortPopupOpen());
    QPointer<GameSortPopup> popup = body->sortPopup();
    // Leaving the normal state removes the body; the popup goes with it once deferred deletions
    // are flushed, so the guarded pointer becomes null.
    page->viewModel()->changeState(PageState::loading);  // the body goes with its popup
    drainEvents();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_FALSE(popup);
}

TEST_F(GamePages, ACardsNameScrollsWhileHoveredNotWhilePressedAndItGlows) {
    auto* page = openLibrary();
    // A name long enough to overflow one card line.
    publish({LibraryPageGame(1, QStringLiteral("A NAME FAR TOO LONG FOR ONE CARD LINE AT ALL"))});
    SectionGrid* grid = page->body()->section(GamePageTab::notTavrel)->grid();
    GameCard* card = grid->tileAt(0);
    ASSERT_NE(card, nullptr);
    int opened = 0;
    page->setNavigate([&](const QString&) { ++opened; });
    // The grid as drawn at rest, for comparing the glow pixels.
    const QImage rest = grid->grab().toImage();
    EXPECT_FALSE(card->name()->enableMarquee());
    enter(card);
    EXPECT_TRUE(card->name()->enableMarquee());
    EXPECT_TRUE(card->glowing());
    const QImage hovered = grid->grab().toImage();
    // A press stops the scrolling name but keeps the glow.
    press(card, centreOf(card));
    EXPECT_FALSE(card->name()->enableMarquee()) << "not while pressed";
    EXPECT_TRUE(card->glowing());
    // The release on the same card opens its game once.
    release(card, centreOf(card));
    EXPECT_EQ(opened, 1);
    leave(card);
    EXPECT_FALSE(card->glowing());
    // Beside the picture box, in the gap to the next column: the glow only while hovered.
    const int x = card->x() + card->image()->width() + 2;
    const int y = card->y() + card->image()->height() / 2;
    ASSERT_LT(x, rest.width());
    // The sum of the three channels stands for brightness.
    const auto light = [](QRgb c) { return qRed(c) + qGreen(c) + qBlue(c); };
    EXPECT_GT(light(hovered.pixel(x, y)), light(rest.pixel(x, y)));
    // Drawn again after leaving, the gap must match the resting picture.
    const QImage after = grid->grab().toImage();
    EXPECT_EQ(light(after.pixel(x, y)), light(rest.pixel(x, y)));
}

TEST_F(GamePages, ServedCoversShowAndAGameNotOnThisPcIsGrey) {
    backend.answer(
        "GET", "/red.png",
        Answer{.contentType = "image/png", .body = pngOf({190, 285}, QColor(220, 30, 30))});
    const QString url = backend.baseUrl() + QStringLiteral("/red.png");
    auto* page = openLibrary();
    // Games 1 and 2 share one cover URL, game 2 is not on this PC, and game 3's URL has no answer
    // registered.
    publish({LibraryPageGame(1).cover(url),
             LibraryPageGame(2).cover(url).state(TavrelState::appNotInstall),
             LibraryPageGame(3).cover(backend.baseUrl() + QStringLiteral("/missing.png"))});
    SectionGrid* grid = page->body()->section(GamePageTab::notTavrel)->grid();
    auto cardOf = [&](std::int64_t id) -> GameCard* {
        for (int i = 0; i < grid->gameCount(); ++i)
            if (grid->tileAt(i) && grid->tileAt(i)->game().gameId == id) return grid->tileAt(i);
        return nullptr;
    };
    ASSERT_TRUE(cardOf(1) && cardOf(2) && cardOf(3));
    // Waits for both shared-URL covers to arrive.
    ASSERT_TRUE(spinUntil(
        [&] { return cardOf(1)->image()->hasPicture() && cardOf(2)->image()->hasPicture(); },
        20000));
    drainEvents();
    int requests = 0;
    for (const auto& r : backend.requests()) requests += r.path == "/red.png" ? 1 : 0;
    // Two cards with the same URL cause a single request.
    EXPECT_EQ(requests, 1) << "two cards of one URL make one request";

    // Reads the middle pixel of a card's picture.
    auto centre = [](GameCard* c) {
        const QImage img = c->image()->grab().toImage();
        return img.pixel(img.width() / 2, img.height() / 2);
    };
    const QRgb shown = centre(cardOf(1));
    EXPECT_GT(qRed(shown), 150);
    EXPECT_LT(qGreen(shown), 80);
    // Game 2's cover is drawn in greys: red, green and blue are equal at three points across it.
    const QImage grey = cardOf(2)->image()->grab().toImage();
    for (QPoint p : {QPoint(grey.width() / 2, grey.height() / 2), QPoint(5, 5),
                     QPoint(grey.width() - 6, grey.height() / 3)}) {
        const QRgb c = grey.pixel(p);
        EXPECT_EQ(qRed(c), qGreen(c));
        EXPECT_EQ(qGreen(c), qBlue(c));
    }
    // Waits until the missing cover has been requested, so its failure has happened before the
    // check.
    ASSERT_TRUE(spinUntil([&] {
        for (const auto& r : backend.requests())
            if (r.path == "/missing.png") return true;
        return false;
    }));
    drainEvents();
    EXPECT_FALSE(cardOf(3)->image()->hasPicture()) << "a failed cover keeps the placeholder";
}

// On the detail page of a full window every text of the status block shows whole: the install
// button's wrapped label and, in the attention state, the text below the controls; with the
// banner's picture (blocks placed over it) and without.
TEST_F(GamePages, TheDetailPagesStatusTextsShowWhole) {
    // A dark banner picture at the 1532 × 500 aspect.
    backend.answer(
        "GET", "/banner.png",
        Answer{.contentType = "image/png", .body = pngOf({1532, 500}, QColor(40, 40, 90))});
    struct Case {
        const char* name;
        TavrelState state;
        bool attention;
        bool picture;
    };
    const Case cases[] = {
        {"install", TavrelState::tavrelNotInstall, false, false},
        {"install over the picture", TavrelState::tavrelNotInstall, false, true},
        {"needs attention", TavrelState::tavrelInstalled, true, false},
        {"needs attention over the picture", TavrelState::tavrelInstalled, true, true},
    };
    // Four cases in two locales; each round builds its own window and router.
    for (const char* locale : {"en", "de_DE"})
        for (const Case& c : cases) {
            S::load(QString::fromLatin1(locale));
            SCOPED_TRACE(std::string(locale) + " " + c.name);
            // Only the attention cases mark game 2 with an unknown placement; the other cases
            // publish an empty map.
            auto map = std::make_shared<Windows3DModRepo::AttentionMap>();
            if (c.attention) (*map)[2] = PlacementAttention::unknownPlacement;
            modRepo.placementsNeedingAttention =
                std::shared_ptr<const Windows3DModRepo::AttentionMap>(map);
            LibraryPageGame game(2, QStringLiteral("Two"));
            game.state(c.state);
            game.vo.configState = c.attention ? ConfigState::installed : ConfigState::notInstall;
            if (c.picture) game.background(backend.baseUrl() + QStringLiteral("/banner.png"));
            // Published before the router is built, so the detail page finds the game when it is
            // made.
            publish({game});
            Router router(TavrelRouterConfig::routeTable());
            win = std::make_unique<KitWindow>(QSize(1152, 648), 0.6);
            win->layout->addWidget(router.buildContent(win->scope));
            drainEvents();
            // Dialog layers are hidden so they do not cover the page being checked.
            for (QWidget* layer :
                 win->window->findChildren<QWidget*>(QStringLiteral("DialogLayer")))
                layer->hide();
            ASSERT_TRUE(router.push(gameDetailLocation(game)));
            // Finishing the transition skips the push animation.
            router.shell()->currentNavigator()->finishTransition();
            drainEvents();
            auto* detail = win->window->findChild<GameDetailPage*>();
            ASSERT_NE(detail, nullptr);
            ASSERT_NE(detail->body(), nullptr);
            GameTavrelStatusWidget* status = detail->body()->statusBlock();
            ASSERT_TRUE(status && status->isVisible());
            // The banner has an image exactly when a background URL was given.
            EXPECT_EQ(detail->body()->banner()->hasImage(), c.picture);
            // The clear button exists only in the attention state.
            EXPECT_EQ(status->clearButton() != nullptr, c.attention);
            expectStatusTextsWhole(status);
            // The window is destroyed before the router at the end of the round, and deferred
            // deletions are flushed before the next case.
            win.reset();
            drainEvents();
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        }
    S::load(QStringLiteral("en_US"));
}

// A load clears the search text of the view model, not the field's: the sections show every
// game while the field still shows the earlier text, until it is edited.
TEST_F(GamePages, AfterALoadEveryGameShowsUntilTheFieldIsEdited) {
    auto* page = openLibrary();
    publish(
        {LibraryPageGame(1, QStringLiteral("Alpha")), LibraryPageGame(2, QStringLiteral("Beta"))});
    // "alp" matches Alpha alone.
    page->searchBar()->field()->setText(QStringLiteral("alp"));
    drainEvents();
    EXPECT_EQ(page->viewModel()->getGamePageData(GamePageTab::allSupport)->size(), 1u);
    // What a load does to the view model: loading, the keyword cleared, normal.
    GamePageViewModel* vm = page->viewModel();
    // Reproduces the view model's side of a load: loading, then the keyword cleared, then normal
    // again.
    vm->changeState(PageState::loading);
    vm->filter(QString());
    vm->changeState(PageState::normal);
    drainEvents();
    // The field keeps "alp" even though the view model's keyword is empty.
    EXPECT_EQ(page->searchBar()->field()->text(), QStringLiteral("alp"));
    EXPECT_EQ(vm->keyword(), QString());
    EXPECT_EQ(vm->getGamePageData(GamePageTab::allSupport)->size(), 2u);
    EXPECT_EQ(page->body()->chipLabel(GamePageTab::allSupport)->text(),
              QStringLiteral("3D Game Overview (2)"));
    // Editing the field filters again, down to Alpha.
    page->searchBar()->field()->setText(QStringLiteral("alph"));
    drainEvents();
    EXPECT_EQ(vm->getGamePageData(GamePageTab::allSupport)->size(), 1u);
}

// The card → router → detail page → back road, with the library as it was left.
TEST_F(GamePages, ACardOpensItsDetailPageAndBackKeepsTabSortAndCollapses) {
    // Game 1 is converted and game 2 is not, so the unconverted section holds game 2 alone.
    publish({LibraryPageGame(1, QStringLiteral("One")).state(TavrelState::tavrelInstalled),
             LibraryPageGame(2, QStringLiteral("Two"))});
    Router router(TavrelRouterConfig::routeTable());
    win = std::make_unique<KitWindow>(QSize(1200, 800), 0.6);
    // The router's content is built with the library as its first page.
    win->layout->addWidget(router.buildContent(win->scope));
    drainEvents();
    for (QWidget* layer : win->window->findChildren<QWidget*>(QStringLiteral("DialogLayer")))
        layer->hide();
    auto* library = win->window->findChild<GamePage*>();
    ASSERT_NE(library, nullptr);
    library->viewModel()->changeState(PageState::normal);
    drainEvents();
    GamePageViewModel* vm = library->viewModel();
    // A sort and a collapse that must still be in place after the round trip.
    vm->setGameSort(GameSort::alphabetical);
    vm->expandOrCollapseTab(GamePageTab::installed3D);
    drainEvents();

    // The first card of the unconverted section shows game 2.
    GameCard* card = library->body()->section(GamePageTab::notTavrel)->grid()->tileAt(0);
    ASSERT_NE(card, nullptr);
    clickAt(card);
    router.shell()->currentNavigator()->finishTransition();
    drainEvents();
    auto* detail = qobject_cast<GameDetailPage*>(
        router.shell()->currentNavigator()->top()->findChild<GameDetailPage*>());
    ASSERT_NE(detail, nullptr);
    ASSERT_TRUE(detail->viewModel()->game());
    EXPECT_EQ(detail->viewModel()->game()->gameId, 2);
    EXPECT_EQ(detail->viewModel()->pageState(), PageState::normal);
    ASSERT_NE(detail->body(), nullptr);
    // The detail page shows the name in upper case, as plain text.
    EXPECT_EQ(detail->body()->name()->text(), QStringLiteral("TWO"));
    EXPECT_EQ(detail->body()->name()->textFormat(), Qt::PlainText);

    // Back pops the detail page; the flush makes sure it is gone before the checks.
    clickAt(detail->body()->back());
    router.shell()->currentNavigator()->finishTransition();
    drainEvents();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_EQ(win->window->findChild<GameDetailPage*>(), nullptr);
    // The library is the same instance, not a new one.
    EXPECT_EQ(win->window->findChild<GamePage*>(), library);
    EXPECT_EQ(vm->gameSort(), GameSort::alphabetical);
    EXPECT_TRUE(vm->isCollapsed(GamePageTab::installed3D));
    EXPECT_TRUE(library->isVisible());
}

TEST_F(GamePages, TheDetailPageFollowsItsGameAndLeavesWhenItVanishes) {
    publish({LibraryPageGame(5, QStringLiteral("Five")).state(TavrelState::tavrelInstalled)});
    win = std::make_unique<KitWindow>(QSize(1200, 800), 0.6);
    // App id "105" is what the builder gives game 5.
    DetailRouteArgs args{QStringLiteral("5"), QStringLiteral("105"), GamePlatformType::steam};
    auto* page = win->add(new GameDetailPage(args, managers), {});
    int popped = 0;
    // Counts the page's pops in place of the router's.
    page->setPopForTesting([&] { ++popped; });
    ASSERT_EQ(page->viewModel()->pageState(), PageState::normal);
    // A new list in which game 5 has another name and state.
    publish(
        {LibraryPageGame(5, QStringLiteral("Five renamed")).state(TavrelState::tavrelUpdating)});
    // The view model follows the new state while the name label keeps the text of the first build.
    EXPECT_EQ(page->viewModel()->game()->tavrelState, TavrelState::tavrelUpdating);
    EXPECT_EQ(page->body()->name()->text(), QStringLiteral("FIVE")) << "fixed at the first build";
    LogCapture log;
    // A list without game 5: the page drops its game and pops once.
    publish({LibraryPageGame(6)});
    drainEvents();
    EXPECT_FALSE(page->viewModel()->game());
    EXPECT_EQ(popped, 1);

    // A location whose game is in neither list: the error state, the empty view.
    DetailRouteArgs none{QStringLiteral("abc"), std::nullopt, GamePlatformType::unknown};
    auto* missing = win->add(new GameDetailPage(none, managers), {});
    EXPECT_EQ(missing->viewModel()->pageState(), PageState::error);
    EXPECT_EQ(missing->body(), nullptr);
}

TEST_F(GamePages, ABannerWithoutImageIsARowAndAFailedOneStaysDark) {
    // An answer with the PNG content type but a body that is not an image.
    backend.answer("GET", "/broken.png", Answer{.contentType = "image/png", .body = "not a png"});
    publish({LibraryPageGame(1),
             LibraryPageGame(2).background(backend.baseUrl() + QStringLiteral("/broken.png"))});
    win = std::make_unique<KitWindow>(QSize(1200, 800), 0.6);
    // Game 1 has no background, so its banner has no image.
    auto* plain = win->add(
        new GameDetailPage({QStringLiteral("1"), std::nullopt, GamePlatformType::steam}, managers),
        {});
    ASSERT_NE(plain->body(), nullptr);
    EXPECT_FALSE(plain->body()->banner()->hasImage());
    delete plain;
    // Game 2's banner has a URL, so it has an image box even though the image fails.
    auto* page = win->add(
        new GameDetailPage({QStringLiteral("2"), std::nullopt, GamePlatformType::steam}, managers),
        {});
    win->layout->setStretch(0, 1);
    drainEvents();
    GameBanner* banner = page->body()->banner();
    ASSERT_TRUE(banner->hasImage());
    // With an image the banner's height follows boxHeight for its width at the window's 0.6
    // factor.
    EXPECT_EQ(banner->height(), GameBanner::boxHeight(banner->width(), 0.6));
    ASSERT_TRUE(spinUntil([&] {
        for (const auto& r : backend.requests())
            if (r.path == "/broken.png") return true;
        return false;
    }));
    // Several rounds of draining let the failed answer be handled before the check.
    for (int i = 0; i < 20; ++i) drainEvents();
    EXPECT_FALSE(banner->imageLoaded());
    const QImage shot = banner->grab().toImage();
    // The stand-in's grey (0x22 at 90 %) over the dark page.
    const QRgb c = shot.pixel(shot.width() / 2, 4);
    EXPECT_EQ(qRed(c), qGreen(c));
    EXPECT_EQ(qGreen(c), qBlue(c));
    EXPECT_NEAR(qRed(c), 0x22, 6);
}

TEST_F(GamePages, ACardGoneWhileItsCoverIsHeldAbortsTheRequest) {
    backend.answer(
        "GET", "/held.png",
        Answer{.contentType = "image/png", .body = pngOf({10, 10}, Qt::red), .hold = true});
    // A card alone in a window, with its cover held at the backend.
    win = std::make_unique<KitWindow>(QSize(400, 600), 0.6);
    auto* card = win->add(
        new GameCard(LibraryPageGame(1).cover(backend.baseUrl() + QStringLiteral("/held.png")), {}),
        {});
    // The request must be in flight before the card is deleted.
    ASSERT_TRUE(spinUntil([&] { return backend.heldCount() == 1; }, 20000));
    QStringList aborted;
    QObject::connect(fetcher.get(), &net::ImageFetcher::aborted,
                     [&](const QString& url) { aborted << url; });
    // Deleting the card drops its request: one abort, nothing left in flight.
    delete card;
    drainEvents();
    EXPECT_EQ(aborted.size(), 1);
    EXPECT_EQ(fetcher->inFlightCount(), 0);
    // Lets the held answer go so the backend is not left holding it when the fixture tears down.
    backend.releaseHeld();
    drainEvents();
}

}  // namespace
}  // namespace tavrel::test
