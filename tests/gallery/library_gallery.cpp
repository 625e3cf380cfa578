// Draws the full edition's game library (chips, sort menu, collapsed section, card states)
// and the detail page (banner without image, banner whose image failed) offscreen, for one
// brand theme, into OUTDIR as full_<theme>_<subject>_<state>.png. Exits non-zero when a shot
// fails.
#include <QApplication>
#include <QDir>
#include <QVBoxLayout>
#include <cstdio>

#include "edition/dimension.h"
#include "edition/flavors.h"
#include "generated/l10n.h"
#include "manager/auto_task/windows_auto_task.h"
#include "manager/business/environment.h"
#include "manager/database/sp.h"
#include "manager/gaming/gaming_manager.h"
#include "manager/local_apps/local_apps_repo.h"
#include "manager/mod/windows_3d_mod_repo.h"
#include "manager/ota/tavrel_ota.h"
#include "ui/page/game/game_detail_page.h"
#include "ui/page/game/game_page.h"
#include "ui/tavrel_widgets_binding.h"
#include "ui/theme/brand_theme.h"
#include "ui/widget/kit_timers.h"
#include "ui/widget/units.h"

using namespace tavrel;

namespace {

QString g_out, g_prefix;
int g_failures = 0;

// Ten passes let events posted while handling earlier ones run too. Deferred deletes are then
// flushed on their own, because processEvents called outside a running event loop does not carry
// out deleteLater.
void drain() {
    for (int i = 0; i < 10; ++i) QCoreApplication::processEvents();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

// It drains first so the grab shows the settled state. The name joins prefix, subject and state:
// "full_official_", "library" and "loading" give full_official_library_loading.png. A null grab or
// a failed write is printed and counted, and the run goes on to the next shot.
void save(QWidget* w, QStringView subject, QStringView state) {
    drain();
    const QPixmap shot = w->grab();
    const QString file =
        QDir(g_out).filePath(QStringLiteral("%1%2_%3.png").arg(g_prefix, subject, state));
    if (shot.isNull() || !shot.save(file)) {
        std::fprintf(stderr, "shot failed: %s\n", qPrintable(file));
        ++g_failures;
    }
}

// Holds one page in a window sized by the caller. A zero-margin layout holds a UnitsScope at 0.6,
// painted 0x1E1E1E, which gets its own empty layout for the page. The window is a value member and
// owns everything below it, so the page is destroyed when the Stage leaves scope.
struct Stage {
    QWidget window;
    UnitsScope* root;
    explicit Stage(QSize size) {
        window.resize(size);
        auto* l = new QVBoxLayout(&window);
        l->setContentsMargins(0, 0, 0, 0);
        root = new UnitsScope(0.6, &window);
        root->setAutoFillBackground(true);
        QPalette pal = root->palette();
        pal.setColor(QPalette::Window, QColor(0x1E, 0x1E, 0x1E));
        root->setPalette(pal);
        l->addWidget(root);
        // This is root's only layout; callers reach it through root->layout() to add the page.
        new QVBoxLayout(root);
        root->layout()->setContentsMargins(0, 0, 0, 0);
        // Shown at once, so later grabs see a visible, laid-out tree.
        window.show();
    }
};

// Builds a supported, official record with fixed config and mode. addTime equals the id and
// localAppId is 100 + id (id 3 gives "103"), so each game's values differ.
GameVO game(std::int64_t id, const char* name, TavrelState state, GameType type,
            GamePlatformType platform) {
    GameVO g;
    g.isSupport = true;
    g.gameId = id;
    g.gameName = QString::fromUtf8(name);
    g.tavrelState = state;
    g.gameType = type;
    g.platform = platform;
    g.gameSource = GameSource::official;
    g.configState = ConfigState::needNotConfig;
    g.preferMode = PreferMode::mode3D;
    g.localAppId = QString::number(100 + id);
    g.addTime = id;
    // The check runs last, on the filled record, so every field it can read is already set.
    if (!F::supportGameShow(g)) g.showTag = 1;
    return g;
}

}  // namespace

int main(int argc, char** argv) {
    // A platform already set in the environment is kept; otherwise the offscreen platform is used,
    // so no display is needed.
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const QStringList args = app.arguments();
    // Theme and output folder are both required. Fewer arguments exit with 2, which differs from
    // the 1 returned for failed shots.
    if (args.size() < 3) {
        std::fprintf(stderr, "usage: library_gallery official|corvel|maruk OUTDIR\n");
        return 2;
    }
    const QString theme = args[1];
    g_out = args[2];
    QDir().mkpath(g_out);
    // For example, theme corvel gives the prefix "full_corvel_".
    g_prefix = QStringLiteral("full_") + theme + u'_';
    Dimension::getInstance().initDimension(
        {"fn", "ulvex", "tavrel", "production", theme.toStdString()});
    // The theme index is read from the dimension just set, so initDimension must come first.
    BrandThemeManager::getInstance().setCurrentThemeByIndex(
        static_cast<int>(Dimension::getInstance().themeColor()));
    TavrelWidgetsBinding::ensureInitialized();
    S::load(QStringLiteral("en_US"));
    // The replacement drops every callback, so no single shot scheduled through this hook fires
    // during the run.
    KitTimers::setSingleShotForTesting([](int, QObject*, std::function<void()>) {});

    // These are declared outside and before the page scopes below, so they outlive every page
    // built from managers.
    SpUtil sp;
    Windows3DModRepo modRepo{Windows3DModRepo::Deps{}};
    LocalAppsRepo localApps{LocalAppsRepo::Deps{}};
    GamingManager gaming{GamingManager::Deps{}};
    TavrelOta ota{TavrelOta::Deps{nullptr, nullptr, &sp, nullptr, &Environment::getInstance(), {}}};
    WindowsAutoTask autoTask{WindowsAutoTask::Deps{}};
    GameManagers managers{modRepo, localApps, gaming, ota, autoTask};

    std::vector<GameVO> games = {
        game(1, "Game One", TavrelState::tavrelInstalled, GameType::mod3D, GamePlatformType::steam),
        game(2, "Epic Adventure", TavrelState::tavrelNeedUpdate, GameType::mod3D,
             GamePlatformType::epic),
        game(3, "Plorix Racer With A Very Long Name", TavrelState::tavrelNotInstall,
             GameType::mod3D, GamePlatformType::plorix),
        game(4, "Not On This PC", TavrelState::appNotInstall, GameType::mod3D,
             GamePlatformType::steam),
        game(5, "原神", TavrelState::tavrelNotInstall, GameType::mod3D, GamePlatformType::unknown),
        game(6, "Native Depth", TavrelState::tavrelNotInstall, GameType::origin3D,
             GamePlatformType::steam),
        game(7, "Native Elsewhere", TavrelState::appNotInstall, GameType::origin3D,
             GamePlatformType::epic),
    };
    // Game id 2 gets a picture address that cannot be reached; the detail loop shoots it as
    // image_failed.
    games[1].backgroundImage = QStringLiteral("https://127.0.0.1:9/unreachable.png");

    {
        Stage stage(QSize(1280, 800));
        auto* page = new GamePage(managers, stage.root);
        stage.root->layout()->addWidget(page);
        // Taken before the view model leaves its first state. The next shot is in the normal state
        // while modRepo still has no list.
        save(&stage.window, u"library", u"loading");
        page->viewModel()->changeState(PageState::normal);
        save(&stage.window, u"library", u"empty");
        // The page picks up the replaced shared list, and the drain inside save lets it appear
        // before the grab.
        modRepo.allSupportGames = std::make_shared<const std::vector<GameVO>>(games);
        save(&stage.window, u"library", u"all");
        GameLibraryBody* body = page->body();
        // tileAt can return null, and then the hover shot is skipped. Hover is reset so later
        // shots show the card at rest.
        if (GameCard* card = body->section(GamePageTab::installed3D)->grid()->tileAt(0)) {
            card->provider().setOnHover(true);
            save(&stage.window, u"library", u"card_hovered");
            card->provider().setOnHover(false);
        }
        // The popup is grabbed on its own, and only if it exists after the drain. The second
        // toggle closes it before the next shot.
        body->toggleSortPopup();
        drain();
        if (body->sortPopup()) save(body->sortPopup(), u"library", u"sort_menu");
        body->toggleSortPopup();
        page->viewModel()->setGameSort(GameSort::alphabetical);
        save(&stage.window, u"library", u"sorted_alphabetical");
        page->viewModel()->expandOrCollapseTab(GamePageTab::notTavrel);
        drain();
        // Jumps the section's fade to its end, so the shot shows the finished collapse without
        // waiting kFadeMs.
        body->section(GamePageTab::notTavrel)->fade()->setCurrentTime(GameSection::kFadeMs);
        save(&stage.window, u"library", u"collapsed");
        // One shot per chip tab, named chip_ plus the tab's name.
        for (GamePageTab tab : GameLibraryBody::kChipTabs) {
            page->viewModel()->setSelectTab(tab);
            save(&stage.window, u"library", QStringLiteral("chip_") + gamePageTabName(tab));
        }
        // The filter runs with the all-support tab selected, so every game is a candidate.
        page->viewModel()->setSelectTab(GamePageTab::allSupport);
        page->viewModel()->filter(QStringLiteral("ys"));
        save(&stage.window, u"library", u"search_pinyin");
    }
    // Ids 1, 2, 3 and 6 come from the games list that modRepo still holds, each paired with its
    // shot name.
    for (const auto& [id, state] : {std::pair<int, const char*>{1, "no_image"},
                                    {2, "image_failed"},
                                    {3, "install"},
                                    {6, "native"}}) {
        // A fresh window per detail page, destroyed at the end of each round.
        Stage stage(QSize(1280, 800));
        DetailRouteArgs route{QString::number(id), std::nullopt, GamePlatformType::unknown};
        auto* page = new GameDetailPage(route, managers, stage.root);
        stage.root->layout()->addWidget(page);
        // Thirty drains (300 event passes, plus save's own) give the detail page far more passes
        // to settle than the library shots get.
        for (int i = 0; i < 30; ++i) drain();
        save(&stage.window, u"detail", QString::fromLatin1(state));
    }
    // Non-zero when any shot failed.
    return g_failures ? 1 : 0;
}
