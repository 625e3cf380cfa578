// A journal read back from the disk: every member's kind is checked and a text that is not
// a journal is refused with its reason, which the log and the user's notice carry.

#include "manager/mod/mod_journal.h"

#include <gtest/gtest.h>

#include <functional>
#include <nlohmann/json.hpp>

namespace tavrel {
namespace {

using Json = nlohmann::ordered_json;

// A journal with every field set, which each case below changes in one place: the first target
// replaced a file, so it carries wasSize and wasCrc, while the second is a tag that did not exist
// before and carries neither. Its crc 4294967295 is the largest 32-bit value, and "gone" names
// target 0.
Json goodJournal() {
    return Json::parse(R"({"state":"removing","installPath":"C:\\g","modPath":"C:\\m",
        "folders":["C:\\g\\d"],
        "targets":[{"path":"C:\\g\\a.dll","size":3,"crc":4294967295,"existed":true,"tag":false,
                    "wasSize":2,"wasCrc":5},
                   {"path":"C:\\g\\tag","size":0,"crc":0,"existed":false,"tag":true}],
        "gameId":-12,"owner":"me","archive":9,"version":"1.0","format":1,"gone":[0]})");
}

// Dumps the JSON compactly to the bytes parseJournal takes, as a file read from the disk would
// give them.
QByteArray bytesOf(const Json& j) { return QByteArray::fromStdString(j.dump()); }

TEST(Journal, WhatIsWrittenReadsBackTheSame) {
    const JournalRead read = parseJournal(bytesOf(goodJournal()));
    ASSERT_TRUE(read.journal) << read.damage.toStdString();
    EXPECT_TRUE(read.damage.isEmpty());
    EXPECT_FALSE(read.foreign);
    const Journal& j = *read.journal;
    EXPECT_EQ(j.state, QStringLiteral("removing"));
    EXPECT_EQ(j.folders, QStringList{QStringLiteral("C:\\g\\d")});
    ASSERT_EQ(j.targets.size(), 2u);
    // The largest 32-bit crc survives the read unchanged; one more, 4294967296, is refused by the
    // cases below.
    EXPECT_EQ(j.targets[0].crc, 0xFFFFFFFFu);
    EXPECT_EQ(j.targets[0].originalSize, 2u);
    EXPECT_EQ(j.targets[0].originalCrc, 5u);
    // A target written without wasSize and wasCrc reads with no original size at all, not a zero
    // one.
    EXPECT_FALSE(j.targets[1].originalSize);
    EXPECT_TRUE(j.targets[1].tag);
    EXPECT_EQ(j.gameId, -12);
    EXPECT_EQ(j.owner, QStringLiteral("me"));
    EXPECT_EQ(read.owner, QStringLiteral("me"));
    EXPECT_EQ(j.archive, 9u);
    EXPECT_EQ(j.version, QStringLiteral("1.0"));
    EXPECT_EQ(j.goneAtRemoval, (std::vector<std::size_t>{0}));
    // And what this build writes of it reads back alike.
    const JournalRead again = parseJournal(journalBytes(j));
    // Writing what was read gives the same bytes again, so a journal written by this build holds
    // steady over a read and a rewrite.
    ASSERT_TRUE(again.journal);
    EXPECT_EQ(journalBytes(*again.journal), journalBytes(j));
}

// Every key an earlier format lacked is dropped; the read must still succeed and fill the
// defaults.
TEST(Journal, AnEarlierVersionsJournalReadsWithItsDefaults) {
    Json j = goodJournal();
    for (const char* key : {"format", "gameId", "owner", "archive", "version", "gone"})
        j.erase(key);
    // Both replaced values go together; dropping only one of them is refused as half a
    // replacement.
    j["targets"][0].erase("wasSize");
    j["targets"][0].erase("wasCrc");
    const JournalRead read = parseJournal(bytesOf(j));
    ASSERT_TRUE(read.journal) << read.damage.toStdString();
    // A journal with no format is taken as the current one, not refused.
    EXPECT_EQ(read.journal->format, kJournalFormat);
    EXPECT_FALSE(read.journal->gameId);
    EXPECT_TRUE(read.journal->owner.isEmpty());
    EXPECT_FALSE(read.journal->goneAtRemoval);
}

// A single refused journal: the name shown for the case, the change made to the good journal, the
// exact damage text expected, and whether the journal counts as written by a later version.
struct Refusal {
    const char* name;
    std::function<void(Json&)> change;
    const char* damage;
    bool foreign = false;
};

// Lets the test output name a case by its name instead of by its bytes.
void PrintTo(const Refusal& r, std::ostream* os) { *os << r.name; }

class JournalRefusal : public ::testing::TestWithParam<Refusal> {};

TEST_P(JournalRefusal, NamesItsReasonAndKeepsTheOwner) {
    const Refusal& c = GetParam();
    Json j = goodJournal();
    c.change(j);
    const JournalRead read = parseJournal(bytesOf(j));
    EXPECT_FALSE(read.journal);
    EXPECT_EQ(read.damage, QString::fromUtf8(c.damage));
    EXPECT_EQ(read.foreign, c.foreign);
    // The owner is compared only when the changed journal still holds it as a text, so a refused
    // journal still reports who wrote it.
    if (j.is_object() && j.contains("owner") && j["owner"].is_string()) {
        EXPECT_EQ(read.owner, QString::fromStdString(j["owner"].get<std::string>()));
    }
}

// Each helper returns a change holding its key and a copy of the value; the target helpers touch
// the first target only.
auto set(const char* key, Json value) {
    return [key, value](Json& j) { j[key] = value; };
}
auto drop(const char* key) {
    return [key](Json& j) { j.erase(key); };
}
auto setTarget(const char* key, Json value) {
    return [key, value](Json& j) { j["targets"][0][key] = value; };
}
auto dropTarget(const char* key) {
    return [key](Json& j) { j["targets"][0].erase(key); };
}

// One change per case. A format of 0, 1.5 or "1" gets the same reason. Only a later state or a
// later form is marked foreign, and both appear in its message. Gone [0,1,1] has more entries than
// the two targets and is "not a list", while [2] fits in length but names a target past the last.
INSTANTIATE_TEST_SUITE_P(
    Cases, JournalRefusal,
    ::testing::Values(
        Refusal{"not an object", [](Json& j) { j = Json::array({1}); }, "not a JSON object"},
        Refusal{"owner a number", set("owner", 5), "owner not a text"},
        Refusal{"owner null", set("owner", nullptr), "owner not a text"},
        Refusal{"format a text", set("format", "1"), "format not a number"},
        Refusal{"format zero", set("format", 0), "format not a number"},
        Refusal{"format with a fraction", set("format", 1.5), "format not a number"},
        Refusal{"no state", drop("state"), "state missing or not a text"},
        Refusal{"state a number", set("state", 1), "state missing or not a text"},
        Refusal{"a later state", set("state", "parked"),
                "written by a later version (state parked, form 1)", true},
        Refusal{"a later form", set("format", 2),
                "written by a later version (state removing, form 2)", true},
        Refusal{"no install path", drop("installPath"), "paths missing or not texts"},
        Refusal{"mod path a number", set("modPath", 3), "paths missing or not texts"},
        Refusal{"folders an object", set("folders", Json::object()),
                "folders or targets not lists"},
        Refusal{"no targets", drop("targets"), "folders or targets not lists"},
        Refusal{"a folder a number", set("folders", Json::array({1})), "a folder is not a text"},
        Refusal{"a target a text", set("targets", Json::array({"x"})),
                "a target is not path, size, crc, existed and tag"},
        Refusal{"a target without a crc", dropTarget("crc"),
                "a target is not path, size, crc, existed and tag"},
        Refusal{"a crc beyond 32 bits", setTarget("crc", 4294967296u),
                "a target is not path, size, crc, existed and tag"},
        Refusal{"a negative size", setTarget("size", -1),
                "a target is not path, size, crc, existed and tag"},
        Refusal{"a tag a number", setTarget("tag", 1),
                "a target is not path, size, crc, existed and tag"},
        Refusal{"half of what it replaced", dropTarget("wasCrc"),
                "a target has half of what it replaced"},
        Refusal{"a replaced crc a text", setTarget("wasCrc", "5"),
                "a target's replaced size and crc are not numbers"},
        Refusal{"replaced although it did not exist", setTarget("existed", false),
                "a target's replaced size and crc are not numbers"},
        Refusal{"game id a text", set("gameId", "12"), "gameId not a number"},
        Refusal{"game id beyond 64 bits", set("gameId", UINT64_MAX), "gameId not a number"},
        Refusal{"version a number", set("version", 1), "version not a text"},
        Refusal{"archive negative", set("archive", -1), "archive not a digest"},
        Refusal{"archive beyond 32 bits", set("archive", 4294967296u), "archive not a digest"},
        Refusal{"gone an object", set("gone", Json::object()), "gone not a list"},
        Refusal{"gone longer than the targets", set("gone", Json::array({0, 1, 1})),
                "gone not a list"},
        Refusal{"gone past the targets", set("gone", Json::array({2})),
                "gone not target numbers"}));

// Text that is not JSON and text nested too deep are both refused with the "not a journal: "
// prefix before the reason.
TEST(Journal, TextThatIsNoJSONOrTooDeepIsRefused) {
    EXPECT_TRUE(
        parseJournal("{ not a journal").damage.startsWith(QStringLiteral("not a journal: ")));
    // The targets are nested four lists deep; this is refused by that same prefix, not by the
    // checks on a target's kind.
    const JournalRead deep = parseJournal(R"({"state":"placed","targets":[[[[1]]]]})");
    EXPECT_FALSE(deep.journal);
    EXPECT_TRUE(deep.damage.startsWith(QStringLiteral("not a journal: ")))
        << deep.damage.toStdString();
}

}  // namespace
}  // namespace tavrel
