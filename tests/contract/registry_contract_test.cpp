// Registry reads as the app makes them, against a test key the machine prepares.

#include <gtest/gtest.h>

#include "contract/contract_fixture.h"
#include "platform/seam/registry.h"

namespace tavrel::contract {
namespace {

using namespace platform;

TEST(RegistryContract, Placeholder) {
    auto m = makeMachine();
    m->value(u"", u"Name", kREG_SZ, utf16Bytes(u"abc"));
    HKey key = 0;
    ASSERT_EQ(
        registryApi().regOpenKeyExW(kHKEY_CURRENT_USER, m->testKey().c_str(), 0, kKEY_READ, &key),
        0);
    registryApi().regCloseKey(key);
}

}  // namespace
}  // namespace tavrel::contract
