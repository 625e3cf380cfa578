#pragma once

#include <QObject>

#include "ui/mvvm/page_state.h"

namespace tavrel {

// The base of every page's view model: a change notifier with the page state. A concrete
// view model starts in notInit; its init moves the state on.
class BaseViewModel : public QObject {
    Q_OBJECT
public:
    explicit BaseViewModel(QObject* parent = nullptr) : QObject(parent) {}
    PageState pageState() const { return _pageState; }
    // Sets the state; an equal state notifies nobody.
    void changeState(PageState state);
    // Starts the view model (the page calls it once, through a guard).
    virtual void init() {}
    // Releases what the view model listens to; after it, nothing notifies.
    virtual void dispose();
    void notifyListeners() { emit changed(); }

signals:
    void changed();

private:
    PageState _pageState = PageState::notInit;
};

// The entry gate: whether the page has been fully inserted.
class AnimState : public QObject {
    Q_OBJECT
public:
    bool complete() const { return _complete; }
    // Logs at every call; notifies when it first becomes true.
    void setComplete(bool value);

signals:
    void changed();

private:
    bool _complete = false;
};

}  // namespace tavrel
