/*
 * Drives the update manager's download and install path for one module against a real download
 * manager on manual time and a loopback server. Each test builds an OtaDownloadFixture, makes an
 * item with f.item (which replaces the manager's item list), and calls entry points such as
 * downloadOta, _downloadOTA, pauseDownload, _checkFile, deleteOldFile, checkOta and installOneOTA.
 * It then spins the event loop, advancing time past back-offs where needed, until the item's
 * status settles. Checks cover the item's status and record, the files in the update folder, the
 * requests made to the served path, the downloadTasks map and the debug log lines.
 */
#include <gtest/gtest.h>

#include <fstream>

#include "ota_download_fixture.h"

namespace tavrel {
namespace {

using download::DownloadState;
using test::Answer;
using test::OtaDownloadFixture;
using test::runTask;
using test::spinUntil;

const QString kV2 = QStringLiteral("2.0.0.0");
const QString kTaskV2 = QStringLiteral("ModuleType.ombrelDepth3d_2.0.0.0");

// Item status is stored as an int, so each expected OtaStatus is cast before it is compared.
int st(OtaStatus s) { return static_cast<int>(s); }

// Available, download, pause, restart, continue, check and install of a companion module,
// whose installer updates it at the third poll.
TEST(OtaDownload, AnUpdateGoesFromAvailableToInstalled) {
    OtaDownloadFixture f;
    // Tweaks get the request count, starting at 0: only the first answer stalls after 80000 bytes,
    // and the resumed one is served in full.
    f.serve([](int i, Answer& a) {
        if (i == 0) a.stallAfter = 80000;
    });
    auto item = f.item(st(OtaStatus::available), f.record());
    f.ota().downloadOta(item);
    ASSERT_TRUE(
        spinUntil([&] { return f.exists(f.otaFile(QStringLiteral("Sorvane_2.0.0.0.exe.part"))); }));
    // Waits until the part file holds exactly 80000 bytes, so the pause comes at a known offset
    // and the resume can be checked against it.
    ASSERT_TRUE(spinUntil([&] {
        return std::filesystem::file_size(f.otaFile(QStringLiteral("Sorvane_2.0.0.0.exe.part"))) ==
               80000;
    }));
    EXPECT_EQ(item->status, st(OtaStatus::downloading));
    EXPECT_EQ(f.ota().downloadTasks.count(kTaskV2), 1u);
    runTask(f.ota().pauseDownload(item));
    ASSERT_TRUE(spinUntil([&] { return item->status == st(OtaStatus::paused); }));
    // Ends the stalled answer, so the server thread does not hang on the held connection.
    f.backend.releaseHeld();

    f.start();  // a restart: the item comes back paused, no task is known
    // The rebuilt manager starts with an empty list, so the surviving item is put back into it by
    // hand.
    f.ota().otaItems = {item};
    EXPECT_TRUE(f.ota().downloadTasks.empty());
    runTask(f.ota().pauseDownload(item));  // without a task: nothing happens
    EXPECT_EQ(item->status, st(OtaStatus::paused));
    f.ota().downloadOta(item);
    // Up to 8 rounds, each spinning for 3 s and then moving time 8 s on, so retry back-offs do not
    // stall the test.
    ASSERT_TRUE(f.runUntilStatus(item, {OtaStatus::downloaded}));
    const auto requests = f.backend.requests();
    ASSERT_EQ(f.downloadRequests(), 2u);
    // The second request asks only for the rest of the file, from byte 80000. The byte-for-byte
    // compare below shows the two pieces were joined in order.
    EXPECT_EQ(requests.back().header("Range"), "bytes=80000-");
    EXPECT_EQ(item->downloadProcess, 1.0);
    EXPECT_TRUE(test::readHostFile(f.otaFile(QStringLiteral("Sorvane_2.0.0.0.exe"))) == f.source);
    EXPECT_FALSE(f.exists(f.otaFile(QStringLiteral("Sorvane_2.0.0.0.exe.part"))));

    f.onPoll = [&](std::size_t n) {
        // onPoll runs at the start of each 10 s wait. Here the module reports installed on the
        // third, which ends the poll at 3.
        if (n == 3) f.companionInstalled(0x00020000, 0);  // seen by the third poll
    };
    EXPECT_TRUE(runTask(f.ota().installOneOTA(item)));
    ASSERT_EQ(f.fakes.shell.calls.size(), 1u);
    const QString dir = WindowsUtils::getOwnDataDir(QStringLiteral("ota"));
    EXPECT_EQ(f.fakes.shell.calls[0].file,
              (dir + QStringLiteral("\\Sorvane_2.0.0.0.exe")).toStdU16String());
    // The working folder is the update folder, given in the same form as the file's path without
    // its name.
    EXPECT_EQ(f.fakes.shell.calls[0].dir, dir.toStdU16String())
        << "the working folder is the parent";
    EXPECT_TRUE(f.fakes.exit.exits.empty()) << "a companion installer leaves the app running";
    ASSERT_TRUE(spinUntil([&] { return item->status == st(OtaStatus::idle) && !item->otaInfo; }));
    EXPECT_EQ(item->currentVersion, kV2);
    // Exactly one 2 s wait, apart from the 10 s polls, is recorded during the install.
    EXPECT_EQ(std::count(f.delays.begin(), f.delays.end(), std::chrono::seconds(2)), 1);
    EXPECT_EQ(f.polls(), 3u) << "polls until the version matched";
    ASSERT_TRUE(
        spinUntil([&] { return !f.exists(f.otaFile(QStringLiteral("Sorvane_2.0.0.0.exe"))); }));
    const auto polls = f.log.messages(QStringLiteral("DEBUG"), QStringLiteral("TavrelOta"))
                           .filter(QStringLiteral("otaVersionCode = "));
    // One log line per poll, and the last one shows the two version codes equal, which is what
    // ended the poll.
    ASSERT_EQ(polls.size(), 3);
    EXPECT_EQ(polls.last(),
              QStringLiteral(
                  "ombrelDepth3d otaVersionCode = 2000000000, currentVersionCode = 2000000000"));
}

// Names and URLs that would reach outside the update folder or start something else:
// no request, no file touched, through every entry point.
TEST(OtaDownload, HostileRecordsTouchNothing) {
    // One hostile record per case; an empty url keeps the served one, so the name alone is what is
    // tested.
    struct Case {
        const char* name;
        QString fileName;
        QString url;  // empty: the served one
    };
    const Case cases[] = {
        {"parent", QStringLiteral("..\\canary.exe"), {}},
        {"parent with slash", QStringLiteral("../canary.exe"), {}},
        {"absolute", QStringLiteral("C:\\canary.exe"), {}},
        {"drive relative", QStringLiteral("C:canary.exe"), {}},
        {"sub folder", QStringLiteral("sub\\a.exe"), {}},
        {"device", QStringLiteral("CON.exe"), {}},
        {"device plain", QStringLiteral("NUL"), {}},
        {"trailing dot", QStringLiteral("a.exe."), {}},
        {"trailing space", QStringLiteral("a.exe "), {}},
        {"not an installer", QStringLiteral("a.txt"), {}},
        {"dots", QStringLiteral(".."), {}},
        {"empty", QString(), {}},
        {"http", QStringLiteral("a.exe"), QStringLiteral("http://127.0.0.1:1/a.exe")},
        {"file", QStringLiteral("a.exe"), QStringLiteral("file:///C:/canary.exe")},
        {"qrc", QStringLiteral("a.exe"), QStringLiteral("qrc:/a.exe")},
        {"data", QStringLiteral("a.exe"), QStringLiteral("data:application/x-msdownload,MZ")},
    };
    OtaDownloadFixture f;
    f.serve();
    const std::string canaryUp = f.otaDir() + "/../canary.exe";
    const std::string canaryC = f.machine.driveC() + "/canary.exe";
    // Two canaries stand where an escaping name could land: the update folder's parent and the
    // root of drive C.
    for (const auto& p : {canaryUp, canaryC}) test::writeHostFile(p, "keep me");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        OTAInfo r = f.record();
        r.fileName = c.fileName;
        if (!c.url.isEmpty()) r.url = c.url;
        // The md5 and the size (7, the length of "keep me") match the canaries, so a path that
        // reached one would pass the file check; the expected false shows the name is refused
        // before any file is read.
        r.md5 = QString::fromStdString(test::md5Hex("keep me"));
        r.size = 7;
        auto item = f.item(st(OtaStatus::available), r);

        // Each entry point is tried in turn: check, delete, download and install.
        EXPECT_FALSE(runTask(f.ops()._checkFile(r)));
        runTask(f.ops().deleteOldFile(item));
        runTask(f.ops()._downloadOTA(item));
        test::drainEvents();
        // A refused download leaves the item offered again; the install that follows refuses too
        // and sets it idle.
        EXPECT_EQ(item->status, st(OtaStatus::available)) << "offered again";
        EXPECT_TRUE(f.ota().downloadTasks.empty());
        EXPECT_FALSE(runTask(f.ota().installOneOTA(item)));
        EXPECT_EQ(item->status, st(OtaStatus::idle));
        EXPECT_TRUE(f.fakes.shell.calls.empty());
        EXPECT_EQ(test::readHostFile(canaryUp), "keep me");
        EXPECT_EQ(test::readHostFile(canaryC), "keep me");
    }
    // Counted over all the cases together: none of them reached the server.
    EXPECT_EQ(f.downloadRequests(), 0u);
}

TEST(OtaDownload, FileCheckByLengthAndMd5AtEverySize) {
    struct Case {
        const char* name;
        std::optional<std::uint64_t> sparse;  // a sparse file of zeros of that size
        bool write;                           // else the served bytes
        std::int64_t sizeDelta;
        int md5Form;  // 0 right, 1 upper case, 2 wrong
        bool expected, deleted;
    };
    // 209715200 is 200 MiB (200 × 1024 × 1024), and the next case is one byte past it. The last
    // case keeps the length right but the md5 wrong, so a matching length alone is never taken as
    // a good file.
    const Case cases[] = {
        {"missing", {}, false, 0, 0, false, false},
        {"good", {}, true, 0, 0, true, false},
        {"upper-case md5", {}, true, 0, 1, true, false},
        {"wrong length", {}, true, 1, 0, false, true},
        {"wrong md5", {}, true, 0, 2, false, true},
        {"200 MiB", 209715200u, true, 0, 0, true, false},
        {"200 MiB and a byte", 209715201u, true, 0, 0, true, false},
        {"200 MiB and a byte, same length substitute", 209715201u, true, 0, 2, false, true},
    };
    OtaDownloadFixture f;
    // Caches the md5 of an all-zero file per size, so each size is hashed once, in 1 MiB chunks
    // rather than from one buffer of the full size.
    std::map<std::uint64_t, std::string> zeroMd5;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        OTAInfo r = f.record();
        const std::string path = f.otaFile(r.fileName);
        std::filesystem::create_directories(f.otaDir());
        std::filesystem::remove(path);
        std::string md5 = test::md5Hex(f.source);
        std::int64_t size = std::int64_t(f.source.size());
        if (c.sparse) {
            { std::ofstream(path, std::ios::binary); }
            std::filesystem::resize_file(path, *c.sparse);
            if (!zeroMd5.count(*c.sparse)) {
                QCryptographicHash h(QCryptographicHash::Md5);
                const QByteArray zeros(1 << 20, '\0');
                std::uint64_t left = *c.sparse;
                while (left > 0) {
                    const auto n = std::min<std::uint64_t>(left, zeros.size());
                    h.addData(QByteArrayView(zeros.constData(), qsizetype(n)));
                    left -= n;
                }
                zeroMd5[*c.sparse] = h.result().toHex().toStdString();
            }
            md5 = zeroMd5[*c.sparse];
            size = std::int64_t(*c.sparse);
        } else if (c.write) {
            test::writeHostFile(path, f.source);
        }
        // A sizeDelta of 1 makes the record claim one byte more than the file holds.
        r.size = size + c.sizeDelta;
        r.md5 = QString::fromStdString(md5);
        // An upper-case md5 is still expected to pass, so the compare must ignore case.
        if (c.md5Form == 1) r.md5 = r.md5.toUpper();
        if (c.md5Form == 2) r.md5 = QStringLiteral("0123456789abcdef0123456789abcdef");
        // A 60 s limit, since hashing the 200 MiB files takes time.
        EXPECT_EQ(runTask(f.ops()._checkFile(r), 60000), c.expected);
        // A failed check deletes the file it found. For example, "wrong length" has write and
        // deleted both true, so the file must be gone; "missing" never had one.
        EXPECT_EQ(f.exists(path), c.write && !c.deleted);
        const auto lines = f.log.messages(QStringLiteral("DEBUG"), QStringLiteral("TavrelOta"));
        // A missing file is logged as absent; a present one is logged with the size and md5 it
        // hashed to, which shows it was actually read.
        if (!c.write) {
            EXPECT_TRUE(lines.contains(
                QStringLiteral("_checkFile ModuleType.ombrelDepth3d  File does not exist")));
        } else {
            EXPECT_TRUE(lines.contains(
                QStringLiteral("_checkFile ModuleType.ombrelDepth3d File already exists Size: ") +
                QString::number(size) + QStringLiteral(" bytes md5Hash:") +
                QString::fromStdString(md5)))
                << "hashed";
        }
        // Clears the file so the next case starts from nothing.
        std::filesystem::remove(path);
    }
    // The checker's lines carry its worker's tag, so the hashing ran off the caller's thread.
    EXPECT_TRUE(f.log.lines().filter(QStringLiteral("[otaChecker]")).size() > 0)
        << "the check runs on its worker";
}

