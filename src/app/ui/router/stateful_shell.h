#pragma once

#include <QStackedLayout>
#include <QWidget>
#include <functional>
#include <vector>

#include "ui/router/navigator.h"

namespace tavrel {

// The shell of the full main page: one navigator per branch, each keeping its pages while
// another branch is shown. A branch's root page is made on the branch's first visit.
class StatefulShell : public QWidget {
    Q_OBJECT
public:
    struct Branch {
        QString path;                                // "/game"
        std::function<QWidget*(QWidget*)> rootPage;  // made on first visit
    };
    StatefulShell(std::vector<Branch> branches, int initialIndex, QWidget* parent = nullptr);

    int branchCount() const { return int(_navigators.size()); }
    int currentIndex() const { return _current; }
    // Shows the branch's navigator with the page it last showed (switches are instant).
    void goBranch(int index);
    Navigator* navigator(int index) const { return _navigators[std::size_t(index)]; }
    Navigator* currentNavigator() const { return navigator(_current); }
    int indexOfPath(const QString& path) const;
    const QString& pathOf(int index) const { return _branches[std::size_t(index)].path; }

signals:
    void branchChanged(int index);

private:
    std::vector<Branch> _branches;
    std::vector<Navigator*> _navigators;
    QStackedLayout* _stack;
    int _current = -1;
};

}  // namespace tavrel
