#pragma once

#include <QTimer>
#include <coroutine>

namespace tavrel {

// Resumes the awaiting coroutine on a later turn of the UI thread's event loop, so that what
// is due meanwhile (input, paints, timers) runs between two long steps of one operation.
inline auto nextLoopTurn() {
    struct Awaiter {
        bool await_ready() const noexcept { return false; }
        void await_suspend(std::coroutine_handle<> awaiting) const {
            QTimer::singleShot(0, [awaiting] { awaiting.resume(); });
        }
        void await_resume() const noexcept {}
    };
    return Awaiter{};
}

}  // namespace tavrel