TEST(OtaDownload, TaskUpdatesSetTheItemByTheStateTable) {
    struct Case {
        DownloadState state;
        OtaStatus status;
        bool taskKept;
    };
    const Case cases[] = {
        {DownloadState::enqueued, OtaStatus::downloading, true},
        {DownloadState::running, OtaStatus::downloading, true},
        {DownloadState::waitingToRetry, OtaStatus::downloading, true},
        {DownloadState::complete, OtaStatus::downloaded, true},
        {DownloadState::paused, OtaStatus::paused, true},
        {DownloadState::notFound, OtaStatus::available, false},
        {DownloadState::failed, OtaStatus::available, false},
        {DownloadState::canceled, OtaStatus::available, false},
    };
    OtaDownloadFixture f;
    for (const Case& c : cases) {
        SCOPED_TRACE(download::downloadStateName(c.state).toStdString());
        auto item = f.item(st(OtaStatus::idle), f.record());
        // Seeds a task under the v2 key, so the pushed update belongs to a task this run knows.
        f.ota().downloadTasks = {{kTaskV2, OtaDownloadTask{kTaskV2, {}, {}}}};
        f.manager().updates().push({kTaskV2, c.state, -1.0});
        test::drainEvents();
        EXPECT_EQ(item->status, st(c.status));
        // failed, notFound and canceled drop the task and offer the item again; every other state
        // keeps the task.
        EXPECT_EQ(f.ota().downloadTasks.count(kTaskV2), c.taskKept ? 1u : 0u);
        EXPECT_TRUE(
            f.log.messages(QStringLiteral("DEBUG"), QStringLiteral("TavrelOta"))
                .contains(QStringLiteral("TaskStatusUpdate ModuleType.ombrelDepth3d status：") +
                          download::downloadStateName(c.state)));
    }

    auto item = f.item(st(OtaStatus::downloading), f.record());
    f.ota().downloadTasks = {{kTaskV2, OtaDownloadTask{kTaskV2, {}, {}}}};
    f.manager().updates().push({kTaskV2, std::nullopt, 0.25});
    // A progress value lower than the last one is ignored, so the item stays at 0.25.
    f.manager().updates().push({kTaskV2, std::nullopt, 0.125});  // not a step forward
    test::drainEvents();
    EXPECT_EQ(item->downloadProcess, 0.25);
    EXPECT_TRUE(f.log.messages(QStringLiteral("DEBUG"), QStringLiteral("TavrelOta"))
                    .contains(QStringLiteral(
                        "TaskProgressUpdate ModuleType.ombrelDepth3d progress：0.25")));

    // The item holds another version now: the old task's completion is not its own.
    item = f.item(st(OtaStatus::available), f.record(QStringLiteral("3.0.0.0")));
    // A completion under the v2 key while the item holds v3 must not mark the item downloaded.
    f.manager().updates().push({kTaskV2, DownloadState::complete, -1.0});
    // Nor is an update of a task this run did not start.
    f.manager().updates().push(
        {QStringLiteral("ModuleType.ombrelDepth3d_3.0.0.0"), DownloadState::complete, -1.0});
    // Neither update changes the item: it stays available.
    test::drainEvents();
    EXPECT_EQ(item->status, st(OtaStatus::available));
}

