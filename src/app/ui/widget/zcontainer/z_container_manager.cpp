#include "ui/widget/zcontainer/z_container_manager.h"

#include <algorithm>

namespace tavrel {

ZContainerManager& ZContainerManager::getInstance() {
    static auto* instance = new ZContainerManager();  // never destroyed, as every manager
    return *instance;
}

void ZContainerManager::setEnableZ(bool value) {
    if (value == _enableZ) return;
    _enableZ = value;
    // A copy of the ids: listeners may add or remove listeners while being notified.
    std::vector<std::uint64_t> ids;
    for (const auto& e : _listeners) ids.push_back(e.id);
    for (auto id : ids) {
        auto it = std::find_if(_listeners.begin(), _listeners.end(),
                               [id](const Entry& e) { return e.id == id; });
        if (it == _listeners.end()) continue;
        Listener fn = it->fn;
        fn();
    }
}

std::uint64_t ZContainerManager::addListener(Listener listener) {
    _listeners.push_back({++_nextId, std::move(listener)});
    return _nextId;
}

void ZContainerManager::removeListener(std::uint64_t id) {
    std::erase_if(_listeners, [id](const Entry& e) { return e.id == id; });
}

}  // namespace tavrel
