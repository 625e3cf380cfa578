#pragma once

#include <QObject>
#include <QString>

namespace tavrel {

// What a page shows: its loading view, its empty view or its body. `error` and `reserved`
// show nothing; no code sets `reserved`.
enum class PageState { notInit, loading, error, empty, reserved, normal };

// "PageState." and the value's name.
QString toString(PageState state);

// Base of every page's view model: a change notifier holding the page state. Pages listen
// to `changed` with themselves as context; the view model belongs to its page and is
// disposed with it.
class BaseViewModel : public QObject {
    Q_OBJECT

public:
    explicit BaseViewModel(QObject* parent = nullptr) : QObject(parent) {}

    PageState pageState() const { return _pageState; }

    // Stores a different state and notifies; an equal state does nothing.
    void changeState(PageState state);

    // Releases what the view model listens to; after it, nothing notifies.
    virtual void dispose();

signals:
    // Every change the page can see.
    void changed();

protected:
    void notifyListeners() { emit changed(); }

private:
    PageState _pageState = PageState::notInit;
};

}  // namespace tavrel
