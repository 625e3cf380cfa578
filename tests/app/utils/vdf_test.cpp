/*
 * Drives the VDF decoder with a table of text inputs, each expecting either an ordered JSON tree
 * or one exact error message. It then checks the nesting limit, the UTF-8 round trip of non-ASCII
 * text, and vdfUnescaped, which turns the backslash pairs the decoder keeps into the text they
 * stand for. Every failed decode is expected to leave the result value null, never a partial tree.
 */
#include "utils/vdf.h"

#include <gtest/gtest.h>

#include <string>

using namespace tavrel;
using Json = nlohmann::ordered_json;

namespace {

struct VdfCase {
    const char* name;
    std::string text;
    // Exactly one of these is set: the expected tree as JSON (dump() is compared, so key
    // order and integer-versus-real both count) or the expected error text.
    const char* json;
    const char* error;
};

void PrintTo(const VdfCase& c, std::ostream* os) { *os << c.name; }

class VdfDecode : public ::testing::TestWithParam<VdfCase> {};

// A failing case is checked three ways at once: the exact message, ok() false and a null value.
// For a passing case, reparsing the expected text as ordered_json makes its dump comparable byte
// for byte with the decoder's.
TEST_P(VdfDecode, GivesTreeOrError) {
    const VdfCase& c = GetParam();
    const VdfResult r = vdfCodec.decoder().convert(QString::fromStdString(c.text));
    if (c.error) {
        EXPECT_EQ(r.error.toStdString(), c.error);
        EXPECT_FALSE(r.ok());
        EXPECT_TRUE(r.value.is_null()) << "partial result: " << r.value.dump();
    } else {
        ASSERT_TRUE(r.ok()) << r.error.toStdString();
        EXPECT_EQ(r.value.dump(), Json::parse(c.json).dump());
    }
}

// Repeated keys merge: a later block adds to an earlier block of the same key, and a later plain
// value replaces an earlier one. The key keeps its first position, as a before b in
// MergedBlocksAndRepeatedValues, or a before z when null turns into a block. Bare values become
// numbers, booleans or null (0x10 gives 16, 1e3 the real 1000.0, the 20-digit number the real
// 1e20), while quoted ones stay text exactly.
const VdfCase kCases[] = {
    // --- comments, blank lines, lenient lines ---
    {"Comments",
     "// line comment\n"
     "/* on one line */\n"
     "/* a block\n"
     "\"inside\" \"skipped\"\n"
     "UPPER would be invalid\n"
     "   */   \n"
     "\"a\" \"1\"\n"
     "Stray end outside a comment */\n"
     "/ any line starting with a slash\n"
     "\n"
     "\"b\" \"2\"\n",
     R"({"a":"1","b":"2"})", nullptr},
    {"StrayOpeningBraceIgnored", "{ whatever\n\"a\" \"1\"", R"({"a":"1"})", nullptr},
    {"BomCarriageReturnAndUnicodeSpaceTrimmed",
     "\xEF\xBB\xBF\"a\" \"1\"\r\n\xC2\xA0\t\"b\" \"2\"\xE3\x80\x80\r\n", R"({"a":"1","b":"2"})",
     nullptr},

    // --- blocks ---
    {"KeyThenBraceOnSameLine", "\"root\" {\n{\n\"k\" \"v\"\n}", R"({"root":{"k":"v"}})", nullptr},
    {"MergedBlocksAndRepeatedValues",
     "\"a\"\n{\n\t\"x\" \"1\"\n\t\"y\" \"2\"\n}\n\"b\" \"keep\"\n\"b\" \"last\"\n"
     "\"a\"\n{\n\t\"x\" \"3\"\n}\n",
     R"({"a":{"x":"3","y":"2"},"b":"last"})", nullptr},
    {"NullValueBecomesBlockInPlace", "\"a\" null\n\"z\" \"1\"\n\"a\"\n{\n\"k\" \"v\"\n}",
     R"({"a":{"k":"v"},"z":"1"})", nullptr},
    {"EmptyBlockLeavesPlainValue", "\"a\" \"v\"\n\"a\"\n{\n}", R"({"a":"v"})", nullptr},
    {"Manifest",
     "\"AppState\"\n{\n\t\"appid\"\t\t\"1942\"\n\t\"name\"\t\t\"Wing Ace 1942\"\n"
     "\t\"installdir\"\t\t\"007\"\n\t\"StateFlags\"\t\t\"4\"\n"
     "\t\"InstalledDepots\"\n\t{\n\t\t\"1943\"\n\t\t{\n\t\t\t\"size\"\t\t\"42\"\n\t\t}\n\t}\n}\n",
     R"({"AppState":{"appid":"1942","name":"Wing Ace 1942","installdir":"007","StateFlags":"4",
         "InstalledDepots":{"1943":{"size":"42"}}}})",
     nullptr},

    // --- entries and values ---
    {"BareValuesConverted",
     "hex 0x10\nexp 1e3\noct 007\nneg -5\nnegexp 1e-2\nbig 99999999999999999999\n"
     "t true\nf false\nn null\nu undefined\nword abc\nhexish 0xzz\n",
     R"({"hex":16,"exp":1000.0,"oct":7,"neg":-5,"negexp":0.01,"big":1e20,"t":true,"f":false,
         "n":null,"u":null,"word":"abc","hexish":"0xzz"})",
     nullptr},
    {"QuotedValuesStayTextExactly",
     "\"hex\" \"0x10\"\n\"exp\" \"1e3\"\n\"oct\" \"007\"\n\"t\" \"true\"\n\"u\" \"undefined\"\n"
     "\"pad\" \" 42 \"\n\"empty\" \"\"\n",
     R"({"hex":"0x10","exp":"1e3","oct":"007","t":"true","u":"undefined","pad":" 42 ","empty":""})",
     nullptr},
    {"BackslashPairsKeptAsWritten", R"("path" "C:\\Games\"x" tail)",
     R"({"path":"C:\\\\Games\\\"x"})", nullptr},
    {"TextAfterValueIgnored", "\"k\" \"v\" // note\n\"b\" bare rest\n\"c\"\"d\"x\n",
     R"({"k":"v","b":"bare","c":"d"})", nullptr},
    {"MultiLineValueKeepsLineFeedsAndRawNextLines",
     "\"k\" \"first\n   second\n third\" ignored\n\"n\" \"v\"",
     R"({"k":"first\n   second\n third","n":"v"})", nullptr},
    {"TrailingBackslashJoinsNextLine", "\"k\" \"a\\\nb\"", R"({"k":"a\\\nb"})", nullptr},

    // --- errors ---
    {"UpperCaseBareKey", "\"a\" \"1\"\nBad \"x\"", nullptr, "Invalid syntax on line 2."},
    {"EmptyQuotedKey", "\"\" \"x\"", nullptr, "Invalid syntax on line 1."},
    {"UnclosedKey", "\"abc", nullptr, "Invalid syntax on line 1."},
    {"LineNumbersCountEveryLine", "// c\n\n/* x\n*/\n\"ok\" \"1\"\nBAD", nullptr,
     "Invalid syntax on line 6."},
    {"KeyAloneThenEntry", "\"a\"\n\"b\" \"c\"", nullptr, "Invalid syntax on line 2."},
    {"KeyAloneThenClosingBrace", "\"a\"\n\n}", nullptr, "Invalid syntax on line 3."},
    {"KeyAndBraceThenEntry", "\"root\" {\n\"k\" \"v\"\n}", nullptr, "Invalid syntax on line 2."},
    {"LinesCountOnAfterAJoinedValue", "\"k\" \"a\nb\" x\nBAD", nullptr,
     "Invalid syntax on line 3."},
    {"UnclosedQuoteAtEnd", "\"a\" \"1\"\n\"k\" \"never\nclosed\n", nullptr,
     "Invalid syntax on line 4."},
    {"UnclosedQuoteEndingInBackslash", "\"k\" \"x\\", nullptr, "Invalid syntax on line 1."},
    {"BlockLeftOpen", "\"a\"\n{\n\"k\" \"v\"", nullptr, "Open parentheses somewhere."},
    {"KeyAloneAtEnd", "\"a\" \"1\"\n\"b\"", nullptr, "Open parentheses somewhere."},
    {"SurplusClosingBrace", "\"a\" \"1\"\n}", nullptr, "Open parentheses somewhere."},
    {"SurplusClosingBraceThenMore", "}\n}\n\"a\" \"1\"", nullptr, "Open parentheses somewhere."},
    {"EntryUnderPlainValue", "\"a\" \"v\"\n\"a\"\n{\n\"k\" \"w\"\n}", nullptr,
     "Not a block on line 4."},
    {"BlockUnderPlainValue", "\"a\" 5\n\"a\"\n{\n\"k\"\n{\n}\n}", nullptr,
     "Not a block on line 4."},
};

