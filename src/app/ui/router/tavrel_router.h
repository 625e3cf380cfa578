#pragma once

#include <QPointer>
#include <QString>
#include <QWidget>
#include <any>
#include <functional>
#include <map>
#include <vector>

#include "ui/router/navigator.h"
#include "ui/router/route_location.h"
#include "ui/router/route_observer.h"
#include "ui/router/stateful_shell.h"

namespace tavrel {

// What a route's page is built from: the decoded location and the navigation's extra
// object (empty when none was given).
struct RouteArgs {
    RouteLocation location;
    std::any extra;
};
using RoutePageBuilder = std::function<QWidget*(const RouteArgs& args, QWidget* parent)>;

struct RouteTable {
    struct Branch {
        QString path;  // "/game"
        RoutePageBuilder page;
        std::map<QString, RoutePageBuilder> children;  // "/detail"
    };
    QString initialLocation;
    std::map<QString, RoutePageBuilder> topLevel;  // pushed on the root navigator
    std::vector<Branch> branches;
    // The page around the shell at the bottom of the root navigator.
    std::function<QWidget*(StatefulShell* shell, QWidget* parent)> shellPage;
};

// The page every route shows its view in: the view filling a page keyed by `pageKey`.
QWidget* _getFadeTransitionPage(QWidget* child, const QString& pageKey);

// The router: a root navigator (the shell's page at the bottom, top-level routes above) and
// the shell's branch navigators. A push goes to the nearest navigator of its location: a
// branch's child route to that branch's navigator (switching to the branch), a top-level
// route to the root navigator, a branch's own path switches to the branch.
class Router : public QObject {
    Q_OBJECT
public:
    explicit Router(RouteTable table);

    // The content view (built once; later calls give the same view while it lives).
    QWidget* buildContent(QWidget* parent);
    Navigator* rootNavigator() const { return _root; }
    StatefulShell* shell() const { return _shell; }
    const RouteTable& table() const { return _table; }

    bool push(const QString& location, std::any extra = {});
    // Pops the topmost pushed page: the root navigator's, else the current branch's.
    bool pop();

    // The router whose content holds a widget, or null.
    static Router* of(const QWidget* widget);

private:
    RouteTable _table;
    QPointer<Navigator> _root;
    QPointer<StatefulShell> _shell;
};

class TavrelRouterConfig {
public:
    // The app's router, built on the first call (the full edition's route table, at
    // "/game"); every later call returns the same router.
    static Router& getConfig();
    static RouteTable routeTable();
};

}  // namespace tavrel
