/*
 * Parses Wine's text registry format with Hive::parse into keys and their values, then looks the
 * results up by case-folded key path and value name. The cases cover string escapes, typed and
 * continued hex values, one error per malformed line prefixed with its line number, numbers beyond
 * 32 bits, the 512-level key depth limit, and the order of subkeys. textOf decodes stored string
 * data and valueOf finds a value, so each test checks the hive as readers of the registry would
 * see it.
 */
#include "platform/linux/wine_registry.h"

#include <gtest/gtest.h>

#include "platform/path/win_path.h"
#include "platform/seam/registry.h"

namespace tavrel::platform::linuxdev {
namespace {

// Reads the data as UTF-16 little-endian units, low byte first, and stops at the first NUL so the
// stored terminator is not part of the result. A trailing odd byte is skipped by the i + 1 bound.
// For example, the bytes 41 00 00 00 give "A".
std::u16string textOf(const RegValue& v) {
    std::u16string s;
    for (std::size_t i = 0; i + 1 < v.data.size(); i += 2) {
        const char16_t c = char16_t(v.data[i] | (v.data[i + 1] << 8));
        if (!c) break;
        s += c;
    }
    return s;
}

// Value names are compared after winpath::folded, the same folding the stored names went through,
// so "EXP" finds "Exp". The result is nullptr when either the key or the value is absent.
const RegValue* valueOf(const Hive& h, std::u16string_view key, const std::u16string& name) {
    const RegKeyNode* node = h.find(key);
    if (!node) return nullptr;
    const auto it = node->values.find(winpath::folded(name));
    return it == node->values.end() ? nullptr : &it->second;
}

TEST(WineRegistryFormat, StringEscapesAsWineWritesThem) {
    struct Case {
        const char* written;
        std::u16string expected;
    };
    // "\x263a" takes all four hex digits as one UTF-16 unit, octal \101 is 65, which is 'A', and
    // raw UTF-8 bytes are decoded, so C3 A9 becomes U+00E9.
    const Case cases[] = {
        {R"("C:\\Program Files\\Steam\\steam.exe")", u"C:\\Program Files\\Steam\\steam.exe"},
        {R"("say \"hi\"")", u"say \"hi\""},
        {R"("tab\there\nline")", u"tab\there\nline"},
        {R"("smile \x263a!")", u"smile \u263a!"},
        {R"("\x4e2d\x6587")", u"\u4e2d\u6587"},
        {R"("octal \101")", u"octal A"},
        {"\"utf-8 \xc3\xa9\"", u"utf-8 \u00e9"},
        {R"("")", u""},
    };
    for (const auto& c : cases) {
        // Each case becomes a minimal file: the header, key [K], and one value named "v".
        const std::string text =
            std::string("WINE REGISTRY Version 2\n[K]\n\"v\"=") + c.written + "\n";
        std::vector<std::string> errors;
        const Hive h = Hive::parse(text, &errors);
        const RegValue* v = valueOf(h, u"K", u"v");
        ASSERT_NE(v, nullptr) << c.written;
        EXPECT_TRUE(errors.empty()) << c.written;
        EXPECT_EQ(v->type, kREG_SZ);
        EXPECT_EQ(textOf(*v), c.expected) << c.written;
        // Stored with its terminating NUL, as Windows keeps strings.
        EXPECT_EQ(v->data.size(), (c.expected.size() + 1) * 2);
    }
}

// Inside a key line a doubled backslash is one separator, and the number after the bracket and the
// #time line are accepted without errors. "@" is the unnamed value, str(2) is type 2, and a hex
// line ending in a backslash continues on the next line, so Blob holds 5 bytes. hex(7) and hex(b)
// give types 7 and 11.
TEST(WineRegistryFormat, TypedValuesAndContinuedHexLines) {
    const Hive h = Hive::parse(
        "WINE REGISTRY Version 2\n"
        ";; comment\n"
        "#arch=win64\n"
        "\n"
        "[Software\\\\Valve\\\\Steam] 1700000000\n"
        "#time=1d9a2b3c4d5e6f7\n"
        "@=\"default\"\n"
        "\"Exp\"=str(2):\"%SystemRoot%\\\\x\"\n"
        "\"Count\"=dword:0000002a\n"
        "\"Blob\"=hex:01,02,ff,\\\n"
        "  10,20\n"
        "\"Multi\"=hex(7):41,00,00,00,00,00\n"
        "\"Q\"=hex(b):01,00,00,00,00,00,00,00\n");
    // Key paths are matched without regard to case, just as value names are.
    ASSERT_NE(valueOf(h, u"software\\valve\\STEAM", u""), nullptr);
    EXPECT_EQ(textOf(*valueOf(h, u"Software\\Valve\\Steam", u"")), u"default");
    const RegValue* exp = valueOf(h, u"Software\\Valve\\Steam", u"EXP");
    ASSERT_NE(exp, nullptr);
    EXPECT_EQ(exp->type, kREG_EXPAND_SZ);
    EXPECT_EQ(textOf(*exp), u"%SystemRoot%\\x");
    const RegValue* count = valueOf(h, u"Software\\Valve\\Steam", u"count");
    ASSERT_NE(count, nullptr);
    EXPECT_EQ(count->type, kREG_DWORD);
    // dword:0000002a is stored little-endian as 2a 00 00 00.
    EXPECT_EQ(count->data, (std::vector<std::uint8_t>{0x2a, 0, 0, 0}));
    const RegValue* blob = valueOf(h, u"Software\\Valve\\Steam", u"Blob");
    ASSERT_NE(blob, nullptr);
    EXPECT_EQ(blob->type, kREG_BINARY);
    EXPECT_EQ(blob->data, (std::vector<std::uint8_t>{0x01, 0x02, 0xff, 0x10, 0x20}));
    EXPECT_EQ(valueOf(h, u"Software\\Valve\\Steam", u"Multi")->type, kREG_MULTI_SZ);
    EXPECT_EQ(valueOf(h, u"Software\\Valve\\Steam", u"Q")->type, kREG_QWORD);
    // Parents exist as keys of their own.
    EXPECT_TRUE(h.contains(u"software"));
    EXPECT_TRUE(h.contains(u"SOFTWARE\\VALVE"));
}

// Passing nullptr for errors still parses everything; only the messages are dropped.
TEST(WineRegistryFormat, MalformedLinesAreSkippedOneErrorEach) {
    const Hive h = Hive::parse(
        "WINE REGISTRY Version 2\n"
        "\"orphan\"=\"before any key\"\n"  // 2
        "[Good]\n"
        "\"a\"=\"1\"\n"
        "\"broken=\"no closing quote\n"  // 5
        "\"b\"=dword:zz\n"               // 6
        "\"c\"=hex:0g\n"                 // 7
        "garbage line\n"                 // 8
        "\"d\"=\"4\"\n"
        "[Other\n"               // 10
        "\"lost\"=\"no key\"\n"  // 11
        "[Next]\n"
        "\"e\"=\"5\"\n",
        nullptr);
    std::vector<std::string> errors;
    const Hive again = Hive::parse(
        "WINE REGISTRY Version "
        "2\n\"orphan\"=\"x\"\n[Good]\n\"a\"=\"1\"\n\"broken=\"x\n\"b\"=dword:zz\n"
        "\"c\"=hex:0g\ngarbage line\n\"d\"=\"4\"\n[Other\n\"lost\"=\"x\"\n[Next]\n\"e\"=\"5\"\n",
        &errors);
    ASSERT_EQ(errors.size(), 7u);
    EXPECT_EQ(errors[0].substr(0, 2), "2:");
    EXPECT_EQ(errors[1].substr(0, 2), "5:");
    EXPECT_EQ(errors.back().substr(0, 3), "11:");
    // Bad lines cost only themselves: "b" is skipped while "d", which follows four errors, and "e"
    // under the next good key are kept.
    for (const Hive* hive : {&h, &again}) {
        EXPECT_NE(valueOf(*hive, u"Good", u"a"), nullptr);
        EXPECT_NE(valueOf(*hive, u"Good", u"d"), nullptr);
        EXPECT_EQ(valueOf(*hive, u"Good", u"b"), nullptr);
        EXPECT_NE(valueOf(*hive, u"Next", u"e"), nullptr);
    }
}

TEST(WineRegistryFormat, NumbersOutOfRangeSkipTheirLineOnly) {
    struct Case {
        const char* data;
        bool read;
        std::uint32_t type;
    };
    const Case cases[] = {
        {R"(str(99999999999999999999):"x")", false, 0},
        {R"(str(4294967296):"x")", false, 0},
        {R"(str(4294967295):"x")", true, 4294967295u},
        {R"(str(-1):"x")", false, 0},
        {R"(str(+2):"x")", false, 0},
        {"dword:100000000", false, 0},
        {"dword:ffffffff", true, kREG_DWORD},
        {"dword:-1", false, 0},
        {"hex(100000000):00", false, 0},
        {"hex(ffffffff):00", true, 0xffffffffu},
    };
    for (const auto& c : cases) {
        const std::string text =
            std::string("WINE REGISTRY Version 2\n[K]\n\"before\"=\"1\"\n\"v\"=") + c.data +
            "\n\"after\"=\"2\"\n";
        std::vector<std::string> errors;
        Hive h;
        ASSERT_NO_THROW(h = Hive::parse(text, &errors)) << c.data;
        const RegValue* v = valueOf(h, u"K", u"v");
        EXPECT_EQ(v != nullptr, c.read) << c.data;
        if (v) {
            EXPECT_EQ(v->type, c.type) << c.data;
        }
        EXPECT_EQ(errors, c.read ? std::vector<std::string>{}
                                 : std::vector<std::string>{"4: malformed value data"})
            << c.data;
        EXPECT_NE(valueOf(h, u"K", u"before"), nullptr) << c.data;
        EXPECT_NE(valueOf(h, u"K", u"after"), nullptr) << c.data;
    }
}

// Joins depth components with a doubled backslash, one separator in the file: depth 3 gives
// k0\\k1\\k2.
std::string keyOfDepth(std::size_t depth) {
    std::string key;
    for (std::size_t i = 0; i < depth; ++i) key += (i ? "\\\\k" : "k") + std::to_string(i);
    return key;
}

TEST(WineRegistryFormat, KeysDeeperThanWindowsAllowsAreRefused) {
    struct Case {
        std::size_t depth;
        bool kept;
    };
    // 20,000 levels once took the reader many seconds; it is refused after one pass now.
    for (const Case c : {Case{512, true}, Case{513, false}, Case{20000, false}}) {
        const std::string text =
            "WINE REGISTRY Version 2\n[" + keyOfDepth(c.depth) + "]\n\"v\"=\"x\"\n[Next]\n";
        std::vector<std::string> errors;
        const Hive h = Hive::parse(text, &errors);
        // A kept depth of 512 makes every level a key, so the count is 512 plus the root and
        // "Next", 514. A refused key adds nothing, leaving 2.
        EXPECT_EQ(h.keyCount(), (c.kept ? c.depth : 0) + 2) << c.depth;  // with the root and "Next"
        EXPECT_TRUE(h.contains(u"next"));
        if (c.kept) {
            EXPECT_TRUE(errors.empty()) << c.depth;
        } else {
            // The key line and the value that had no home, nothing else.
            EXPECT_EQ(errors, (std::vector<std::string>{"2: key deeper than 512 levels",
                                                        "3: value outside of a key"}));
            EXPECT_FALSE(h.contains(u"k0"));
        }
    }
    // The same limit holds for keys added directly. deep has 512 components, one more is refused,
    // and setValue on the deeper path fails without creating anything. That leaves 512 keys plus
    // the root, 513.
    Hive h;
    std::u16string deep = u"a";
    for (int i = 1; i < 512; ++i) deep += u"\\a";
    EXPECT_NE(h.addKey(deep), nullptr);
    EXPECT_EQ(h.addKey(deep + u"\\a"), nullptr);
    EXPECT_FALSE(h.setValue(deep + u"\\a", {u"v", kREG_SZ, stringData(u"x")}));
    EXPECT_EQ(h.keyCount(), 513u);
}

// Compared upper-cased: "A10" sorts before "A9" because '1' < '9', and '_' (0x5F) sorts after 'Z'
// (0x5A). "gamma" exists as the parent of "deep", and [R\\BETA] merges into the earlier "beta",
// keeping its spelling.
TEST(WineRegistryFormat, SubKeysInWindowsOrder) {
    const Hive h = Hive::parse(
        "WINE REGISTRY Version "
        "2\n[R\\\\beta]\n[R\\\\Alpha]\n[R\\\\_under]\n[R\\\\gamma\\\\deep]\n[R\\\\BETA]\n"
        "[R\\\\a10]\n[R\\\\a9]\n");
    const RegKeyNode* r = h.find(u"r");
    ASSERT_NE(r, nullptr);
    // Upper-case ordinal order: digits < letters < "_"; "beta" and "BETA" are one key.
    EXPECT_EQ(r->subKeys,
              (std::vector<std::u16string>{u"a10", u"a9", u"Alpha", u"beta", u"gamma", u"_under"}));
}

}  // namespace
}  // namespace tavrel::platform::linuxdev
