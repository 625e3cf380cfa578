#pragma once

#include <atomic>

namespace tavrel::platform {

// One process-wide service slot: the backend's instance unless a test put its own in.
template <class Api>
class SeamSlot {
public:
    explicit SeamSlot(Api& (*backend)()) : _backend(backend) {}
    Api& get() const {
        Api* over = _override.load(std::memory_order_acquire);
        return over ? *over : _backend();
    }
    void set(Api* api) { _override.store(api, std::memory_order_release); }

private:
    Api& (*_backend)();
    std::atomic<Api*> _override{nullptr};
};

// Puts a test's implementation in a slot for the life of the guard.
template <class Api>
class ScopedSeamOverride {
public:
    ScopedSeamOverride(void (*setter)(Api*), Api& api) : _setter(setter) { _setter(&api); }
    ~ScopedSeamOverride() { _setter(nullptr); }
    ScopedSeamOverride(const ScopedSeamOverride&) = delete;
    ScopedSeamOverride& operator=(const ScopedSeamOverride&) = delete;

private:
    void (*_setter)(Api*);
};

}  // namespace tavrel::platform

// Defines a service's accessor and its test setter over one slot; use at namespace
// tavrel::platform scope, with the backend's system instance as the default.
// Its arguments are names pasted into declarations, which take no parentheses.
// NOLINTBEGIN(bugprone-macro-parentheses)
#define TAVREL_SEAM_SLOT(Api, accessor, setter, backend) \
    namespace {                                          \
    SeamSlot<Api>& accessor##Slot() {                    \
        static SeamSlot<Api> slot(&backend);             \
        return slot;                                     \
    }                                                    \
    }                                                    \
    Api& accessor() { return accessor##Slot().get(); }   \
    void setter(Api* api) { accessor##Slot().set(api); }
// NOLINTEND(bugprone-macro-parentheses)