TEST(OtaDownload, AGoodFileSkipsTheDownloadAndA404OffersItAgain) {
    OtaDownloadFixture f;
    f.serve();
    auto item = f.item(st(OtaStatus::available), f.record());
    // A file already in place that passes the check is taken as it is: downloaded, with no request
    // and no task.
    test::writeHostFile(f.otaFile(item->otaInfo->fileName), f.source);
    runTask(f.ops()._downloadOTA(item));
    EXPECT_EQ(item->status, st(OtaStatus::downloaded));
    EXPECT_EQ(f.downloadRequests(), 0u);
    EXPECT_TRUE(f.ota().downloadTasks.empty());

    std::filesystem::remove(f.otaFile(item->otaInfo->fileName));
    // Replaces the served answer for this path, so the next download gets a 404.
    f.backend.answer("GET", OtaDownloadFixture::kPath, Answer{.status = 404, .body = "gone"});
    item->updateStatus(st(OtaStatus::available));
    runTask(f.ops()._downloadOTA(item));
    // After the 404 the item is offered again; exactly one request was made and no task is left.
    ASSERT_TRUE(f.runUntilStatus(item, {OtaStatus::available}));
    EXPECT_TRUE(f.ota().downloadTasks.empty());
    EXPECT_EQ(f.downloadRequests(), 1u);
}

