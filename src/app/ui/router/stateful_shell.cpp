/*
 * Builds one navigator per branch, in branch order, inside a stacked layout, so a branch's index
 * is also its stack position. goBranch() brings a branch's navigator forward and builds its root
 * page on the first visit.
 */
#include "ui/router/stateful_shell.h"

#include "ui/router/route_observer.h"

namespace tavrel {

StatefulShell::StatefulShell(std::vector<Branch> branches, int initialIndex, QWidget* parent)
    : QWidget(parent), _branches(std::move(branches)), _stack(new QStackedLayout(this)) {
    setObjectName(QStringLiteral("StatefulShell"));
    _stack->setContentsMargins(0, 0, 0, 0);
    for (const auto& b : _branches) {
        auto* nav = new Navigator(b.path, this);
        nav->setObserver(&routeObserver);
        _navigators.push_back(nav);
        _stack->addWidget(nav);
    }
    // _current starts at -1, so this first call emits branchChanged for any valid initial index.
    goBranch(initialIndex);
}

int StatefulShell::indexOfPath(const QString& path) const {
    for (std::size_t i = 0; i < _branches.size(); ++i) {
        if (_branches[i].path == path) return int(i);
    }
    return -1;
}

void StatefulShell::goBranch(int index) {
    // An out-of-range index is ignored and changes nothing.
    if (index < 0 || index >= branchCount()) return;
    Navigator* nav = navigator(index);
    if (nav->depth() == 0) nav->push(_branches[std::size_t(index)].rootPage(nav), pathOf(index));
    // Ending a running transition makes a revisited branch appear settled rather than
    // mid-animation.
    nav->finishTransition();
    _stack->setCurrentWidget(nav);
    if (_current == index) return;
    _current = index;
    emit branchChanged(index);
}

}  // namespace tavrel
