// Registry reads as the app makes them, against a test key the machine prepares: every
// value type the app reads, the sizes each call reports, missing keys and values, and the
// status codes of RegGetValueW's type filters.

#include <gtest/gtest.h>

#include <optional>
#include <vector>

#include "contract/contract_fixture.h"
#include "platform/path/win_path.h"
#include "platform/seam/registry.h"

namespace tavrel::contract {
namespace {

using namespace platform;

// SetUp runs before each test, so every test starts from a machine holding these eight values. It
// also holds the variable that one of them refers to, and the tests read all the values back from
// `key` under HKEY_CURRENT_USER.
class RegistryContract : public ::testing::Test {
protected:
    void SetUp() override {
        m = makeMachine();
        // The Expand value's %TAVREL_CONTRACT_DIR% resolves to this. The "expandable, read as
        // text" row expects D:\Tavrel\x from it, which is 11 units plus a NUL, so 24 bytes.
        m->environment(u"TAVREL_CONTRACT_DIR", u"D:\\Tavrel");
        m->value(u"", u"Text", kREG_SZ, utf16Bytes(u"hello"));
        m->value(u"", u"Empty", kREG_SZ, utf16Bytes(u""));
        // Passing false to utf16Bytes stores "ab" as 4 bytes with no terminator. RegGetValueW
        // still reports 6 bytes because it adds the NUL, while RegQueryValueExW on Windows reports
        // the 4 bytes as stored.
        m->value(u"", u"Unterminated", kREG_SZ, utf16Bytes(u"ab", false));
        m->value(u"", u"Expand", kREG_EXPAND_SZ, utf16Bytes(u"%TAVREL_CONTRACT_DIR%\\x"));
        m->value(u"", u"Dword", kREG_DWORD, dwordBytes(42));
        m->value(u"", u"Qword", kREG_QWORD, qwordBytes(0x1122334455667788ull));
        m->value(u"", u"Binary", kREG_BINARY, Bytes{1, 2, 3, 0, 5});
        // The length 5 is given explicitly because a plain literal would stop at the first NUL.
        // With the terminator that utf16Bytes appends, the value is 6 units, so the rows expect 12
        // bytes.
        m->value(u"", u"Multi", kREG_MULTI_SZ, utf16Bytes(std::u16string(u"a\0bc\0", 5)));
        // testKey is read only after the values are written, and every row that does not ask for a
        // missing key opens exactly this path.
        key = m->testKey();
    }
    std::unique_ptr<Machine> m;
    std::u16string key;
};

TEST_F(RegistryContract, GetValueAnswersEachTypeSizeAndFilter) {
    struct Row {
        const char* what;
        std::u16string subKey;  // below the test key; "-" for a key that does not exist
        std::u16string value;
        std::uint32_t flags;
        std::uint32_t bufferBytes;  // 0: no buffer, only the size is asked
        std::int32_t status;
        std::uint32_t type;  // checked when the call succeeds or reports a size
        // This is the byte count written back through the size pointer. For strings it includes
        // the terminator, so "hello" reports 5 units plus a NUL, which is 12 bytes.
        std::uint32_t cbData;
        // These are the expected leading bytes of the buffer, compared only when the call
        // succeeds. nullopt skips the comparison for size-only, too-small and failing rows.
        std::optional<Bytes> data;
    };
    // A too-small buffer answers MORE_DATA and still reports the full size, 12, so a caller can
    // retry. A type filter that excludes the stored type answers UNSUPPORTED_TYPE. With NOEXPAND
    // the expandable value comes back raw as 24 units, or 48 bytes. Without NOEXPAND, the REG_SZ
    // filter accepts it, expands it and reports REG_SZ.
    const Row rows[] = {
        {"text", u"", u"Text", kRRF_RT_REG_SZ, 64, kERROR_SUCCESS, kREG_SZ, 12,
         utf16Bytes(u"hello")},
        {"text, any type", u"", u"Text", kRRF_RT_ANY, 64, kERROR_SUCCESS, kREG_SZ, 12,
         utf16Bytes(u"hello")},
        {"text, size only", u"", u"Text", kRRF_RT_REG_SZ, 0, kERROR_SUCCESS, kREG_SZ, 12,
         std::nullopt},
        {"text, small buffer", u"", u"Text", kRRF_RT_REG_SZ, 4, kERROR_MORE_DATA, kREG_SZ, 12,
         std::nullopt},
        {"text, exact buffer", u"", u"Text", kRRF_RT_REG_SZ, 12, kERROR_SUCCESS, kREG_SZ, 12,
         utf16Bytes(u"hello")},
        {"empty text", u"", u"Empty", kRRF_RT_REG_SZ, 64, kERROR_SUCCESS, kREG_SZ, 2,
         utf16Bytes(u"")},
        {"stored without its NUL", u"", u"Unterminated", kRRF_RT_REG_SZ, 64, kERROR_SUCCESS,
         kREG_SZ, 6, utf16Bytes(u"ab")},
        {"text asked as a number", u"", u"Text", kRRF_RT_REG_DWORD, 64, kERROR_UNSUPPORTED_TYPE,
         kREG_SZ, 0, std::nullopt},
        {"number asked as text", u"", u"Dword", kRRF_RT_REG_SZ, 64, kERROR_UNSUPPORTED_TYPE,
         kREG_DWORD, 0, std::nullopt},
        {"dword", u"", u"Dword", kRRF_RT_REG_DWORD, 4, kERROR_SUCCESS, kREG_DWORD, 4,
         dwordBytes(42)},
        {"dword, small buffer", u"", u"Dword", kRRF_RT_REG_DWORD, 2, kERROR_MORE_DATA, kREG_DWORD,
         4, std::nullopt},
        {"qword", u"", u"Qword", kRRF_RT_REG_QWORD, 8, kERROR_SUCCESS, kREG_QWORD, 8,
         qwordBytes(0x1122334455667788ull)},
        {"binary", u"", u"Binary", kRRF_RT_REG_BINARY, 64, kERROR_SUCCESS, kREG_BINARY, 5,
         Bytes{1, 2, 3, 0, 5}},
        {"multi", u"", u"Multi", kRRF_RT_REG_MULTI_SZ, 64, kERROR_SUCCESS, kREG_MULTI_SZ, 12,
         utf16Bytes(std::u16string(u"a\0bc\0", 5))},
        {"expandable, kept", u"", u"Expand", kRRF_RT_REG_EXPAND_SZ | kRRF_NOEXPAND, 128,
         kERROR_SUCCESS, kREG_EXPAND_SZ, 48, utf16Bytes(u"%TAVREL_CONTRACT_DIR%\\x")},
        {"expandable, read as text", u"", u"Expand", kRRF_RT_REG_SZ, 128, kERROR_SUCCESS, kREG_SZ,
         24, utf16Bytes(u"D:\\Tavrel\\x")},
        {"missing value", u"", u"Nothing", kRRF_RT_ANY, 64, kERROR_FILE_NOT_FOUND, 0, 0,
         std::nullopt},
        {"missing default value", u"", u"", kRRF_RT_ANY, 64, kERROR_FILE_NOT_FOUND, 0, 0,
         std::nullopt},
        {"missing key", u"-", u"Text", kRRF_RT_ANY, 64, kERROR_FILE_NOT_FOUND, 0, 0, std::nullopt},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        // "-" maps to a Missing subkey that the fixture never creates, which is what gives the
        // "missing key" row its FILE_NOT_FOUND.
        const std::u16string sub = r.subKey == u"-" ? key + u"\\Missing" : key;
        std::vector<std::uint8_t> buffer(r.bufferBytes + 8, 0xEE);
        // 0xDEAD is a sentinel, so a call that leaves the type untouched fails the type
        // comparison.
        std::uint32_t type = 0xDEAD;
        // On input cb is the buffer's capacity; on output it is the size the value needs or the
        // size that was written.
        std::uint32_t cb = r.bufferBytes;
        const std::int32_t status =
            registryApi().regGetValueW(kHKEY_CURRENT_USER, sub.c_str(), r.value.c_str(), r.flags,
                                       &type, r.bufferBytes ? buffer.data() : nullptr, &cb);
        EXPECT_EQ(status, r.status);
        // Type and size are compared only for the two statuses that report them. After other
        // errors their contents are not checked.
        if (status == kERROR_SUCCESS || status == kERROR_MORE_DATA) {
            EXPECT_EQ(type, r.type);
            EXPECT_EQ(cb, r.cbData);
        }
        if (r.data && status == kERROR_SUCCESS) {
            EXPECT_EQ(Bytes(buffer.begin(), buffer.begin() + r.data->size()), *r.data);
            EXPECT_EQ(buffer[r.bufferBytes], 0xEE) << "wrote past the buffer";
        }
    }
}

// RegQueryValueExW returns the bytes as stored. The Expand value keeps REG_EXPAND_SZ and its
// unexpanded text here, unlike the "expandable, read as text" GetValue row.
TEST_F(RegistryContract, QueryValueGivesTheStoredBytes) {
    HKey k = 0;
    // The key is opened once for all rows and closed after the loop.
    ASSERT_EQ(registryApi().regOpenKeyExW(kHKEY_CURRENT_USER, key.c_str(), 0, kKEY_READ, &k),
              kERROR_SUCCESS);
    struct Row {
        std::u16string value;
        std::uint32_t bufferBytes;
        std::int32_t status;
        std::uint32_t type;
        std::uint32_t cbData;
        std::optional<Bytes> data;
    };
    // "Text" appears three times: with room, size-only, and with 6 bytes where 12 are needed,
    // which answers MORE_DATA with cb 12.
    const Row rows[] = {
        {u"Text", 64, kERROR_SUCCESS, kREG_SZ, 12, utf16Bytes(u"hello")},
        {u"Text", 0, kERROR_SUCCESS, kREG_SZ, 12, std::nullopt},
        {u"Text", 6, kERROR_MORE_DATA, kREG_SZ, 12, std::nullopt},
        // Windows gives the size as stored; Wine counts the NUL it adds.
        {u"Unterminated", 64, kERROR_SUCCESS, kREG_SZ, underWine() ? 6u : 4u,
         utf16Bytes(u"ab", false)},
        {u"Expand", 128, kERROR_SUCCESS, kREG_EXPAND_SZ, 48,
         utf16Bytes(u"%TAVREL_CONTRACT_DIR%\\x")},
        {u"Binary", 64, kERROR_SUCCESS, kREG_BINARY, 5, Bytes{1, 2, 3, 0, 5}},
        {u"Dword", 64, kERROR_SUCCESS, kREG_DWORD, 4, dwordBytes(42)},
        {u"Nothing", 64, kERROR_FILE_NOT_FOUND, 0, 0, std::nullopt},
    };
    for (const Row& r : rows) {
        // The trace combines the value name with the buffer size because one name alone does not
        // identify a row.
        SCOPED_TRACE(winpath::toUtf8(r.value) + " in " + std::to_string(r.bufferBytes));
        std::vector<std::uint8_t> buffer(r.bufferBytes + 8, 0xEE);
        std::uint32_t type = 0xDEAD;
        std::uint32_t cb = r.bufferBytes;
        const std::int32_t status = registryApi().regQueryValueExW(
            k, r.value.c_str(), nullptr, &type, r.bufferBytes ? buffer.data() : nullptr, &cb);
        EXPECT_EQ(status, r.status);
        if (status == kERROR_SUCCESS || status == kERROR_MORE_DATA) {
            EXPECT_EQ(type, r.type);
            EXPECT_EQ(cb, r.cbData);
        }
        if (r.data && status == kERROR_SUCCESS) {
            EXPECT_EQ(Bytes(buffer.begin(), buffer.begin() + r.data->size()), *r.data);
        }
    }
    EXPECT_EQ(registryApi().regCloseKey(k), kERROR_SUCCESS);
}

TEST_F(RegistryContract, KeysOpenEnumerateInOrderAndEnd) {
    m->key(u"beta");
    m->key(u"Alpha");
    // This creates gamma with a child named deep. Only gamma shows in the enumeration, because the
    // walk lists direct children of the test key.
    m->key(u"gamma\\deep");
    HKey k = 0;
    ASSERT_EQ(registryApi().regOpenKeyExW(kHKEY_CURRENT_USER, key.c_str(), 0, kKEY_READ, &k),
              kERROR_SUCCESS);
    std::vector<std::u16string> names;
    char16_t name[64];
    std::int32_t rc = kERROR_SUCCESS;
    for (std::uint32_t i = 0; (rc = registryApi().regEnumKeyW(k, i, name, 64)) == kERROR_SUCCESS;
         ++i)
        names.push_back(name);
    EXPECT_EQ(rc, kERROR_NO_MORE_ITEMS);
    // The expected order is alphabetical, not creation order, since beta was created first.
    EXPECT_EQ(names, (std::vector<std::u16string>{u"Alpha", u"beta", u"gamma"}));
    // The size argument counts char16_t units. Three units cannot hold the first name, so the call
    // answers MORE_DATA.
    EXPECT_EQ(registryApi().regEnumKeyW(k, 0, name, 3), kERROR_MORE_DATA) << "Alpha needs 6 units";

    HKey sub = 0;
    EXPECT_EQ(registryApi().regOpenKeyExW(k, u"GAMMA\\Deep", 0, kKEY_READ, &sub), kERROR_SUCCESS)
        << "names compare without regard to case";
    // The close happens only if the open set a handle, so a failed open never closes 0.
    if (sub) registryApi().regCloseKey(sub);
    HKey none = 0;
    EXPECT_EQ(registryApi().regOpenKeyExW(k, u"delta", 0, kKEY_READ, &none), kERROR_FILE_NOT_FOUND);
    // RegOpenKeyW, which takes no access mask, follows the same not-found rule as RegOpenKeyExW.
    EXPECT_EQ(registryApi().regOpenKeyW(k, u"delta", &none), kERROR_FILE_NOT_FOUND);
    EXPECT_EQ(registryApi().regOpenKeyW(k, u"beta", &sub), kERROR_SUCCESS);
    if (sub) registryApi().regCloseKey(sub);
    EXPECT_EQ(registryApi().regCloseKey(k), kERROR_SUCCESS);
}

}  // namespace
}  // namespace tavrel::contract
