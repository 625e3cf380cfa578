/*
 * Tests how TavrelOta ties its items together. It covers the notice derived from the items, how
 * each decideOtaInfo action deletes files and cancels tasks, and how stored items are restored at
 * start-up. It also covers the module-list load and the per-module queries under overlap, failure,
 * the lite edition, duplicates, a stalled answer and a list that changes during a pass. Each test
 * builds its own OtaFixture, so answers, download fakes and stored records start empty. Private
 * steps are reached through TavrelOtaTestPeer.
 */
#include "manager/ota/tavrel_ota.h"

#include <gtest/gtest.h>

#include "edition/dimension.h"
#include "ota_fixture.h"
#include "tavrel_ota_test_peer.h"

namespace tavrel {
namespace {

using test::Answer;
using test::envelope;
using test::OtaFixture;
using test::otaRecord;
using test::otaRecordJson;
using test::runTask;

// Two update versions, k2 older than k3. The decision tests use k2 as the held record and k3 as a
// newer incoming one.
const QString k2 = QStringLiteral("2.0.0.0");
const QString k3 = QStringLiteral("3.0.0.0");
const QString kInstalled = QStringLiteral("1.2.3.4");  // the environment's version

OtaItemPtr itemOf(OtaFixture& f, ModuleType type, int status, std::optional<OTAInfo> info) {
    auto item = std::make_shared<OtaItem>(OtaItemContext{&f.sp, &f.environment}, type,
                                          OtaItemInfoExt::title(type), QString());
    item->status = status;
    item->otaInfo = std::move(info);
    item->downloadProcess = 0.5;
    return item;
}

TEST(TavrelOta, NoticeIsForcedOnlyByAnItemThatOffersItsUpdate) {
    struct Row {
        int status;
        bool hasRecord, force;
    };
    struct Case {
        const char* name;
        std::vector<Row> rows;
        OtaUpdateType expected;
    };
    // Items in status 1, 2 or 3 raise the notice to normal, and to force only when that item's own
    // record is forced. Items in status 0 or 6 count for nothing, even with a forced record.
    const Case cases[] = {
        {"all idle", {{0, false, false}, {6, true, true}}, OtaUpdateType::none},
        {"one available", {{1, true, false}, {0, false, false}}, OtaUpdateType::normal},
        {"available and forced", {{1, true, true}}, OtaUpdateType::force},
        {"forced idle item beside a normal update",
         {{0, true, true}, {1, true, false}},
         OtaUpdateType::normal},
        {"forced installed item beside a download",
         {{6, true, true}, {2, true, false}},
         OtaUpdateType::normal},
        {"forced download beside idle", {{3, true, true}, {0, false, false}}, OtaUpdateType::force},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        OtaFixture f;
        auto& ota = f.ota();
        ota.otaItems.clear();
        for (const Row& r : c.rows) {
            ota.otaItems.push_back(
                itemOf(f, ModuleType::tavrel, r.status,
                       r.hasRecord ? std::optional(otaRecord(ModuleType::tavrel, k2, r.force))
                                   : std::nullopt));
        }
        int notes = 0;
        auto sub = ota.updateType.listen([&](const OtaUpdateType&) { ++notes; });
        // Called twice. One notification, or none when the result stays none, shows the value is
        // published only on change.
        TavrelOtaTestPeer(ota)._onOtaItemChange();
        TavrelOtaTestPeer(ota)._onOtaItemChange();
        EXPECT_EQ(ota.updateType.value(), c.expected);
        EXPECT_EQ(notes, c.expected == OtaUpdateType::none ? 0 : 1);  // on change only
    }
}

// Every decision row applied to every status: what the item becomes, which file is
// deleted and which task is cancelled.
TEST(TavrelOta, UpdateOtaInfoDecisionByStatus) {
    enum class Incoming { none, older, sameAsHeld, newerThanHeld };
    struct Case {
        Incoming incoming;
        bool held;
        int status;
        OtaInfoAction action;
    };
    std::vector<Case> cases;
    // Each status from 0 to 6 gets six rows. Only a record equal to the held one depends on
    // status: it is re-offered at 0 and kept otherwise.
    for (int s = 0; s <= 6; ++s) {
        cases.push_back({Incoming::none, true, s, OtaInfoAction::clear});
        cases.push_back({Incoming::none, false, s, OtaInfoAction::clear});
        cases.push_back({Incoming::older, true, s, OtaInfoAction::installed});
        cases.push_back({Incoming::newerThanHeld, true, s, OtaInfoAction::offerNew});
        cases.push_back({Incoming::newerThanHeld, false, s, OtaInfoAction::offerNew});
        cases.push_back({Incoming::sameAsHeld, true, s,
                         s == 0 ? OtaInfoAction::offerHeld : OtaInfoAction::keep});
    }
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(static_cast<int>(c.incoming)) + " held " +
                     std::to_string(c.held) + " status " + std::to_string(c.status));
        OtaFixture f;
        auto& ota = f.ota();
        const std::optional<OTAInfo> held =
            c.held ? std::optional(otaRecord(ModuleType::tavrel, k2)) : std::nullopt;
        std::optional<OTAInfo> incoming;
        if (c.incoming == Incoming::older)
            incoming = otaRecord(ModuleType::tavrel, QStringLiteral("1.0.0.0"));
        if (c.incoming == Incoming::sameAsHeld) incoming = otaRecord(ModuleType::tavrel, k2);
        if (c.incoming == Incoming::newerThanHeld) incoming = otaRecord(ModuleType::tavrel, k3);
        // The installed version as a code, the form decideOtaInfo compares against.
        const std::int64_t current = getVersionCodeFromFourStageName(kInstalled);
        // The pure decision is checked first; updateOtaInfo must then carry it out with the side
        // effects checked below.
        ASSERT_EQ(decideOtaInfo(incoming, held, current, c.status), c.action);