// The record tells the installer's size: an answer that announces more, or whose body goes
// on past it, is not taken, and nothing of it stays in the update folder.
TEST(OtaDownload, AnAnswerLargerThanItsRecordIsNotTaken) {
    for (const bool announced : {true, false}) {
        SCOPED_TRACE(announced ? "a larger length announced" : "a body going on past the size");
        OtaDownloadFixture f;
        f.serve([announced](int, Answer& a) {
            // A chunked body from the served file's offset carries no length header, so the size
            // is only exceeded while the body is read.
            if (!announced) {  // in chunks: no length to judge before the body
                a.body = test::readHostFile(a.bodyFile).substr(a.bodyOffset);
                a.bodyFile.clear();
                a.chunked = true;
            }
        });
        OTAInfo record = f.record();
        // The record claims 1000 bytes fewer than the served file, so either answer runs past it.
        record.size -= 1000;
        auto item = f.item(st(OtaStatus::available), record);
        runTask(f.ops()._downloadOTA(item));
        ASSERT_TRUE(f.runUntilStatus(item, {OtaStatus::available}));
        // An oversize answer is not retried, and neither the file, its part file nor its state
        // file remain.
        EXPECT_EQ(f.downloadRequests(), 1u) << "no retry";
        EXPECT_FALSE(f.exists(f.otaFile(record.fileName)));
        EXPECT_FALSE(f.exists(f.otaFile(record.fileName + QStringLiteral(".part"))));
        EXPECT_FALSE(f.exists(f.otaFile(record.fileName + QStringLiteral(".part.state"))));
    }
}

