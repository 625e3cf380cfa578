#pragma once

// The process-wide stereo switch. It is never stored: every start of the app begins with
// it off. UI thread only.
#include <cstdint>
#include <functional>
#include <vector>

namespace tavrel {

class ZContainerManager {
public:
    using Listener = std::function<void()>;

    static ZContainerManager& getInstance();

    bool enableZ() const { return _enableZ; }
    // Notifies every listener when the value changes; the same value notifies nobody.
    void setEnableZ(bool value);
    bool translateRightEye() const { return true; }

    // Returns the id removeListener takes. Listeners may remove themselves while notified.
    std::uint64_t addListener(Listener listener);
    void removeListener(std::uint64_t id);
    std::size_t listenerCount() const { return _listeners.size(); }

private:
    ZContainerManager() = default;
    struct Entry {
        std::uint64_t id;
        Listener fn;
    };
    bool _enableZ = false;
    std::uint64_t _nextId = 0;
    std::vector<Entry> _listeners;
};

}  // namespace tavrel
