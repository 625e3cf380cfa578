#include "utils/outside_json.h"

#include <gtest/gtest.h>

#include <chrono>
#include <random>
#include <string>
#include <thread>
#include <vector>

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

// A NUL byte is no end of a document: the parser stops at one as if it ended a C string, so
// what follows it would go unread and "{...}\0garbage" would pass.
TEST(OutsideJson, ANulByteAnywhereRefusesTheDocument) {
    using namespace std::string_literals;
    struct Case {
        std::string text;
        int byte;  // where it is refused, when the text before the NUL is a whole document
    };
    const Case cases[] = {
        {"{\"a\":1}\0garbage"s, 8},
        {"{\"a\":1}\0"s, 8},
        {"[1,2] \0 "s, 7},
        {"\0{}"s, 0},
        {"{\"a\":\"b\0c\"}"s, 0},  // inside a text: a raw control character
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text.size());
        const auto plain = parseOutsideJson(std::string_view(c.text));
        const auto ordered = parseOutsideOrderedJson(std::string_view(c.text));
        EXPECT_FALSE(plain.ok());
        EXPECT_FALSE(ordered.ok());
        if (c.byte) {
            EXPECT_EQ(plain.error, QStringLiteral("not valid JSON at byte %1").arg(c.byte));
        }
        EXPECT_EQ(ordered.error, plain.error);
        // Arriving in two pieces, the NUL opening the second one.
        ArrivingBytes body;
        const std::size_t cut = c.text.find('\0');
        body.append(QByteArray(c.text.data(), qsizetype(cut)));
        body.append(QByteArray(c.text.data() + cut, qsizetype(c.text.size() - cut)));
        body.end(true);
        const auto arrived = parseOutsideOrderedJson(body);
        EXPECT_FALSE(arrived.ok());
        EXPECT_EQ(arrived.error, plain.error);
    }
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

// A body handed over in pieces by another thread, as the network does, parses exactly as the
// whole text does wherever the cuts fall: the same value, the same error at the same byte, the
// same nesting refusal. A body that ends early is refused whatever its start was.
TEST(OutsideJson, ABodyInPiecesParsesAsTheWholeTextAndACutBodyIsRefused) {
    std::string catalogue = "{\"games\":[";
    for (int i = 0; i < 300; ++i)
        catalogue += (i ? "," : "") + std::string(R"({"id":)") + std::to_string(i) +
                     R"(,"name":"G\u00e9 )" + std::to_string(i) + R"(","n":[1.5,true,null]})";
    catalogue += "],\"b\":1,\"b\":2}";
    const std::string texts[] = {
        catalogue, "  42 ", "{\"a\":tru}", "{} x", nested(kMaxJsonDepth), nested(1000), "",
        std::string("{\"a\":1}\0garbage", 15), catalogue + std::string(1, '\0'),
    };
    // The pieces' lengths: all at once, byte by byte, and random cuts.
    std::mt19937 random(7);
    const auto cuts = [&](std::size_t size, int kind) {
        std::vector<std::size_t> lengths;
        for (std::size_t at = 0; at < size;) {
            const std::size_t n = kind == 0 ? size : kind == 1 ? 1 : 1 + random() % 700;
            lengths.push_back(std::min(n, size - at));
            at += lengths.back();
        }
        return lengths;
    };
    const auto feed = [](ArrivingBytes& body, const std::string& text,
                         const std::vector<std::size_t>& lengths, std::size_t stopAt, bool whole) {
        return std::thread([&body, &text, lengths, stopAt, whole] {
            std::size_t at = 0;
            for (const std::size_t n : lengths) {
                if (at >= stopAt) break;
                const std::size_t take = std::min(n, stopAt - at);
                body.append(QByteArray(text.data() + at, qsizetype(take)));
                at += take;
                if (at % 5 == 0) std::this_thread::sleep_for(std::chrono::microseconds(50));
            }
            body.end(whole);
        });
    };
    for (const std::string& text : texts) {
        const auto expected = parseOutsideOrderedJson(std::string_view(text));
        for (int kind = 0; kind < 3; ++kind) {
            SCOPED_TRACE(text.substr(0, 40) + " cut kind " + std::to_string(kind));
            ArrivingBytes body;
            std::thread producer = feed(body, text, cuts(text.size(), kind), text.size(), true);
            const auto got = parseOutsideOrderedJson(body);
            producer.join();
            EXPECT_EQ(got.ok(), expected.ok());
            EXPECT_EQ(got.error, expected.error);
            EXPECT_EQ(got.tooDeep, expected.tooDeep);
            if (expected.ok()) {
                EXPECT_EQ(got.value->dump(), expected.value->dump());
            }
        }
    }
    // Cut short: in the middle, and where the start is a whole value by itself ("42").
    for (const auto& [text, stopAt] : std::vector<std::pair<std::string, std::size_t>>{
             {catalogue, 5000}, {"42", 2}, {"{}", 0}}) {
        SCOPED_TRACE(text.substr(0, 40));
        ArrivingBytes body;
        std::thread producer = feed(body, text, cuts(text.size(), 2), stopAt, false);
        const auto got = parseOutsideOrderedJson(body);
        producer.join();
        EXPECT_FALSE(got.ok());
        EXPECT_EQ(got.error, QStringLiteral("the body was cut short after %1 bytes").arg(stopAt));
    }
    // Once the reader gave up (a syntax error early on), later pieces are not kept.
    ArrivingBytes body;
    body.append("[1,x");
    std::thread producer([&body] {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        body.append("more");
        body.end(true);
    });
    EXPECT_EQ(parseOutsideOrderedJson(body).error, QStringLiteral("not valid JSON at byte 4"));
    producer.join();
    QByteArray rest;
    EXPECT_FALSE(body.next(rest));
}

}  // namespace
