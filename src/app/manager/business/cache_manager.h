#pragma once

namespace tavrel {

// The request cache. Until the backend client arrives it holds nothing; `clear` is what the
// language repository needs of it, and it counts its calls so tests can see them.
class CacheManager {
public:
    static CacheManager& getInstance();

    // Forgets every repository.
    void clear() { ++_clearCount; }

    int clearCount() const { return _clearCount; }

private:
    CacheManager() = default;
    int _clearCount = 0;
};

}  // namespace tavrel