        auto item = itemOf(f, ModuleType::tavrel, c.status, held);
        // A task keyed by the held k2 version is planted, so a cancellation shows up as its
        // removal.
        ota.downloadTasks[otaTaskId(ModuleType::tavrel, k2)] = {};
        ota.updateOtaInfo(item, incoming);

        const auto deletes = f.downloads.callsOf("deleteOldFile");
        const auto cancels = f.downloads.callsOf("cancelDownload");
        // Clearing, offering a new record and marking installed each delete the file of the record
        // held before the call. With nothing held, the name passed is empty.
        const bool deletes_expected = c.action == OtaInfoAction::clear ||
                                      c.action == OtaInfoAction::offerNew ||
                                      c.action == OtaInfoAction::installed;
        ASSERT_EQ(deletes.size(), deletes_expected ? 1u : 0u);
        if (deletes_expected) {  // the file of the record held before the call
            EXPECT_EQ(deletes[0].fileName, held ? held->fileName : QString());
        }
        // Only a new offer that replaces a held record cancels. The id is "<type>_<version>" of
        // the held record.
        const bool cancelled = c.action == OtaInfoAction::offerNew && c.held;
        ASSERT_EQ(cancels.size(), cancelled ? 1u : 0u);
        if (cancelled) {
            EXPECT_EQ(cancels[0].fileName, QStringLiteral("ModuleType.tavrel_2.0.0.0"));
        }
        EXPECT_EQ(ota.downloadTasks.size(), cancelled ? 0u : 1u);

        switch (c.action) {
        case OtaInfoAction::clear:
            EXPECT_EQ(item->status, 0);
            EXPECT_FALSE(item->otaInfo);
            break;
        case OtaInfoAction::installed:
            // Installed sets status back to 0 but keeps the incoming older record.
            EXPECT_EQ(item->status, 0);
            ASSERT_TRUE(item->otaInfo);
            EXPECT_EQ(item->otaInfo->version, QStringLiteral("1.0.0.0"));
            break;
        case OtaInfoAction::offerNew:
        case OtaInfoAction::offerHeld:
            EXPECT_EQ(item->status, 1);
            // Both offers reset progress from 0.5 to 0.0.
            EXPECT_EQ(item->downloadProcess, 0.0);
            EXPECT_EQ(item->otaInfo->version, incoming->version);
            break;
        case OtaInfoAction::keep:
            EXPECT_EQ(item->status, c.status);
            EXPECT_EQ(item->downloadProcess, 0.5);
            break;
        }
    }
}

