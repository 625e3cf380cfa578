#pragma once

// Installs a test's stand-in through one of the code's set…ForTest seams for the life of a
// guard, which puts the real one back (the seam's empty value: no pointer, no function,
// false) when it goes, however the test ends: a failed ASSERT returns from the test body
// early, past any reset written at its end.
//
//     test::SeamGuard files(&platform::setFilesApiForTest, &faulty);
//     ...
//     files.restore();  // when the checks after it need the real one again

#include <type_traits>
#include <utility>

namespace tavrel::test {

template <class... Args>
class [[nodiscard]] SeamGuard {
public:
    using Setter = void (*)(Args...);

    explicit SeamGuard(Setter set, std::type_identity_t<Args>... standIn) : _set(set) {
        _set(std::move(standIn)...);
    }
    ~SeamGuard() { restore(); }
    // Puts the real one back now; the guard's end then does nothing more.
    void restore() {
        if (_set) _set(std::decay_t<Args>{}...);
        _set = nullptr;
    }
    SeamGuard(const SeamGuard&) = delete;
    SeamGuard& operator=(const SeamGuard&) = delete;

private:
    Setter _set;
};

}  // namespace tavrel::test
