#pragma once

#include <QCoroTask>
#include <chrono>
#include <functional>
#include <vector>

namespace tavrel {

// Opened by the screens once the first page has been drawn where the user sees it. The
// start-up sequence waits here before the managers that the first page does not need (the
// database, the game scan, the first request), so their work on the UI thread comes after
// that frame instead of before it. Their order among themselves does not change.
//
// A second gate of the same kind, `firstContent()`, opens at the first frame that shows the
// page's real content (the Lite list with games, the library's cards): work that neither the
// first page nor its content needs (the network watch) waits there, so it does not come
// between the catalogue and the page's list.
class FirstFrameGate {
public:
    // The longest anything waits for the frame.
    static constexpr std::chrono::milliseconds kLongestWait{3000};
    // The longest anything waits for the first content: a machine without games, or a
    // catalogue that fails, shows none.
    static constexpr std::chrono::milliseconds kLongestContentWait{5000};

    static FirstFrameGate& instance();
    static FirstFrameGate& firstContent();

    // Lets every waiter go on (each on a later turn of the event loop). Later calls do
    // nothing.
    void open();
    bool isOpen() const { return _open; }

    // Completes once the gate is open, or after `cap` at the latest, so a frame that never
    // comes (no window, a window kept hidden) does not hold the start-up up for good. The
    // waiter goes on on a later turn of the event loop, never inside open() itself.
    QCoro::Task<> wait(std::chrono::milliseconds cap);

private:
    bool _open = false;
    std::vector<std::function<void()>> _waiters;
};

}  // namespace tavrel