TEST(TavrelOta, RestoreAtStartUp) {
    struct Case {
        const char* name;
        std::optional<QString> heldVersion;
        int status;
        bool fileGood;
        int expectedStatus;
        bool recordKept, deleted, checked;
    };
    // A held version equal to the installed one drops the record and deletes its file. So does
    // having no record at all. A downloading item (2) is restored as paused (3). Downloaded or
    // installing items (4, 5) have their file checked: they come back as 4 if it is good, or as 0
    // with the file deleted if not. Items in 1 and 3 stay as stored.
    const Case cases[] = {
        {"equal codes", kInstalled, 4, true, 0, false, true, false},
        {"no record", std::nullopt, 2, true, 0, false, true, false},
        {"downloading becomes paused", k2, 2, true, 3, true, false, false},
        {"downloaded, file good", k2, 4, true, 4, true, false, true},
        {"installing, file good", k2, 5, true, 4, true, false, true},
        {"downloaded, file bad", k2, 4, false, 0, false, true, true},
        {"installing, file bad", k2, 5, false, 0, false, true, true},
        {"available stays", k2, 1, true, 1, true, false, false},
        {"paused stays", k2, 3, true, 3, true, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        OtaFixture f;
        auto stored =
            itemOf(f, ModuleType::tavrel, c.status,
                   c.heldVersion ? std::optional(otaRecord(ModuleType::tavrel, *c.heldVersion))
                                 : std::nullopt);
        // The item is stored as JSON and restored through the normal read path, not handed in.
        f.store(ModuleType::tavrel, stored->toJson().dump());
        // The file verdict matters only for statuses 4 and 5, the cases where _checkFile is
        // expected.
        if (c.heldVersion) f.downloads.fileGood[stored->otaInfo->fileName] = c.fileGood;
        auto& ota = f.ota();
        runTask(TavrelOtaTestPeer(ota)._initProcessCacheData());
        const auto item = ota.getOtaItem(ModuleType::tavrel);
        EXPECT_EQ(item->status, c.expectedStatus);
        EXPECT_EQ(item->otaInfo.has_value(), c.recordKept);
        // currentVersion always comes from the environment, not from the stored record.
        EXPECT_EQ(item->currentVersion, kInstalled);
        EXPECT_EQ(f.downloads.callsOf("deleteOldFile").size(), c.deleted ? 1u : 0u);
        EXPECT_EQ(f.downloads.callsOf("_checkFile").size(), c.checked ? 1u : 0u);
        if (c.deleted && c.heldVersion) {
            EXPECT_EQ(f.downloads.callsOf("deleteOldFile")[0].fileName, stored->otaInfo->fileName);
        }
    }
}

TEST(TavrelOta, OverlappingLoadsSendOneRequest) {
    OtaFixture f;
    f.supportModules("[11,13,14]");
    auto& ota = f.ota();
    // Both loads start before either finishes. The second logs a warning and waits for the first,
    // so one request serves both.
    auto first = ota.loadOtaItems();
    auto second = ota.loadOtaItems();
    runTask(std::move(first));
    runTask(std::move(second));
    EXPECT_EQ(f.requestsTo(RestClient::kQuerySupportOtaModulePath), 1u);
    // Codes 11, 13 and 14 map to tavrel, ombrelDepth3d and sv3dApp in answer order, with one item
    // each.
    EXPECT_EQ(ota.supportModules,
              (std::vector<ModuleType>{ModuleType::tavrel, ModuleType::ombrelDepth3d,
                                       ModuleType::sv3dApp}));
    EXPECT_EQ(ota.otaItems.size(), 3u);
    // pendingLoad is cleared once both calls have finished.
    EXPECT_FALSE(ota.pendingLoad);
    EXPECT_TRUE(f.log.messages(QStringLiteral("WARNING"), QStringLiteral("TavrelOta"))
                    .contains(QStringLiteral(
                        "loadOtaItems already in progress, waiting for it to complete")));
    // The request names the device and its monitors.
    const std::string body = f.backend.requests()[0].body;
    EXPECT_NE(body.find(R"("device_name":"Box 1")"), std::string::npos) << body;
    EXPECT_NE(body.find(R"("monitor_name":"View 27")"), std::string::npos) << body;
}

TEST(TavrelOta, FailedLoadsKeepBothListsAndInitialisationGoesOn) {
    struct Case {
        const char* name;
        Answer answer;
    };
    // The three failure kinds are a non-zero head ret, HTTP 500, and a successful envelope without
    // module_list.
    const Case cases[] = {
        {"server failure", Answer{.body = R"({"head":{"ret":7,"error_msg":"no"},"body":null})"}},
        {"transport failure", Answer{.status = 500, .body = "x"}},
        {"success without module_list", Answer{.body = envelope(R"({"ret":0})")}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        OtaFixture f;
        f.backend.answer("POST", RestClient::kQuerySupportOtaModulePath, c.answer);
        f.answerOta([](int) { return Answer{.body = envelope(R"({"ret":0,"ota_infos":[]})")}; });
        auto& ota = f.ota();
        // The address is captured to show the list is kept in place on failure, not replaced.
        const auto* modules = &ota.supportModules;
        const OtaItemPtr main = ota.otaItems.at(0);
        // init goes on after the failed load: it restores items, subscribes to download updates
        // and queries the main module once.
        runTask(ota.init());
        EXPECT_EQ(&ota.supportModules, modules);
        EXPECT_EQ(ota.supportModules, std::vector<ModuleType>{ModuleType::tavrel});
        ASSERT_EQ(ota.otaItems.size(), 1u);
        EXPECT_EQ(ota.otaItems[0], main);
        bool warned = false;
        for (const auto& w : f.log.messages(QStringLiteral("WARNING"), QStringLiteral("TavrelOta")))
            warned |= w.startsWith(QStringLiteral("loadOtaItems fail"));
        EXPECT_TRUE(warned);
        // Restored, listening to the downloads and to the items.
        EXPECT_EQ(f.downloads.callsOf("_initDownloadUpdates").size(), 1u);
        EXPECT_EQ(f.requestsTo(RestClient::kQueryOTAPath), 1u);
        // Setting status 1 on the kept main item raises the notice, which shows its listener is
        // still attached.
        main->updateStatus(1);
        EXPECT_EQ(ota.updateType.value(), OtaUpdateType::normal);
    }
}

TEST(TavrelOta, AnswerWithoutTheMainModuleLeavesNoMainItem) {
    OtaFixture f;
    f.supportModules("[13]");
    auto& ota = f.ota();
    runTask(ota.loadOtaItems());
    // With no module 11 in the answer there is no main item, and checkOta for a type without an
    // item sends no query.
    EXPECT_FALSE(ota.getOtaItem(ModuleType::tavrel));
    runTask(ota.checkOta(ModuleType::tavrel));
    EXPECT_EQ(f.requestsTo(RestClient::kQueryOTAPath), 0u);
}

TEST(TavrelOta, ItemsOfAReloadGetTheListenerAndRemovedOnesLoseIt) {
    OtaFixture f;
    f.supportModules("[11]");
    f.answerOta([](int) { return Answer{.body = envelope(R"({"ret":0,"ota_infos":[]})")}; });
    auto& ota = f.ota();
    runTask(ota.init());
    const OtaItemPtr old = ota.otaItems.at(0);
    f.supportModules("[11,13]");
    runTask(ota.loadOtaItems());
    ASSERT_EQ(ota.otaItems.size(), 2u);
    // The dropped item has no listeners left, so its later changes cannot move the notice.
    EXPECT_EQ(old->changes.listenerCount(), 0u);
    // The added item raises the notice at status 1 and lowers it at 0, so it was subscribed during
    // the reload.
    ota.otaItems[1]->updateStatus(1);
    EXPECT_EQ(ota.updateType.value(), OtaUpdateType::normal);
    ota.otaItems[1]->updateStatus(0);
    EXPECT_EQ(ota.updateType.value(), OtaUpdateType::none);
}

TEST(TavrelOta, LiteEditionSendsNoLoad) {
    // The fixture sits in its own block, so it is torn down before the edition is reset to its
    // default below.
    Dimension::getInstance().initDimension({"fn", "ulvex", "tavrelLite", "production", "official"});
    {
        OtaFixture f;
        f.answerOta([](int) { return Answer{.body = envelope(R"({"ret":0,"ota_infos":[]})")}; });
        auto& ota = f.ota();
        runTask(ota.init());
        runTask(ota.checkAllOta());
        EXPECT_EQ(f.requestsTo(RestClient::kQuerySupportOtaModulePath), 0u);
        // In the lite edition the list is fixed to tavrelLite with no load request. The two
        // queries come from init and checkAllOta.
        EXPECT_EQ(ota.supportModules, std::vector<ModuleType>{ModuleType::tavrelLite});
        EXPECT_EQ(f.requestsTo(RestClient::kQueryOTAPath), 2u);
    }
    Dimension::getInstance().initDimension();
}

TEST(TavrelOta, QueryNamesTheInstalledVersionOrZero) {
    OtaFixture f;
    f.supportModules("[11,13]");
    // Every module is answered with version 1.0.0.1.
    f.answerOta([](int type) {
        return Answer{
            .body = envelope(R"({"ret":0,"ota_infos":[)" + otaRecordJson(type, "1.0.0.1") + "]}")};
    });
    auto& ota = f.ota();
    runTask(ota.loadOtaItems());
    runTask(ota.checkOta(ModuleType::ombrelDepth3d));
    ASSERT_EQ(f.backend.requestCount(), 2u);
    const std::string body = f.backend.requests()[1].body;
    // Module 13 has no installed version, so the query names "0".
    EXPECT_NE(body.find(R"("ota_query_infos":[{"module_type":13,"version":"0"}])"),
              std::string::npos)
        << body;
    const auto item = ota.getOtaItem(ModuleType::ombrelDepth3d);
    EXPECT_EQ(item->currentVersion, QStringLiteral("0"));
    EXPECT_EQ(item->status, 1);  // any version above 0 is newer
}

TEST(TavrelOta, FailedOrForeignAnswersLeaveTheItem) {
    // Head error, body ret 9, HTTP 502, a record whose module_type is not a number, and a record
    // for module 13 when tavrel was asked. Each must leave the item unchanged and clear querying.
    const Answer cases[] = {
        Answer{.body = R"({"head":{"ret":3,"error_msg":"x"},"body":null})"},
        Answer{.body = envelope(R"({"ret":9,"err_msg":"busy"})")},
        Answer{.status = 502, .body = "x"},
        Answer{.body = envelope(R"({"ret":0,"ota_infos":[{"module_type":"x"}]})")},
        Answer{.body = envelope(R"({"ret":0,"ota_infos":[)" + otaRecordJson(13, "9.0.0.0") + "]}")},
    };
    for (const auto& a : cases) {
        SCOPED_TRACE(a.body);
        OtaFixture f;
        f.answerOta([a](int) { return a; });
        auto& ota = f.ota();
        auto item = ota.otaItems.at(0);
        // A paused item with progress 0.5 and a k2 record, so any change by the check would show.
        item->status = 3;
        item->otaInfo = otaRecord(ModuleType::tavrel, k2);
        item->downloadProcess = 0.5;
        runTask(ota.checkOta(ModuleType::tavrel));
        EXPECT_EQ(item->status, 3);
        EXPECT_EQ(item->downloadProcess, 0.5);
        ASSERT_TRUE(item->otaInfo);
        EXPECT_EQ(item->otaInfo->version, k2);
        EXPECT_FALSE(item->querying);
        EXPECT_TRUE(f.downloads.callsOf("deleteOldFile").empty());
    }
}

TEST(TavrelOta, ForcedRecordDownloadsOnlyAnAvailableItem) {
    struct Case {
        int status;
        QString answered;
        std::size_t downloads;
    };
    // Status 0 gets the installed version both as held and as answered, so it stays idle. Only
    // status 1 starts an automatic download of the forced k2 record.
    const Case cases[] = {
        {0, kInstalled, 0}, {1, k2, 1}, {2, k2, 0}, {3, k2, 0}, {4, k2, 0}, {5, k2, 0}, {6, k2, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.status);
        OtaFixture f;
        const std::string version = c.answered.toStdString();
        f.answerOta([version](int type) {
            return Answer{.body = envelope(R"({"ret":0,"ota_infos":[)" +
                                           otaRecordJson(type, version, true) + "]}")};
        });
        f.downloads.fileGood[otaRecord(ModuleType::tavrel, k2).fileName] = true;
        auto& ota = f.ota();
        auto item = ota.otaItems.at(0);
        item->status = c.status;
        item->otaInfo = otaRecord(ModuleType::tavrel, c.status == 0 ? kInstalled : k2, true);
        runTask(ota.checkOta(ModuleType::tavrel));
        // Lets any queued work from the check run before download calls are counted.
        test::drainEvents();
        EXPECT_EQ(f.downloads.callsOf("_downloadOTA").size(), c.downloads);
    }
}

TEST(TavrelOta, NewerVersionDuringADownloadCancelsTheOldTask) {
    OtaFixture f;
    f.answerOta([](int type) {
        return Answer{
            .body = envelope(R"({"ret":0,"ota_infos":[)" + otaRecordJson(type, "3.0.0.0") + "]}")};
    });
    auto& ota = f.ota();
    auto item = ota.otaItems.at(0);
    item->status = 2;
    item->downloadProcess = 0.4;
    item->otaInfo = otaRecord(ModuleType::tavrel, k2);
    // The key matches otaTaskId for tavrel and k2, the task that the newer answer must cancel.
    ota.downloadTasks[QStringLiteral("ModuleType.tavrel_2.0.0.0")] = {};
    runTask(ota.checkOta(ModuleType::tavrel));
    const auto cancels = f.downloads.callsOf("cancelDownload");
    ASSERT_EQ(cancels.size(), 1u);
    EXPECT_EQ(cancels[0].fileName, QStringLiteral("ModuleType.tavrel_2.0.0.0"));
    EXPECT_TRUE(ota.downloadTasks.empty());
    const auto deletes = f.downloads.callsOf("deleteOldFile");
    ASSERT_EQ(deletes.size(), 1u);
    EXPECT_EQ(deletes[0].fileName, otaRecord(ModuleType::tavrel, k2).fileName);
    // The k3 record replaces k2 as a fresh offer: status 1, progress back to 0.0.
    EXPECT_EQ(item->status, 1);
    EXPECT_EQ(item->downloadProcess, 0.0);
    EXPECT_EQ(item->otaInfo->version, k3);
}

TEST(TavrelOta, QueryingStopsADuplicateQuery) {
    OtaFixture f;
    f.answerOta([](int type) {
        Answer a{.body =
                     envelope(R"({"ret":0,"ota_infos":[)" + otaRecordJson(type, "2.0.0.0") + "]}")};
        a.hold = true;
        return a;
    });
    auto& ota = f.ota();
    auto first = ota.checkOta(ModuleType::tavrel);
    // Waits until the first query is in flight, so the item is marked querying before the second
    // check runs.
    ASSERT_TRUE(test::spinUntil([&] { return f.backend.heldCount() == 1; }));
    runTask(ota.checkOta(ModuleType::tavrel));
    EXPECT_TRUE(f.log.messages(QStringLiteral("WARNING"), QStringLiteral("TavrelOta"))
                    .contains(QStringLiteral("_checkOTAInternal type ") + ota.otaItems[0]->name +
                              QStringLiteral(", cancel the duplicate query")));
    f.backend.releaseHeld();
    runTask(std::move(first));
    EXPECT_EQ(f.requestsTo(RestClient::kQueryOTAPath), 1u);
    EXPECT_EQ(ota.otaItems[0]->status, 1);
}

// An answer that trickles in for ever (a byte now and then, so the receive time never runs
// out) ends at the call's deadline: the module is no longer "querying", and the next check
// goes out instead of being dropped as a duplicate.
TEST(TavrelOta, ATricklingAnswerEndsAtTheDeadlineAndTheNextCheckGoesOut) {
    // A 1500 ms deadline for the whole call. Sending 1 MiB at 16 bytes every 50 ms takes 65536
    // pieces, about 55 minutes, so only the deadline can end it.
    OtaFixture f(std::chrono::milliseconds(1500));
    auto calls = std::make_shared<std::atomic<int>>(0);
    f.answerOta([calls](int type) {
        const std::string body =
            envelope(R"({"ret":0,"ota_infos":[)" + otaRecordJson(type, "2.0.0.0") + "]}");
        // Only the first call trickles; later calls answer at once.
        if (calls->fetch_add(1) > 0) return Answer{.body = body};
        return Answer{.body = std::string(1 << 20, ' ') + body,
                      .tricklePiece = 16,
                      .trickleGap = std::chrono::milliseconds(50)};
    });
    auto& ota = f.ota();
    // 30000 is the wait limit for runTask, far above the 1500 ms deadline.
    runTask(ota.checkOta(ModuleType::tavrel), 30000);
    EXPECT_FALSE(ota.otaItems[0]->querying);
    EXPECT_TRUE(f.log.messages(QStringLiteral("WARNING"), QStringLiteral("TavrelOta"))
                    .contains(QStringLiteral("_checkOTAInternal type ") + ota.otaItems[0]->name +
                              QStringLiteral(" fail")));
    runTask(ota.checkOta(ModuleType::tavrel), 30000);
    EXPECT_EQ(f.requestsTo(RestClient::kQueryOTAPath), 2u);
    EXPECT_EQ(ota.otaItems[0]->status, 1);
}

TEST(TavrelOta, ReloadOfAnotherLengthEndsARunningPass) {
    OtaFixture f;
    f.supportModules("[11,13,14]");
    auto held = std::make_shared<std::atomic<int>>(0);
    f.answerOta([held](int) {
        Answer a{.body = envelope(R"({"ret":0,"ota_infos":[]})")};
        // Only the first query is held, so the pass is paused inside it while the list shrinks
        // from 3 to 2.
        a.hold = held->fetch_add(1) == 0;
        return a;
    });
    auto& ota = f.ota();
    runTask(ota.loadOtaItems());
    auto pass = ota.checkAllOta(false);
    ASSERT_TRUE(test::spinUntil([&] { return f.backend.heldCount() == 1; }));
    f.supportModules("[11,13]");
    runTask(ota.loadOtaItems());
    f.backend.releaseHeld();
    runTask(std::move(pass));
    // After release the pass stops instead of querying the remaining modules. Only one query goes
    // out, and an error names the change in length.
    EXPECT_EQ(f.requestsTo(RestClient::kQueryOTAPath), 1u);
    bool logged = false;
    for (const auto& e : f.log.messages(QStringLiteral("ERROR"), QStringLiteral("TavrelOta")))
        logged |= e.startsWith(QStringLiteral("checkAllOta the item list changed from 3 to 2"));
    EXPECT_TRUE(logged);
}

}  // namespace
}  // namespace tavrel
