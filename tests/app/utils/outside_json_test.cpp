#include "utils/outside_json.h"

#include <gtest/gtest.h>

#include <string>

using namespace tavrel;

namespace {

// `depth` arrays inside each other under an ignored key of an object.
std::string nested(std::size_t depth) {
    return "{\"keep\":1,\"ignored\":" + std::string(depth, '[') + std::string(depth, ']') + "}";
}

TEST(OutsideJson, NestingUpToTheLimitLoadsAndDeeperIsRefusedForBothTypes) {
    struct Case {
        const char* name;
        std::string text;
        bool ok;
        bool tooDeep;
    };
    const Case cases[] = {
        {"1,000 levels", nested(1000), true, false},
        // The object counts as one level: the arrays may open 1,023 more.
        {"exactly the limit", nested(kMaxJsonDepth - 1), true, false},
        {"one past the limit", nested(kMaxJsonDepth), false, true},
        {"100,000 levels", nested(100000), false, true},
        {"deep and broken", "{\"a\":" + std::string(5000, '['), false, true},
        {"broken before the limit", "{\"a\":[[[}", false, false},
        {"trailing text", "{} x", false, false},
        {"empty", "", false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto plain = parseOutsideJson(std::string_view(c.text));
        const auto ordered = parseOutsideOrderedJson(std::string_view(c.text));
        EXPECT_EQ(plain.ok(), c.ok);
        EXPECT_EQ(ordered.ok(), c.ok);
        EXPECT_EQ(plain.tooDeep, c.tooDeep);
        EXPECT_EQ(ordered.tooDeep, c.tooDeep);
        if (c.ok) {
            EXPECT_EQ((*plain.value)["keep"], 1);
            EXPECT_EQ((*ordered.value)["keep"], 1);
            // The accepted value copies and dumps like any other (both recurse per level).
            const nlohmann::ordered_json copy = *ordered.value;
            EXPECT_EQ(copy.dump(), c.text);
        } else {
            EXPECT_FALSE(plain.error.isEmpty());
            EXPECT_EQ(plain.error, ordered.error);
        }
    }
    EXPECT_EQ(parseOutsideJson(std::string_view(nested(100000))).error,
              QStringLiteral("nested deeper than 1024 levels"));
    EXPECT_EQ(parseOutsideJson(std::string_view("{\"a\":tru}")).error,
              QStringLiteral("not valid JSON at byte 9"));
}

// The ordered object keeps the first place of a key and its last value, as nlohmann's own
// ordered parser does; the unordered one takes the last value too.
TEST(OutsideJson, OrderedMembersKeepFirstPlaceAndLastValue) {
    const std::string text = R"({"b":1,"a":{"x":[1,{"y":2}]},"b":3,"c":null,"a":4})";
    const auto ordered = parseOutsideOrderedJson(std::string_view(text));
    ASSERT_TRUE(ordered.ok());
    EXPECT_EQ(ordered.value->dump(), nlohmann::ordered_json::parse(text).dump());
    EXPECT_EQ(ordered.value->dump(), R"({"b":3,"a":4,"c":null})");
    const auto plain = parseOutsideJson(std::string_view(text));
    ASSERT_TRUE(plain.ok());
    EXPECT_EQ(*plain.value, nlohmann::json::parse(text));

    const std::string values =
        R"([1,-2,18446744073709551615,1.5e300,"t\u00e9\n",true,false,null,{},[],{"k":[{}]}])";
    EXPECT_EQ(parseOutsideOrderedJson(std::string_view(values)).value->dump(),
              nlohmann::ordered_json::parse(values).dump());
}

TEST(OutsideJson, ExcerptIsTheDumpUntilTheCapThenCutWithAMark) {
    const nlohmann::ordered_json small = nlohmann::ordered_json::parse(
        R"({"name":"A \"quoted\"\ttab\u0001","list":[1,2.5,true,null,{}],"empty":[]})");
    EXPECT_EQ(jsonExcerpt(small), QString::fromStdString(small.dump()));
    EXPECT_EQ(jsonExcerpt(nlohmann::json(7)), QStringLiteral("7"));

    struct Case {
        const char* name;
        nlohmann::ordered_json value;
        std::size_t cap;
        QString expected;
    };
    const Case cases[] = {
        {"cut inside a text",
         {{"k", "abcdefgh"}},
         8,
         QStringLiteral("{\"k\":\"ab") + QChar(0x2026)},
        {"an escape is never split",
         {{"k", "\n\n"}},
         8,
         QStringLiteral("{\"k\":\"\\n") + QChar(0x2026)},
        // "é" takes two bytes: the one that would not fit drops the whole character.
        {"a character is never split", nlohmann::ordered_json::array({"\xC3\xA9\xC3\xA9"}), 5,
         QStringLiteral("[\"\u00e9") + QChar(0x2026)},
        {"cut inside a number", nlohmann::ordered_json::array({123456}), 4,
         QStringLiteral("[123") + QChar(0x2026)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(jsonExcerpt(c.value, c.cap), c.expected);
    }
}

// A huge or deep value costs its excerpt, not its size: 1,000,000 members, or the deepest
// value accepted.
TEST(OutsideJson, ExcerptOfLargeAndDeepValuesStaysAtTheCap) {
    nlohmann::json wide = nlohmann::json::array();
    for (int i = 0; i < 1000000; ++i) wide.push_back(i);
    const QString w = jsonExcerpt(wide);
    EXPECT_LE(w.toUtf8().size(), qsizetype(kJsonExcerptBytes + 3));
    EXPECT_TRUE(w.startsWith(QStringLiteral("[0,1,2,3,")));
    EXPECT_TRUE(w.endsWith(QChar(0x2026)));

    const auto deep = parseOutsideOrderedJson(std::string_view(nested(kMaxJsonDepth - 1)));
    ASSERT_TRUE(deep.ok());
    const QString d = jsonExcerpt(*deep.value);
    EXPECT_TRUE(d.startsWith(QStringLiteral("{\"keep\":1,\"ignored\":[[[[")));
    EXPECT_EQ(d.size(), qsizetype(kJsonExcerptBytes + 1));

    EXPECT_EQ(jsonValueText(nlohmann::json("plain")), QStringLiteral("plain"));
    EXPECT_EQ(jsonValueText(nlohmann::json(std::string(5000, 'x'))).size(),
              qsizetype(kJsonExcerptBytes + 1));
    const QString longText(5000, u'\u00e9');
    const QString cut = textExcerpt(longText);
    EXPECT_EQ(cut, longText.left(kJsonExcerptBytes / 2) + QChar(0x2026));
    EXPECT_EQ(textExcerpt(QStringLiteral("short")), QStringLiteral("short"));
}

}  // namespace