// Error rows count every physical line, including comment lines and lines joined into a multi-line
// value. Unbalanced braces, and a key left without a value at the end, report the lineless
// open-parentheses message.
INSTANTIATE_TEST_SUITE_P(Cases, VdfDecode, ::testing::ValuesIn(kCases),
                         [](const auto& row) { return std::string(row.param.name); });

std::string nested(int depth) {
    std::string text;
    for (int i = 0; i < depth; ++i) text += "\"k\"\n{\n";
    text += "\"leaf\" \"1\"\n";
    for (int i = 0; i < depth; ++i) text += "}\n";
    return text;
}

TEST(VdfDecoder, NestingIsLimited) {
    const VdfDecoder& decoder = vdfCodec.decoder();
    // Exactly maxDepth blocks must load. The walk below descends maxDepth k levels to show that
    // the leaf was kept at the bottom.
    const VdfResult deepest = decoder.convert(QString::fromStdString(nested(VdfDecoder::maxDepth)));
    ASSERT_TRUE(deepest.ok()) << deepest.error.toStdString();
    const Json* node = &deepest.value;
    for (int i = 0; i < VdfDecoder::maxDepth; ++i) node = &(*node)["k"];
    EXPECT_EQ((*node)["leaf"], "1");

    // The 65th block's key stands on line 2 * 64 + 1.
    const VdfResult tooDeep =
        decoder.convert(QString::fromStdString(nested(VdfDecoder::maxDepth + 1)));
    // One block more fails with the line of the extra block's key, and like every failure it
    // returns no partial tree.
    EXPECT_EQ(tooDeep.error, QStringLiteral("Nesting too deep on line 129."));
    EXPECT_TRUE(tooDeep.value.is_null());
}