TEST(OtaDownload, DeletingTheFileCancelsItsTaskAndDropsThePart) {
    OtaDownloadFixture f;
    // Every answer stalls at 50000 bytes, so a part file exists when the delete comes.
    f.serve([](int, Answer& a) { a.stallAfter = 50000; });
    auto item = f.item(st(OtaStatus::available), f.record());
    runTask(f.ops()._downloadOTA(item));
    const std::string part = f.otaFile(QStringLiteral("Sorvane_2.0.0.0.exe.part"));
    ASSERT_TRUE(
        spinUntil([&] { return f.exists(part) && std::filesystem::file_size(part) == 50000; }));
    // Deleting cancels the active task and removes both the part file and its state file.
    runTask(f.ops().deleteOldFile(item));
    EXPECT_FALSE(f.manager().isActive(kTaskV2));
    EXPECT_FALSE(f.exists(part));
    EXPECT_FALSE(f.exists(part + ".state"));
    // The item no longer follows the task: its cancel is not a failed download of the item.
    // Each caller sets the item's state itself (an "installed" answer sets it idle, say).
    EXPECT_TRUE(f.ota().downloadTasks.empty());
    test::drainEvents();
    // With its task dropped, the item keeps the downloading status it had; nothing here resets it.
    EXPECT_EQ(item->status, st(OtaStatus::downloading));
    // Ends the held answer so the server thread can finish.
    f.backend.releaseHeld();
}

