#include "ui/router/tavrel_router.h"

#include <QVBoxLayout>

#include "ui/page/full/full_placeholder_page.h"

namespace tavrel {

TavrelRouter::TavrelRouter(QString initialLocation, std::map<QString, PageFactory> routes)
    : _initial(std::move(initialLocation)), _location(_initial), _routes(std::move(routes)) {}

QWidget* TavrelRouter::buildContent(QWidget* parent) const {
    auto* content = new QWidget(parent);
    auto* layout = new QVBoxLayout(content);
    layout->setContentsMargins(0, 0, 0, 0);
    const auto it = _routes.find(_location);
    if (it != _routes.end()) layout->addWidget(it->second(content));
    return content;
}

bool TavrelRouter::go(const QString& location) {
    if (!hasRoute(location)) return false;
    _location = location;
    return true;
}

TavrelRouter& TavrelRouterConfig::getConfig() {
    static auto* router = new TavrelRouter(
        QStringLiteral("/game"), {{QStringLiteral("/game"), [](QWidget* parent) -> QWidget* {
                                       return new FullPlaceholderPage(parent);
                                   }}});
    return *router;
}

}  // namespace tavrel