TEST(VdfDecoder, NonAsciiTextRoundTrips) {
    const QString name = QStringLiteral("游戏 Ünïcode");
    // The decoder takes a QString but stores text as std::string. Reading it back with
    // fromStdString, which decodes UTF-8, gives the original name only if it was stored as UTF-8.
    const VdfResult r = vdfCodec.decoder().convert(QStringLiteral("\"name\" \"%1\"").arg(name));
    ASSERT_TRUE(r.ok());
    EXPECT_EQ(QString::fromStdString(r.value["name"].get<std::string>()), name);
}

// The decoder keeps backslash pairs; the text they stand for is what a screen shows.
TEST(VdfDecoder, UnescapedTextIsWhatThePairsStandFor) {
    // Each row pairs the text as stored, backslash pairs included, with the text as shown. A
    // doubled backslash becomes one, an escaped quote becomes a quote, and n or t after a
    // backslash becomes a line feed or tab. A lone backslash before another letter, or at the end,
    // stays.
    const struct {
        const char* stored;
        const char* shown;
    } cases[] = {
        {R"(D:\\SteamLibrary\\steamapps\\common\\g)", R"(D:\SteamLibrary\steamapps\common\g)"},
        {R"(Portal \"Two\")", R"(Portal "Two")"},
        {R"(a\nb\tc)", "a\nb\tc"},
        {R"(C:\Games\x)", R"(C:\Games\x)"},  // a lone backslash before a letter stays
        {R"(ends\)", R"(ends\)"},
        {R"(\\\\server)", R"(\\server)"},
        {"plain", "plain"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(vdfUnescaped(QString::fromUtf8(c.stored)), QString::fromUtf8(c.shown))
            << c.stored;
    // What the reader keeps of a manifest line comes back as the name Steam shows.
    const VdfResult r = vdfCodec.decoder().convert(QString::fromUtf8(R"("name" "Portal \"Two\"")"));
    ASSERT_TRUE(r.ok()) << r.error.toStdString();
    EXPECT_EQ(vdfUnescaped(QString::fromStdString(r.value["name"].get<std::string>())),
              QStringLiteral("Portal \"Two\""));
}

}  // namespace