// How a download ends when a check, an install or the server cuts in, with the checks and the
// real download side: the item ends in the state the status table gives, its record is the
// one the last answer left, and no task of this run is left behind to change it later.
TEST(OtaDownload, UpdateStatesAgainstTheRealDownloadSide) {
    using test::envelope;
    using test::otaRecordJson;
    struct Case {
        const char* name;
        bool startDownload;  // the item downloads (held at 50000 bytes) before `run`
        std::function<void(OtaDownloadFixture&, const OtaItemPtr&)> run;
        OtaStatus expected;
        std::optional<QString> record;  // the version held at the end
    };
    // An empty version answers with an empty ota_infos list, as when no update is offered.
    const auto answerVersion = [](OtaDownloadFixture& f, std::string version) {
        f.answerOta([version](int type) {
            const std::string list = version.empty() ? "" : otaRecordJson(type, version);
            return Answer{.body = envelope(R"({"ret":0,"ota_infos":[)" + list + "]}")};
        });
    };
    const auto check = [](OtaDownloadFixture& f) {
        runTask(f.ota().checkOta(ModuleType::ombrelDepth3d));
    };
    const Case cases[] = {
        {"the running version is found installed", true,
         [&](OtaDownloadFixture& f, const OtaItemPtr&) {
             f.companionInstalled(0x00020000, 0);
             answerVersion(f, "2.0.0.0");
             check(f);
         },
         OtaStatus::idle, kV2},
        {"a newer version is answered while one downloads", true,
         [&](OtaDownloadFixture& f, const OtaItemPtr&) {
             answerVersion(f, "3.0.0.0");
             check(f);
         },
         OtaStatus::available, QStringLiteral("3.0.0.0")},
        {"no version is answered while one downloads", true,
         [&](OtaDownloadFixture& f, const OtaItemPtr&) {
             answerVersion(f, "");
             check(f);
         },
         OtaStatus::idle, std::nullopt},
        {"the record is replaced while the download checks its file", false,
         [](OtaDownloadFixture& f, const OtaItemPtr& item) {
             // The download is started and then waits on its file check; the record changes before
             // it resumes.
             auto download = f.ops()._downloadOTA(item);  // waits for the file check
             f.ota().updateOtaInfo(item, f.record(QStringLiteral("3.0.0.0")));
             runTask(std::move(download));
         },
         OtaStatus::available, QStringLiteral("3.0.0.0")},
        {"the version is found installed while the download checks its file", false,
         [](OtaDownloadFixture& f, const OtaItemPtr& item) {
             auto download = f.ops()._downloadOTA(item);
             f.companionInstalled(0x00020000, 0);
             // Re-sets the same v2 record once the module reports v2 installed.
             f.ota().updateOtaInfo(item, f.record());
             runTask(std::move(download));
         },
         OtaStatus::idle, kV2},
        {"install of an item without a record", false,
         [](OtaDownloadFixture& f, const OtaItemPtr& item) {
             item->otaInfo.reset();
             item->updateStatus(st(OtaStatus::downloaded));
             EXPECT_FALSE(runTask(f.ota().installOneOTA(item)));
         },
         OtaStatus::idle, std::nullopt},
        {"the server answers 204 No Content", false,
         [](OtaDownloadFixture& f, const OtaItemPtr& item) {
             // A 204 answer has no body; the item is expected back at available with its v2
             // record.
             f.backend.answer("GET", OtaDownloadFixture::kPath, Answer{.status = 204});
             f.ota().downloadOta(item);
             ASSERT_TRUE(spinUntil([&] { return f.downloadRequests() == 1; }));
             ASSERT_TRUE(f.runUntilStatus(item, {OtaStatus::available, OtaStatus::downloaded}));
         },
         OtaStatus::available, kV2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh fixture per case, so no task, file or request count carries over.
        OtaDownloadFixture f;
        f.serve([](int, Answer& a) { a.stallAfter = 50000; });
        auto item = f.item(st(OtaStatus::available), f.record());
        const std::string part = f.otaFile(QStringLiteral("Sorvane_2.0.0.0.exe.part"));
        if (c.startDownload) {
            f.ota().downloadOta(item);
            ASSERT_TRUE(spinUntil(
                [&] { return f.exists(part) && std::filesystem::file_size(part) == 50000; }));
            ASSERT_EQ(item->status, st(OtaStatus::downloading));
        }
        c.run(f, item);
        // Releases any stalled answer only after the case has run, so the case acts on a download
        // still in progress.
        f.backend.releaseHeld();
        // Whatever the download side still reports arrives now.
        test::drainEvents();
        // Waits up to 3 s for the v2 task to end before the last updates are drained and checked.
        spinUntil([&] { return !f.manager().isActive(kTaskV2); }, 3000);
        test::drainEvents();
        EXPECT_EQ(item->status, st(c.expected));
        EXPECT_EQ(item->otaInfo ? std::optional(item->otaInfo->version) : std::nullopt, c.record);
        EXPECT_TRUE(f.ota().downloadTasks.empty());
        EXPECT_FALSE(f.manager().isActive(kTaskV2));
        EXPECT_FALSE(f.exists(f.otaFile(QStringLiteral("Sorvane_2.0.0.0.exe"))))
            << "no file was downloaded";
        if (c.startDownload) {
            EXPECT_FALSE(f.exists(part)) << "the dropped download leaves no partial data";
        } else if (c.expected != OtaStatus::available || c.record != kV2) {
            EXPECT_EQ(f.downloadRequests(), 0u) << "the old record was never downloaded";
        }
        EXPECT_TRUE(f.fakes.shell.calls.empty());
    }
}

TEST(OtaDownload, InstallPollAndItsEnds) {
    struct Case {
        const char* name;
        // Polls are numbered from 1, so 0 never matches in onPoll.
        std::size_t installedAtPoll;    // 0: never
        std::size_t leaveInstallingAt;  // 0: never
        std::size_t polls;
        bool fileDeleted;
    };
    // A poll that never sees the update stops after 60 waits, whether or not the status was
    // changed on the way; the installer file is deleted only when the update is seen.
    const Case cases[] = {
        {"never updated: 60 polls", 0, 0, 60, false},
        {"updated at the first poll", 1, 0, 1, true},
        {"status left during the poll", 0, 5, 60, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        OtaDownloadFixture f;
        auto item = f.item(st(OtaStatus::downloaded), f.record());
        test::writeHostFile(f.otaFile(item->otaInfo->fileName), f.source);
        f.onPoll = [&](std::size_t n) {
            if (n == c.installedAtPoll) f.companionInstalled(0x00020000, 0);
            if (n == c.leaveInstallingAt) item->updateStatus(st(OtaStatus::available));
        };
        EXPECT_TRUE(runTask(f.ota().installOneOTA(item)));
        // Every case clears the item's record at the end.
        ASSERT_TRUE(spinUntil([&] { return !item->otaInfo; }));
        test::drainEvents();
        EXPECT_EQ(f.polls(), c.polls);
        EXPECT_EQ(item->status, st(OtaStatus::idle)) << "reset at the end, whatever happened";
        EXPECT_EQ(f.exists(f.otaFile(QStringLiteral("Sorvane_2.0.0.0.exe"))), !c.fileDeleted);
    }
}

TEST(OtaDownload, InstallChecksTheFileAndNeverLeavesTheAppOnAFailedLaunch) {
    OtaDownloadFixture f;
    // A file that fails its check: idle with its record, nothing started.
    auto item = f.item(st(OtaStatus::downloaded), f.record());
    // Bytes that fail the md5 and length check: the install refuses, keeps the record and starts
    // nothing.
    test::writeHostFile(f.otaFile(item->otaInfo->fileName), "not the installer");
    EXPECT_FALSE(runTask(f.ota().installOneOTA(item)));
    EXPECT_EQ(item->status, st(OtaStatus::idle));
    EXPECT_TRUE(item->otaInfo.has_value());
    EXPECT_TRUE(f.fakes.shell.calls.empty());

    // The main module whose installer does not start: false, and the app goes on.
    for (bool launches : {false, true}) {
        SCOPED_TRACE(launches ? "launches" : "launch fails");
        f.fakes.shell.calls.clear();
        // The fake shell returns 1 for a launch that starts and 0 for one that fails. Only a
        // started launch of the main module leads to an exit.
        f.fakes.shell.result = launches ? 1 : 0;
        OTAInfo r = f.record();
        r.moduleType = ModuleType::tavrel;
        auto main =
            std::make_shared<OtaItem>(OtaItemContext{&f.sp, &f.environment}, ModuleType::tavrel,
                                      QStringLiteral("app"), QStringLiteral("1.2.3.4"));
        main->status = st(OtaStatus::downloaded);
        main->otaInfo = r;
        f.ota().otaItems = {main};
        test::writeHostFile(f.otaFile(r.fileName), f.source);
        EXPECT_EQ(runTask(f.ota().installOneOTA(main)), launches);
        EXPECT_EQ(f.fakes.shell.calls.size(), 1u);
        EXPECT_EQ(f.fakes.exit.exits.size(), launches ? 1u : 0u);
    }

    // The record gone while the file is checked.
    auto gone = f.item(st(OtaStatus::downloaded), f.record());
    test::writeHostFile(f.otaFile(gone->otaInfo->fileName), f.source);
    // The task is made first and the record is cleared before the task is run to its end, so the
    // install must read the record again and stop.
    auto task = f.ota().installOneOTA(gone);
    gone->otaInfo.reset();
    f.fakes.shell.calls.clear();
    EXPECT_FALSE(runTask(std::move(task)));
    EXPECT_EQ(gone->status, st(OtaStatus::idle));
    EXPECT_TRUE(f.fakes.shell.calls.empty());

    // The installer routine itself starts nothing but a program in a folder.
    for (const char* path :
         {"C:\\ota\\setup.msi", "C:\\ota\\setup.exe.txt", "setup.exe", "C:\\ota\\"}) {
        SCOPED_TRACE(path);
        OTAInfo r = f.record();
        r.url = QString::fromLatin1(path);
        EXPECT_FALSE(runTask(WindowsAPI::installModule(r)));
        EXPECT_TRUE(f.fakes.shell.calls.empty());
    }
}

}  // namespace
}  // namespace tavrel
