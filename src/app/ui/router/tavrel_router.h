#pragma once

#include <QString>
#include <QWidget>
#include <functional>
#include <map>

class QStackedWidget;

namespace tavrel {

// The app's one router: a route table from location to page and the current location.
// Its content is the page of the current location.
class TavrelRouter {
public:
    using PageFactory = std::function<QWidget*(QWidget* parent)>;

    TavrelRouter(QString initialLocation, std::map<QString, PageFactory> routes);

    const QString& initialLocation() const { return _initial; }
    const QString& location() const { return _location; }
    bool hasRoute(const QString& location) const { return _routes.count(location) > 0; }

    // A new content view showing the page of the current location.
    QWidget* buildContent(QWidget* parent) const;
    // Moves to `location`; false (and no move) for a location without a route.
    bool go(const QString& location);

private:
    QString _initial;
    QString _location;
    std::map<QString, PageFactory> _routes;
};

class TavrelRouterConfig {
public:
    // Built on the first call with the full edition's route table, at "/game".
    static TavrelRouter& getConfig();
};

}  // namespace tavrel
