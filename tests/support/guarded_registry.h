#pragma once

// The machine's registry with keys that refuse to open and a count of open handles, for tests
// that check every key a routine opens is closed again.

#include <QString>
#include <QStringList>
#include <atomic>

#include "platform/seam/registry.h"

namespace tavrel::test {

// The machine's registry with keys that refuse to open and a count of open handles.
class GuardedRegistry : public platform::RegistryApi {
public:
    QStringList refused;  // sub-key paths that fail with ERROR_ACCESS_DENIED
    // Counted on whichever thread scans.
    std::atomic<int> opened = 0, closed = 0;

    std::int32_t regOpenKeyExW(platform::HKey key, const char16_t* sub, std::uint32_t o,
                               std::uint32_t s, platform::HKey* r) override {
        if (refused.contains(QString::fromUtf16(sub), Qt::CaseInsensitive))
            return platform::kERROR_ACCESS_DENIED;
        const auto rc = real().regOpenKeyExW(key, sub, o, s, r);
        opened += rc == 0;
        return rc;
    }
    std::int32_t regOpenKeyW(platform::HKey key, const char16_t* sub, platform::HKey* r) override {
        if (refused.contains(QString::fromUtf16(sub), Qt::CaseInsensitive))
            return platform::kERROR_ACCESS_DENIED;
        const auto rc = real().regOpenKeyW(key, sub, r);
        opened += rc == 0;
        return rc;
    }
    std::int32_t regCloseKey(platform::HKey key) override {
        const auto rc = real().regCloseKey(key);
        closed += rc == 0;
        return rc;
    }
    std::int32_t regGetValueW(platform::HKey k, const char16_t* s, const char16_t* v,
                              std::uint32_t f, std::uint32_t* t, void* d,
                              std::uint32_t* c) override {
        return real().regGetValueW(k, s, v, f, t, d, c);
    }
    std::int32_t regQueryValueExW(platform::HKey k, const char16_t* v, std::uint32_t* r,
                                  std::uint32_t* t, std::uint8_t* d, std::uint32_t* c) override {
        return real().regQueryValueExW(k, v, r, t, d, c);
    }
    std::int32_t regEnumKeyW(platform::HKey k, std::uint32_t i, char16_t* n,
                             std::uint32_t c) override {
        return real().regEnumKeyW(k, i, n, c);
    }

private:
    static platform::RegistryApi& real() { return platform::systemRegistryApi(); }
};

}  // namespace tavrel::test
