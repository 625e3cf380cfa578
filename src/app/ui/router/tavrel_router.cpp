/*
 * Builds the app's navigation from a route table: a root navigator whose bottom page wraps a
 * stateful shell of branch navigators, with top-level routes pushed above it. push() parses a
 * location and sends it to the root, to a branch switch, or to a branch's child route. pop() takes
 * from the root first, then from the current branch. Each built view is wrapped in a zero-margin
 * page before it is pushed. The root navigator carries a property pointing back to the router, so
 * Router::of() can find it from any widget inside.
 */
#include "ui/router/tavrel_router.h"

#include <QVBoxLayout>

#include "generated/l10n.h"
#include "ui/page/full/full_app.h"
#include "ui/page/full/full_main_page.h"
#include "ui/page/full/video/video_page.h"
#include "ui/page/full/video_player/full_video_player_app.h"
#include "ui/page/game/game_detail_page.h"
#include "ui/page/game/game_page.h"
#include "ui/page/lite/lite_app.h"
#include "ui/page/notice_page.h"
#include "ui/router/route_args.h"
#include "utils/log/xlog.h"

namespace tavrel {

namespace {
const QString kTag = QStringLiteral("TavrelRouter");
// The root navigator's link back to its router.
constexpr const char* kRouterProperty = "tavrelRouter";

RoutePageBuilder notice(QString text, QString name) {
    return [text, name](const RouteArgs&, QWidget* parent) {
        // The text is fixed, so the provider returns the same captured string on every read, and
        // the route's arguments are ignored.
        return makeNoticePage([text] { return text; }, name, parent);
    };
}
}  // namespace

QWidget* _getFadeTransitionPage(QWidget* child, const QString& pageKey) {
    // The page is made without a parent; the navigator it is pushed onto reparents it in place().
    auto* page = new QWidget;
    page->setObjectName(QStringLiteral("page:") + pageKey);
    auto* layout = new QVBoxLayout(page);
    layout->setContentsMargins(0, 0, 0, 0);
    // Reparenting the child into a zero-margin layout makes the view fill the page.
    child->setParent(page);
    layout->addWidget(child);
    return page;
}

Router::Router(RouteTable table) : _table(std::move(table)) {}

QWidget* Router::buildContent(QWidget* parent) {
    // While the root navigator lives, the same tree is returned. Once it is deleted the QPointer
    // reads null and a new tree is built.
    if (_root) return _root;
    const RouteLocation initial = RouteLocation::parse(_table.initialLocation);
    std::vector<StatefulShell::Branch> branches;
    int initialIndex = 0;
    for (std::size_t i = 0; i < _table.branches.size(); ++i) {
        const auto& b = _table.branches[i];
        // A branch whose path equals the initial location's path starts shown; with no match, the
        // first branch does.
        if (b.path == initial.path) initialIndex = int(i);
        RoutePageBuilder builder = b.page;
        QString path = b.path;
        // The builder and path are copied into the closure, which the shell keeps and calls on the
        // branch's first visit.
        branches.push_back({path, [builder, path](QWidget* p) {
                                // A root page sees only its own path as its location, with no
                                // query and an empty extra.
                                RouteArgs args{RouteLocation::parse(path), {}};
                                return _getFadeTransitionPage(builder(args, p), path);
                            }});
    }
    _root = new Navigator(QStringLiteral("root"), parent);
    // Router::of() looks for this property when it walks up from a widget.
    _root->setProperty(kRouterProperty, QVariant::fromValue<QObject*>(this));
    _root->setObserver(&routeObserver);
    // The shell is made without a parent; shellPage receives it to place in the page it builds.
    _shell = new StatefulShell(std::move(branches), initialIndex);
    // As the root navigator's first page, the shell page appears at once, with no transition.
    _root->push(_getFadeTransitionPage(_table.shellPage(_shell, _root), QStringLiteral("shell")),
                QStringLiteral("shell"));
    return _root;
}

bool Router::push(const QString& location, std::any extra) {
    // Before buildContent() there is nowhere to push, so the navigation fails.
    if (!_root || !_shell) return false;
    RouteArgs args{RouteLocation::parse(location), std::move(extra)};
    const QString& path = args.location.path;
    // A top-level route matches the exact path and is pushed above the shell on the root
    // navigator.
    if (auto it = _table.topLevel.find(path); it != _table.topLevel.end()) {
        _root->push(_getFadeTransitionPage(it->second(args, _root), path), path);
        return true;
    }
    for (std::size_t i = 0; i < _table.branches.size(); ++i) {
        const auto& b = _table.branches[i];
        if (path == b.path) {
            _shell->goBranch(int(i));
            return true;
        }
        // A child path is the branch path plus the child key: "/game/detail?game_id=7" has path
        // "/game/detail", which matches branch "/game" with key "/detail".
        if (!path.startsWith(b.path + QLatin1Char('/'))) continue;
        const auto child = b.children.find(path.mid(b.path.size()));
        // An unknown child under a matched branch ends the search, so no later branch is tried and
        // the route fails with a warning.
        if (child == b.children.end()) break;
        // Switching first makes the child page land on the navigator now showing.
        _shell->goBranch(int(i));
        Navigator* nav = _shell->navigator(int(i));
        nav->push(_getFadeTransitionPage(child->second(args, nav), path), path);
        return true;
    }
    TdLog::w(kTag, QStringLiteral("no route for ") + location);
    return false;
}

Router* Router::of(const QWidget* widget) {
    for (const QWidget* w = widget; w; w = w->parentWidget()) {
        // The walk includes the widget itself. Only the root navigator carries the property, so
        // any widget under it finds the router.
        if (auto* r = qobject_cast<Router*>(w->property(kRouterProperty).value<QObject*>()))
            return r;
    }
    return nullptr;
}

bool Router::pop() {
    if (!_root || !_shell) return false;
    // Pages pushed above the shell go first; the shell page, as the root's bottom page, is never
    // popped.
    if (_root->depth() > 1) return _root->pop();
    // That navigator refuses to pop its root page and returns false.
    return _shell->currentNavigator()->pop();
}

RouteTable TavrelRouterConfig::routeTable() {
    RouteTable t;
    // The initial location is the game tab's path, so the game branch starts shown.
    t.initialLocation = QStringLiteral("/") + fullPageTabName(FullPageTab::game);
    t.topLevel[QStringLiteral("/lite")] = [](const RouteArgs&, QWidget* parent) -> QWidget* {
        return new LiteApp(parent);
    };
    t.topLevel[QStringLiteral("/video_player")] = [](const RouteArgs& args,
                                                     QWidget* parent) -> QWidget* {
        // The playlist comes from the extra object passed to push(), and the index comes from the
        // query.
        const PlayerRouteArgs player = playerRouteArgs(args);
        TdLog::d(kTag, QStringLiteral("video_player index %1, playlist %2")
                           .arg(player.index)
                           .arg(player.playlist.size()));
        return new FullVideoPlayerApp(player.playlist, player.index, parent);
    };
    t.shellPage = [](StatefulShell* shell, QWidget* parent) -> QWidget* {
        auto* app = new FullApp(parent);
        app->setShell(new FullMainPage(shell));
        return app;
    };
    // Branches follow the order of kFullPageTabs, and that order is also their index in the shell.
    for (const FullPageTab tab : kFullPageTabs) {
        RouteTable::Branch b;
        b.path = QStringLiteral("/") + fullPageTabName(tab);
        switch (tab) {
        case FullPageTab::game:
            b.page = [](const RouteArgs&, QWidget* parent) -> QWidget* {
                return new GamePage(gameManagersForUi(), parent);
            };
            b.children[QStringLiteral("/detail")] = [](const RouteArgs& args,
                                                       QWidget* parent) -> QWidget* {
                return new GameDetailPage(detailRouteArgs(args), gameManagersForUi(), parent);
            };
            break;
        case FullPageTab::video3d:
            b.page = [](const RouteArgs&, QWidget* parent) -> QWidget* {
                return new VideoPage(parent);
            };
            break;
        case FullPageTab::videoHarvale:
            // Three tabs get a fixed notice page instead of content.
            b.page = notice(QStringLiteral("Harvale视频3D正在开发中，敬请期待"),
                            QStringLiteral("VideoHarvaleNotice"));
            break;
        case FullPageTab::model3d:
            b.page = notice(QStringLiteral("3D模型AI生成器正在开发中，敬请期待"),
                            QStringLiteral("Model3dNotice"));
            break;
        case FullPageTab::modelViewer:
            b.page = notice(QStringLiteral("3D模型查看器正在开发中，敬请期待"),
                            QStringLiteral("ModelViewerNotice"));
            break;
        }
        t.branches.push_back(std::move(b));
    }
    return t;
}

Router& TavrelRouterConfig::getConfig() {
    // The router is built on the first call and never deleted, so the reference stays valid for
    // the life of the process.
    static auto* router = new Router(routeTable());
    return *router;
}

}  // namespace tavrel
