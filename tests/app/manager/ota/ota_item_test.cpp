/*
 * Tests OtaItem's persistence and progress rules. fromDb must reject any stored text whose fields
 * have the wrong JSON kind and fall back to a fresh item carrying the environment's version.
 * toJson must write members in a fixed order under a fixed key. updateDownloadProcess must drop
 * tiny or backward steps. Each fromDb case builds a new fixture, so stored text never carries over
 * between cases.
 */
#include "manager/ota/ota_item.h"

#include <gtest/gtest.h>

#include "ota_fixture.h"

namespace tavrel {
namespace {

using test::OtaFixture;
using test::runTask;

// A valid stored record. Every bad case is this text with one field altered, so each case tests a
// single rule.
const std::string kGood =
    R"({"type":"ModuleType.tavrel","name":"N","currentVersion":"1.0.0.1","otaInfo":{"module_type":11,"version":"2.0.0.0","url":"u","md5":"m","size":5,"is_force":false,"file_name":"f.exe"},"downloadProcess":0.5,"status":3,"querying":false})";

// Replaces only the first occurrence. It throws if the text is absent, so a mistyped case cannot
// silently yield kGood and pass as good.
std::string replaced(const std::string& from, const std::string& to) {
    std::string s = kGood;
    const auto at = s.find(from);
    if (at == std::string::npos) throw std::runtime_error("fixture text not found: " + from);
    return s.replace(at, from.size(), to);
}

TEST(OtaItem, StoredTextsGiveTheItemOrAFreshOne) {
    struct Case {
        const char* name;
        std::optional<std::string> stored;
        bool fresh;
    };
    // The kind checks are strict. An integer 1 for the double downloadProcess and 3.0 for the
    // integer status both fail. An unknown type string and querying true still parse.
    const Case cases[] = {
        {"missing", std::nullopt, true},
        {"not JSON", "{nope", true},
        {"an array", "[1,2]", true},
        {"type not a string", replaced(R"("ModuleType.tavrel")", "11"), true},
        {"name not a string", replaced(R"("name":"N")", R"("name":1)"), true},
        {"currentVersion null",
         replaced(R"("currentVersion":"1.0.0.1")", R"("currentVersion":null)"), true},
        {"otaInfo a text",
         replaced(
             R"("otaInfo":{"module_type":11,"version":"2.0.0.0","url":"u","md5":"m","size":5,"is_force":false,"file_name":"f.exe"},)",
             R"("otaInfo":"x",)"),
         true},
        {"otaInfo size a text", replaced(R"("size":5)", R"("size":"5")"), true},
        {"otaInfo missing",
         replaced(
             R"("otaInfo":{"module_type":11,"version":"2.0.0.0","url":"u","md5":"m","size":5,"is_force":false,"file_name":"f.exe"},)",
             ""),
         true},
        {"downloadProcess integer", replaced(R"("downloadProcess":0.5)", R"("downloadProcess":1)"),
         true},
        {"downloadProcess text", replaced(R"("downloadProcess":0.5)", R"("downloadProcess":"0.5")"),
         true},
        {"status a float", replaced(R"("status":3)", R"("status":3.0)"), true},
        {"status missing", replaced(R"(,"status":3)", ""), true},
        {"good", kGood, false},
        {"querying true", replaced(R"("querying":false)", R"("querying":true)"), false},
        {"unknown type", replaced(R"("ModuleType.tavrel")", R"("ModuleType.nothing")"), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        OtaFixture f;
        if (c.stored) f.store(ModuleType::tavrel, *c.stored);
        // Cleared after the store write, so only warnings raised by fromDb itself are counted.
        f.log.clear();
        const auto item = OtaItem::fromDb({&f.sp, &f.environment}, ModuleType::tavrel);
        const auto warnings = f.log.messages(QStringLiteral("WARNING"), QStringLiteral("Ota"));
        if (c.fresh) {
            EXPECT_EQ(warnings,
                      QStringList{QStringLiteral("fromDb type:ModuleType.tavrel failed")});
            EXPECT_EQ(item->type, ModuleType::tavrel);
            EXPECT_EQ(item->currentVersion, QStringLiteral("1.2.3.4"));
            EXPECT_FALSE(item->otaInfo);
            EXPECT_EQ(item->status, 0);
            EXPECT_EQ(item->downloadProcess, 0.0);
            // Nothing else touched: the bad record stays until the item changes.
            EXPECT_EQ(f.sp.getString(otaItemStoreKey(ModuleType::tavrel), QStringLiteral("<none>")),
                      c.stored ? QString::fromStdString(*c.stored) : QStringLiteral("<none>"));
        } else {
            EXPECT_TRUE(warnings.isEmpty());
            // An unrecognised type string yields ModuleType::unknown instead of a failure.
            EXPECT_EQ(item->type, std::string(c.name) == "unknown type" ? ModuleType::unknown
                                                                        : ModuleType::tavrel);
            EXPECT_EQ(item->name, QStringLiteral("N"));
            EXPECT_EQ(item->currentVersion, QStringLiteral("1.0.0.1"));
            ASSERT_TRUE(item->otaInfo);
            EXPECT_EQ(item->otaInfo->fileName, QStringLiteral("f.exe"));
            EXPECT_EQ(item->downloadProcess, 0.5);
            EXPECT_EQ(item->status, 3);
            EXPECT_FALSE(item->querying);
        }
    }
}

TEST(OtaItem, WritesTheStoredRecordInMemberOrderAndSavesUnderItsKey) {
    OtaFixture f;
    auto item =
        std::make_shared<OtaItem>(OtaItemContext{&f.sp, &f.environment}, ModuleType::tavrelLite,
                                  QStringLiteral("T"), QStringLiteral(""));
    // A new item writes otaInfo as null and downloadProcess as 0.0 with a decimal point. That
    // keeps the double's kind, which fromDb later demands.
    EXPECT_EQ(
        item->toJson().dump(),
        R"({"type":"ModuleType.tavrelLite","name":"T","currentVersion":"","otaInfo":null,"downloadProcess":0.0,"status":0,"querying":false})");
    // Status 1 with a forced record. The stored text is read right after this call, while the
    // debug line about the save is awaited separately.
    item->updateOtaInfo(1,
                        test::otaRecord(ModuleType::tavrelLite, QStringLiteral("2.0.0.1"), true));
    const std::string expected =
        R"({"type":"ModuleType.tavrelLite","name":"T","currentVersion":"","otaInfo":{"module_type":12,"version":"2.0.0.1","url":"https://d.example.com/2.0.0.1.exe","md5":"abc","size":12,"is_force":true,"file_name":"m12_2.0.0.1.exe"},"downloadProcess":0.0,"status":1,"querying":false})";
    // The key is "tavrel_ota_item_" followed by the type's string form.
    EXPECT_EQ(f.sp.getString(QStringLiteral("tavrel_ota_item_ModuleType.tavrelLite"), {}),
              QString::fromStdString(expected));
    // The save's line follows once the file is written, on the store's worker.
    EXPECT_TRUE(test::spinUntil([&] {
        return f.log.messages(QStringLiteral("DEBUG"), QStringLiteral("Ota"))
            .contains(QStringLiteral("save2Sp reason PersistReason.updateOtaInfo save to sp ") +
                      QString::fromStdString(expected));
    }));
    // The record reads back as it was written.
    const auto back = OtaItem::fromDb({&f.sp, &f.environment}, ModuleType::tavrelLite);
    EXPECT_EQ(back->toJson().dump(), expected);
}

TEST(OtaItem, ProgressTakesOnlyStepsForwardAndTheEnds) {
    struct Case {
        double start, next, after;
        bool notified;
    };
    // From 0.5, a step of 0.00005 is ignored but 0.0002 is taken. A drop to 0.4 is ignored.
    // Reaching 1.0 from 0.99995 and falling to 0.0 are taken and notify. An equal value changes
    // nothing.
    const Case cases[] = {
        {0.5, 0.50005, 0.5, false}, {0.5, 0.5002, 0.5002, true}, {0.5, 0.4, 0.5, false},
        {0.99995, 1.0, 1.0, true},  {0.5, 0.0, 0.0, true},       {0.5, 0.5, 0.5, false},
    };
    OtaFixture f;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.next);
        auto item = std::make_shared<OtaItem>(OtaItemContext{&f.sp, &f.environment},
                                              ModuleType::tavrel, QStringLiteral("T"), QString());
        item->downloadProcess = c.start;
        int notes = 0;
        // The listener counts notifications: an accepted value must fire exactly once and a
        // rejected one not at all.
        auto sub = item->changes.listen([&](const std::uint64_t&) { ++notes; });
        item->updateDownloadProcess(c.next);
        EXPECT_DOUBLE_EQ(item->downloadProcess, c.after);
        EXPECT_EQ(notes, c.notified ? 1 : 0);
    }
}

// Valid only when the version is present, non-empty and not "0".
TEST(OtaItem, VersionValidity) {
    EXPECT_FALSE(isValidVersion(std::nullopt));
    EXPECT_FALSE(isValidVersion(QString()));
    EXPECT_FALSE(isValidVersion(QStringLiteral("0")));
    EXPECT_TRUE(isValidVersion(QStringLiteral("1.0")));
}

}  // namespace
}  // namespace tavrel
