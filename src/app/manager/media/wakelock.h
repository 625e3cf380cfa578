#pragma once

// The screen wake lock of a video view: a flag per view and one count per process. The
// screen stays awake while the count is at least 1.
#include <cstdint>
#include <functional>

namespace tavrel {

class Wakelock {
public:
    // Shaped as SetThreadExecutionState (see platform/seam/power.h).
    using Platform = std::function<std::uint32_t(std::uint32_t flags)>;

    Wakelock() = default;
    Wakelock(const Wakelock&) = delete;
    Wakelock& operator=(const Wakelock&) = delete;
    ~Wakelock() { disable(); }

    void enable();
    void disable();
    bool enabled() const { return _enabled; }

    static int count();
    // Tests: the platform call (null: the seam's).
    static void setPlatformForTesting(Platform platform);

private:
    static void update();
    bool _enabled = false;
};

}  // namespace tavrel
