#pragma once

// The kit's one-shot timers on a virtual clock: nothing fires until the test advances the
// clock, and then each due timer fires in the order of its due time (timers armed by those
// callbacks included), with the event loop drained after each.
#include <QPointer>
#include <algorithm>
#include <functional>
#include <vector>

#include "support/qt_test_util.h"
#include "ui/widget/kit_timers.h"

namespace tavrel::test {

struct VirtualTimers {
    struct Pending {
        long long due;
        long long order;
        QPointer<QObject> context;
        bool hasContext;
        std::function<void()> fn;
    };
    long long now = 0;
    long long nextOrder = 0;
    std::vector<Pending> pending;

    VirtualTimers() {
        KitTimers::setSingleShotForTesting([this](int ms, QObject* ctx, std::function<void()> fn) {
            pending.push_back({now + ms, nextOrder++, ctx, ctx != nullptr, std::move(fn)});
        });
    }
    ~VirtualTimers() { KitTimers::setSingleShotForTesting({}); }
    VirtualTimers(const VirtualTimers&) = delete;
    VirtualTimers& operator=(const VirtualTimers&) = delete;

    // Moves the clock `ms` on, firing what falls due on the way.
    void advance(long long ms) {
        const long long end = now + ms;
        drainEvents();
        for (;;) {
            auto it = std::min_element(pending.begin(), pending.end(), [](auto& a, auto& b) {
                return a.due != b.due ? a.due < b.due : a.order < b.order;
            });
            if (it == pending.end() || it->due > end) break;
            Pending p = std::move(*it);
            pending.erase(it);
            now = p.due;
            if (p.hasContext && !p.context) continue;  // its object is gone: cancelled
            p.fn();
            drainEvents();
        }
        now = end;
        drainEvents();
    }
    // Timers still waiting (with their object alive).
    int waiting() const {
        int n = 0;
        for (const auto& p : pending) n += !p.hasContext || p.context;
        return n;
    }
};

}  // namespace tavrel::test
