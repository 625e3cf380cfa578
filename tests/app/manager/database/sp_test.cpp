/*
 * Exercises SpUtil, the preference store that keeps typed values in one JSON file under the
 * machine's roaming application folder, with keys stored under a "tavrel::" prefix. The tests
 * cover its life cycle: getters throw before init(), defaults are returned when no file exists,
 * and a broken file is deleted while a file that cannot be read is kept. They also cover typed
 * reads that treat mistyped members as absent, setters that change memory at once and write the
 * file later on a worker, and how the file survives failed writes, killed writers and a quick
 * exit. The fixture gives each test a fresh MachineBuilder profile and SpUtil, and it collects
 * console log lines through a sink under a mutex so tests can count them.
 */
#include "manager/database/sp.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QStringList>
#include <fstream>
#include <mutex>
#include <random>
#include <set>
#include <thread>
#include <vector>

#include "edition/flavors.h"
#include "manager/database/database_mgr.h"
#include "platform/seam/seam_override.h"
#include "support/budget.h"
#include "support/machine_fixture.h"
#include "support/qt_test_util.h"
#include "support/seam_guard.h"
#include "utils/log/xlog.h"

namespace tavrel {
namespace {

using nlohmann::ordered_json;
using test::MachineBuilder;
using test::runTask;

class SpUtilTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The sink can be called from the store's worker thread as well as the test's thread, so
        // every access to _lines goes through _lock.
        log_testing::setConsoleSink([this](const QString& l) {
            std::lock_guard g(_lock);
            _lines << l;
        });
    }
    // Removing the sink here stops the logger from calling a lambda that holds this fixture after
    // the fixture is destroyed.
    void TearDown() override { log_testing::setConsoleSink({}); }

    // Host-side path of the preferences file for the default brand inside the machine's profile.
    // Other tests spell the same file in the backslash form that the store logs and opens.
    std::string file() const {
        return machine.profile() + "/AppData/Roaming/" +
               F::windowsRoamingBrandSubPath().toStdString() + "/" +
               F::selfWindowTitle().toStdString() + "/" + PreferenceStore::kFileName;
    }
    // Creates the folder first and truncates the file, so a test can plant any content, including
    // invalid JSON, before init().
    void putFile(const std::string& text) {
        std::filesystem::create_directories(std::filesystem::path(file()).parent_path());
        std::ofstream(file(), std::ios::binary | std::ios::trunc) << text;
    }
    std::string readFile() const {
        std::ifstream in(file(), std::ios::binary);
        return std::string((std::istreambuf_iterator<char>(in)), {});
    }
    // Flushes first so lines the logger still buffers reach the sink. filter() matches substrings,
    // so an expected count of 1 also rules out a repeated message.
    int logged(const QString& text) {
        TdLog::flush();
        std::lock_guard g(_lock);
        return _lines.filter(text).size();
    }
    // Used between loop cases so that each case counts only its own log lines.
    void clearLog() {
        TdLog::flush();
        std::lock_guard g(_lock);
        _lines.clear();
    }

    MachineBuilder machine;
    SpUtil sp;

private:
    std::mutex _lock;
    QStringList _lines;
};

// Getters throw until init() finishes. After that, a missing file gives each getter its default,
// and only a setter creates the file.
TEST_F(SpUtilTest, NoFileGivesDefaultsAndTheFirstSetterCreatesIt) {
    EXPECT_THROW(sp.getBool(QStringLiteral("_agreement_accepted")), UninitializedFieldError);
    EXPECT_TRUE(runTask(sp.init()));
    EXPECT_TRUE(sp.dataReady.value());
    EXPECT_FALSE(sp.getBool(QStringLiteral("_agreement_accepted")));
    EXPECT_EQ(sp.getInt(QStringLiteral("mod_last_update_key")), 0);
    EXPECT_EQ(sp.getString(QStringLiteral("_last_mod_url"), QStringLiteral("")),
              QStringLiteral(""));
    EXPECT_EQ(sp.getString(QStringLiteral("key_language"), QStringLiteral("system")),
              QStringLiteral("system"));
    // Reading and init() alone never create the file.
    EXPECT_FALSE(std::filesystem::exists(file()));

    // The task is kept and not yet run, to show that the new value is already readable from
    // memory.
    auto pending = sp.setString(QStringLiteral("_last_mod_url"),
                                QStringLiteral("https://example.test/list.json"));
    EXPECT_EQ(sp.getString(QStringLiteral("_last_mod_url"), QStringLiteral("")),
              QStringLiteral("https://example.test/list.json"));  // before completion
    EXPECT_TRUE(runTask(std::move(pending)));
    EXPECT_TRUE(runTask(sp.setBool(QStringLiteral("_agreement_accepted"), true)));
    // Both members must be present, so the second write kept the first. Keys appear with the
    // "tavrel::" prefix.
    const auto json = ordered_json::parse(readFile());
    EXPECT_EQ(json,
              ordered_json::parse(R"({"tavrel::_last_mod_url":"https://example.test/list.json",
                                            "tavrel::_agreement_accepted":true})"));
    // The temporary file used for the write must be gone once the replace is done.
    EXPECT_FALSE(std::filesystem::exists(file() + ".tmp"));
}

// 1700000000000 does not fit in 32 bits, so reading it back checks 64-bit handling. The member
// without the prefix must survive later rewrites unchanged.
TEST_F(SpUtilTest, ValuesSurviveARestartWith64BitIntegersAndForeignMembers) {
    putFile(
        R"({"other":{"kept":[1,2]},"tavrel::mod_last_update_key":1700000000000,"tavrel::n":"text"})");
    ASSERT_TRUE(runTask(sp.init()));
    EXPECT_EQ(sp.getInt(QStringLiteral("mod_last_update_key")), 1700000000000);
    EXPECT_EQ(sp.getInt(QStringLiteral("other")), 0);  // a member without the prefix is not a value
    EXPECT_EQ(sp.getInt(QStringLiteral("n")), 0);  // a text under an integer key reads as absent
    // max - 7 cannot be held exactly by a double, so a trip through floating point would change
    // it. min is the lowest end of the range.
    const std::int64_t big = std::numeric_limits<std::int64_t>::max() - 7;
    const std::int64_t low = std::numeric_limits<std::int64_t>::min();
    EXPECT_TRUE(runTask(sp.setInt(QStringLiteral("big"), big)));
    EXPECT_TRUE(runTask(sp.setInt(QStringLiteral("low"), low)));

    const auto json = ordered_json::parse(readFile());
    EXPECT_EQ(json["other"], ordered_json::parse(R"({"kept":[1,2]})"));
    // Opens the store by the backslash path the program uses. value() takes the key without the
    // prefix and returns the stored JSON member, whose integer is compared exactly.
    auto again = PreferenceStore::open(QString::fromStdString(
        "C:\\users\\" + platform::linuxdev::linuxUserName() + "\\AppData\\Roaming\\" +
        F::windowsRoamingBrandSubPath().toStdString() + "\\" + F::selfWindowTitle().toStdString() +
        "\\" + PreferenceStore::kFileName));
    ASSERT_TRUE(again->value("big"));
    EXPECT_EQ(again->value("big")->get<std::int64_t>(), big);
    EXPECT_EQ(again->value("low")->get<std::int64_t>(), low);
    EXPECT_EQ(again->value("mod_last_update_key")->get<std::int64_t>(), 1700000000000);
}

// A well-formed JSON array is not an init error. The store opens empty, and the first setter
// replaces the array with an object.
TEST_F(SpUtilTest, AJsonListOpensEmptyAndIsReplacedByAnObject) {
    putFile("[1,2,3]");
    ASSERT_TRUE(runTask(sp.init()));
    EXPECT_EQ(logged(QStringLiteral("initError")), 0);
    EXPECT_FALSE(sp.getBool(QStringLiteral("_agreement_accepted")));
    EXPECT_TRUE(runTask(sp.setBool(QStringLiteral("_agreement_accepted"), true)));
    EXPECT_EQ(ordered_json::parse(readFile()),
              ordered_json::parse(R"({"tavrel::_agreement_accepted":true})"));
}

// Unparsable JSON logs one initError with its stack trace and one parse-error line. The file is
// then deleted, the store opens empty, and setters write a new file.
TEST_F(SpUtilTest, InvalidJsonIsDeletedAndTheStoreOpensEmpty) {
    putFile("{");
    ASSERT_TRUE(runTask(sp.init()));
    EXPECT_TRUE(sp.dataReady.value());
    EXPECT_EQ(logged(QStringLiteral("initError, stackTrace ")), 1);
    EXPECT_EQ(logged(QStringLiteral("parse error")), 1);  // the line with the error
    const QString path = QStringLiteral("C:\\users\\") +
                         QString::fromStdString(platform::linuxdev::linuxUserName()) +
                         QStringLiteral("\\AppData\\Roaming\\") + F::windowsRoamingBrandSubPath() +
                         QStringLiteral("\\") + F::selfWindowTitle() + QStringLiteral("\\") +
                         QString::fromLatin1(PreferenceStore::kFileName);
    EXPECT_EQ(logged(QStringLiteral("to delete spFile ") + path), 1);
    EXPECT_FALSE(std::filesystem::exists(file()));
    EXPECT_EQ(sp.getString(QStringLiteral("key_language"), QStringLiteral("system")),
              QStringLiteral("system"));
    EXPECT_TRUE(runTask(sp.setInt(QStringLiteral("mod_last_update_key"), 5)));
    EXPECT_EQ(ordered_json::parse(readFile())["tavrel::mod_last_update_key"], 5);
}

// Without APPDATA there is no folder to use. init() still completes with true, but the store stays
// unopened, so getters and setters throw.
TEST_F(SpUtilTest, NoFolderLeavesTheStoreUnopened) {
    machine.unsetEnv("APPDATA");
    EXPECT_TRUE(runTask(sp.init()));  // the failure is logged, not thrown
    EXPECT_TRUE(sp.dataReady.value());
    EXPECT_EQ(logged(QStringLiteral("initError, stackTrace ")), 1);
    EXPECT_EQ(logged(QStringLiteral("no application-support folder")), 1);
    EXPECT_EQ(logged(QStringLiteral("delete")), 0);  // no file was read, so none is deleted
    EXPECT_THROW(sp.getString(QStringLiteral("key_language"), QStringLiteral("system")),
                 UninitializedFieldError);
    EXPECT_THROW(runTask(sp.setBool(QStringLiteral("_agreement_accepted"), true)),
                 UninitializedFieldError);
}

// A file that is there but cannot be read now (another program holds it, the disk fails)
// keeps every value: it is neither deleted nor overwritten, and the next start reads it.
TEST_F(SpUtilTest, UnreadableFileIsKeptAndReadAtTheNextStart) {
    const std::string valuable =
        R"({"tavrel::_agreement_accepted":true,"tavrel::_last_mod_url":"https://example.test/m.json",)"
        R"("tavrel::mod_last_update_key":1700000000000,"tavrel::tavrel_ota_item_ModuleType.tavrelLite":"{}"})";
    struct Case {
        const char* name;
        std::uint32_t openError;  // CreateFileW fails with it
        std::uint32_t readError;  // else ReadFile fails with it
    };
    // Two cases fail at open and one fails at read, each with the error number its name describes.
    const Case cases[] = {
        {"held by another program (sharing violation)", 32, 0},
        {"access denied", 5, 0},
        {"I/O error while reading", 0, 1117},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A machine per case: the process keeps one store per file once it is read.
        MachineBuilder own;
        const std::string file =
            own.profile() + "/AppData/Roaming/" + F::windowsRoamingBrandSubPath().toStdString() +
            "/" + F::selfWindowTitle().toStdString() + "/" + PreferenceStore::kFileName;
        std::filesystem::create_directories(std::filesystem::path(file).parent_path());
        std::ofstream(file, std::ios::binary) << valuable;
        const auto content = [&] {
            std::ifstream in(file, std::ios::binary);
            return std::string((std::istreambuf_iterator<char>(in)), {});
        };
        // This store runs init() while the faulty file seam is active; it ends with no values,
        // because nothing was read.
        SpUtil first;
        {
            test::FaultyFiles files;
            // In open cases, only opens of a path containing preferences.json fail. Read cases let
            // the open succeed and fail the read with readError.
            files.failOpenContaining = c.openError ? u"preferences.json" : u"";
            files.failOpenError = c.openError;
            files.failReadError = c.readError;
            // The override lives only in this block, so the later store reads the real file.
            platform::ScopedSeamOverride<platform::FilesApi> seam(&platform::setFilesApiForTest,
                                                                  files);
            EXPECT_TRUE(runTask(first.init()));
        }
        EXPECT_TRUE(first.dataReady.value());
        // The failing error number appears in exactly one log line.
        EXPECT_EQ(logged(QStringLiteral("error ") +
                         QString::number(c.openError ? c.openError : c.readError)),
                  1);
        // The file is logged as kept, is never logged for deletion, and keeps its exact bytes.
        EXPECT_EQ(logged(QStringLiteral("keep spFile ")), 1);
        EXPECT_EQ(logged(QStringLiteral("to delete spFile")), 0);
        EXPECT_EQ(content(), valuable);
        EXPECT_THROW(first.getBool(QStringLiteral("_agreement_accepted")),
                     UninitializedFieldError);  // nothing overwrites it

        SpUtil next;  // the next start
        // A fresh SpUtil on the same machine, with the seam gone, reads all four values, including
        // one of each getter kind.
        ASSERT_TRUE(runTask(next.init()));
        EXPECT_TRUE(next.getBool(QStringLiteral("_agreement_accepted")));
        EXPECT_EQ(next.getString(QStringLiteral("_last_mod_url"), QStringLiteral("")),
                  QStringLiteral("https://example.test/m.json"));
        EXPECT_EQ(next.getInt(QStringLiteral("mod_last_update_key")), 1700000000000);
        EXPECT_EQ(next.getString(QStringLiteral("tavrel_ota_item_ModuleType.tavrelLite"),
                                 QStringLiteral("")),
                  QStringLiteral("{}"));
        // Clears the lines so the next case's counts of 1 hold.
        clearLog();
    }
}

// With other names in the host's version data the store lies in another folder; a broken
// file there is the one deleted, and the default-named folder is not touched.
TEST_F(SpUtilTest, BrokenFileUnderAnotherBrandIsTheOneDeleted) {
    // Sets the host's version strings for this test and clears them in the destructor, even when
    // an ASSERT leaves the test early.
    struct HostNames {
        HostNames() {
            platform::linuxdev::setHostVersionStrings(
                {{u"CompanyName", u"Northwind Labs"}, {u"ProductName", u"Other Edition"}});
        }
        ~HostNames() { platform::linuxdev::clearHostVersionStrings(); }
    } names;
    // The store's folder is built from the company and product strings set above.
    const std::string folder = machine.profile() + "/AppData/Roaming/Northwind Labs/Other Edition";
    std::filesystem::create_directories(folder);
    std::ofstream(folder + "/" + PreferenceStore::kFileName, std::ios::binary) << "{";
    // A valid file under the default brand, to show that nothing there is read or changed.
    putFile(R"({"tavrel::_agreement_accepted":true})");  // the default brand's file

    ASSERT_TRUE(runTask(sp.init()));
    const QString path = QStringLiteral("C:\\users\\") +
                         QString::fromStdString(platform::linuxdev::linuxUserName()) +
                         QStringLiteral("\\AppData\\Roaming\\Northwind Labs\\Other Edition\\") +
                         QString::fromLatin1(PreferenceStore::kFileName);
    EXPECT_EQ(logged(QStringLiteral("to delete spFile ") + path), 1);
    // The deletion succeeded: no error line is logged for it.
    EXPECT_EQ(logged(QStringLiteral("delete ") + path + QStringLiteral(" error")), 0);
    EXPECT_FALSE(std::filesystem::exists(folder + "/" + PreferenceStore::kFileName));
    EXPECT_FALSE(
        sp.getBool(QStringLiteral("_agreement_accepted")));  // opened empty, on the file it deleted
    // The setter writes into the other brand's folder, where the broken file was.
    EXPECT_TRUE(runTask(sp.setInt(QStringLiteral("mod_last_update_key"), 9)));
    std::ifstream in(folder + "/" + PreferenceStore::kFileName, std::ios::binary);
    EXPECT_EQ(ordered_json::parse(in), ordered_json::parse(R"({"tavrel::mod_last_update_key":9})"));
    // The default brand's file still holds exactly what was planted.
    EXPECT_EQ(ordered_json::parse(readFile()),
              ordered_json::parse(R"({"tavrel::_agreement_accepted":true})"));
}

// A member of another type (written by hand or by another program) reads as absent with one
// warning per key, never as a failure, and the next setter replaces it.
TEST_F(SpUtilTest, ValueOfAnotherTypeReadsAsAbsentUntilSetAgain) {
    // Five members with the wrong type: a text for a bool, a fraction for an integer, a number and
    // a null for texts, and an integer that is read both as a bool and as an integer.
    putFile(R"({"tavrel::_agreement_accepted":"yes","tavrel::mod_last_update_key":1.5,)"
            R"("tavrel::_last_mod_url":5,"tavrel::key_language":null,"tavrel::n":-3})");
    ASSERT_TRUE(runTask(sp.init()));
    // Reading twice shows that the warnings do not repeat on a second read.
    for (int round = 0; round < 2; ++round) {
        EXPECT_FALSE(sp.getBool(QStringLiteral("_agreement_accepted")));
        EXPECT_EQ(sp.getInt(QStringLiteral("mod_last_update_key")), 0);
        EXPECT_EQ(sp.getString(QStringLiteral("_last_mod_url"), QStringLiteral("none")),
                  QStringLiteral("none"));
        EXPECT_EQ(sp.getString(QStringLiteral("key_language"), QStringLiteral("system")),
                  QStringLiteral("system"));
        EXPECT_FALSE(sp.getBool(QStringLiteral("n")));
        // n is an integer, so reading it as one returns -3 without a warning. The count of 5 is
        // the four mistyped keys plus n read as a bool.
        EXPECT_EQ(sp.getInt(QStringLiteral("n")), -3);
    }
    EXPECT_EQ(logged(QStringLiteral("read as absent until it is set again")), 5);  // once per key
    // The warning names the key and both types.
    EXPECT_EQ(logged(QStringLiteral("value of _last_mod_url is a number, not a string")), 1);

    EXPECT_TRUE(runTask(sp.setBool(QStringLiteral("_agreement_accepted"), true)));
    EXPECT_TRUE(runTask(sp.setString(QStringLiteral("_last_mod_url"), QStringLiteral("u"))));
    EXPECT_TRUE(sp.getBool(QStringLiteral("_agreement_accepted")));
    EXPECT_EQ(sp.getString(QStringLiteral("_last_mod_url"), QStringLiteral("")),
              QStringLiteral("u"));
    const auto json = ordered_json::parse(readFile());
    EXPECT_EQ(json["tavrel::_agreement_accepted"], true);
    EXPECT_EQ(json["tavrel::_last_mod_url"], "u");
}

// A failed write makes the setter's task return false. The new value stays in memory, the old file
// stays as it was, and no temporary file is left behind.
TEST_F(SpUtilTest, AFailedWriteKeepsTheOldFileAndTheNewValueInMemory) {
    ASSERT_TRUE(runTask(sp.init()));
    ASSERT_TRUE(runTask(sp.setString(QStringLiteral("_last_mod_url"), QStringLiteral("old"))));
    const std::string before = readFile();
    test::FaultyFiles files;
    platform::ScopedSeamOverride<platform::FilesApi> seam(&platform::setFilesApiForTest, files);
    // Each fault is tried alone: all three are cleared and one is set per pass.
    for (bool* fault : {&files.failWrite, &files.failMove, &files.failCreateDirectory}) {
        files.failWrite = files.failMove = files.failCreateDirectory = false;
        *fault = true;
        // Removing the folder makes the write need a new directory, so the failing create step is
        // reached.
        if (fault == &files.failCreateDirectory)
            std::filesystem::remove_all(std::filesystem::path(file()).parent_path());
        EXPECT_FALSE(runTask(sp.setString(QStringLiteral("_last_mod_url"), QStringLiteral("new"))));
        EXPECT_EQ(sp.getString(QStringLiteral("_last_mod_url"), QStringLiteral("")),
                  QStringLiteral("new"));
        // In the directory case the old file was removed with its folder, so there is nothing to
        // compare.
        if (fault != &files.failCreateDirectory) {
            EXPECT_EQ(readFile(), before);
        }
        EXPECT_FALSE(std::filesystem::exists(file() + ".tmp"));
    }
}

// A writer killed with SIGKILL at any moment, in the middle of a write too, leaves the old
// or the new file, never a broken one.
TEST_F(SpUtilTest, KilledWriterNeverLeavesABrokenFile) {
    // sp_writer is a separate program. TAVREL_MACHINE points it at this test's machine root, so it
    // writes the same file that file() names.
    const QString helper = QStringLiteral(TAVREL_TEST_HELPER_DIR "/sp_writer");
    ASSERT_TRUE(QFile::exists(helper));
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("TAVREL_MACHINE"), QString::fromStdString(machine.root()));
    // Returns false if the helper does not start within 5000 ms, which fails the ASSERT.
    const auto start = [&](QProcess& p, const char* mode) {
        p.setProcessEnvironment(env);
        p.start(helper, {QString::fromLatin1(mode)});
        return p.waitForStarted(5000);
    };
    // The next line of the helper's protocol; its log lines are passed over.
    const auto lineFrom = [](QProcess& p) -> QByteArray {
        for (;;) {
            // Ten seconds without output returns an empty array, which then fails the comparison
            // of the line.
            while (!p.canReadLine())
                if (!p.waitForReadyRead(10000)) return {};
            const QByteArray line = p.readLine().trimmed();
            if (line == "mid" || line.startsWith("wrote ")) return line;
        }
    };
    // parse() throws on a broken file, which fails the test. is_object() rules out any other JSON
    // value.
    const auto stored = [&]() {
        const auto json = ordered_json::parse(readFile());  // throws on a broken file
        EXPECT_TRUE(json.is_object());
        return json.at("tavrel::round").get<std::int64_t>();
    };

    // Stopped between the finished temporary file and the replace: the old file stays.
    for (int round = 0; round < 3; ++round) {
        // Removing the file makes round 1 the helper's first write.
        std::filesystem::remove(file());
        QProcess p;
        ASSERT_TRUE(start(p, "pause"));
        // In pause mode the helper reports that round 1 is written, then prints "mid" while
        // stopped before the next replace.
        EXPECT_EQ(lineFrom(p), "wrote 1");
        EXPECT_EQ(lineFrom(p), "mid");
        p.kill();
        ASSERT_TRUE(p.waitForFinished(tavrel::test::budgetMs(5000)));
        // CrashExit confirms that the process was killed and did not exit by itself.
        EXPECT_EQ(p.exitStatus(), QProcess::CrashExit);
        EXPECT_EQ(stored(), 1);
    }
    // Killed at an arbitrary moment of a stream of writes: the last finished round or the
    // one after it.
    std::mt19937 random(12345);
    for (int round = 0; round < 6; ++round) {
        QProcess p;
        ASSERT_TRUE(start(p, "loop"));
        // Waits for 1 to 5 finished writes before killing, so the kill lands at varying points.
        const int wanted = 1 + int(random() % 5);
        std::int64_t seen = 0;
        for (int i = 0; i < wanted; ++i) {
            const QByteArray line = lineFrom(p);
            ASSERT_TRUE(line.startsWith("wrote ")) << line.toStdString();
            // mid(6) skips the "wrote " prefix to get the round number.
            seen = line.mid(6).toLongLong();
        }
        p.kill();
        ASSERT_TRUE(p.waitForFinished(tavrel::test::budgetMs(5000)));
        const std::int64_t value = stored();
        EXPECT_GE(value, seen);
        // Lines still unread at the kill are added to the upper bound. For example, with seen 3
        // and two more "wrote" lines buffered, the stored round must be between 3 and 6.
        EXPECT_LE(value, seen + 1 + p.readAll().count("wrote "));
    }
    // The store opens on what was left.
    EXPECT_TRUE(runTask(sp.init()));
    // Whatever the kills left behind parses, so init() logs no error.
    EXPECT_EQ(logged(QStringLiteral("initError")), 0);
    EXPECT_GT(sp.getInt(QStringLiteral("round")), 0);
}

// The setters write the file on the store's worker, never on the caller's thread. Changes
// made faster than the disk are written in their order (no file written holds an earlier
// round than the one before it, the last round stands) and every setter hears that its value is on
// the disk.
TEST_F(SpUtilTest, WritesRunOffTheCallersThreadInTheOrderOfTheChanges) {
    ASSERT_TRUE(runTask(sp.init()));
    std::mutex lock;
    std::set<std::thread::id> writers;
    std::vector<std::int64_t> rounds;  // of each file as it was about to replace the old one
    // The hook runs just before the temporary file replaces the old one. It records which thread
    // wrote and the round held by that temporary file.
    test::SeamGuard beforeReplaceHookSeam(&PreferenceStore::setBeforeReplaceHookForTesting, [&] {
        std::ifstream in(file() + ".tmp", std::ios::binary);
        const auto json =
            ordered_json::parse(std::string((std::istreambuf_iterator<char>(in)), {}));
        std::lock_guard g(lock);
        writers.insert(std::this_thread::get_id());
        // Writes queued before the first round setter hold no round, and they count as 0.
        rounds.push_back(json.value("tavrel::round", std::int64_t{0}));
    });
    std::vector<QCoro::Task<bool>> setters;
    // 120 setters alternate a 20000-character text with a rising round, so changes come faster
    // than the disk can write them.
    for (int round = 1; round <= 60; ++round) {
        setters.push_back(sp.setString(QStringLiteral("text"),
                                       QString(20000, QChar(char16_t(u'a' + round % 26)))));
        setters.push_back(sp.setInt(QStringLiteral("round"), round));
    }
    EXPECT_EQ(sp.getInt(QStringLiteral("round")), 60);  // in memory at once
    // Each setter's task must end with true: its value reached the disk.
    for (auto& setter : setters) EXPECT_TRUE(runTask(std::move(setter)));
    // Restoring the hook stops further callbacks before the shared vectors are read.
    beforeReplaceHookSeam.restore();

    EXPECT_EQ(ordered_json::parse(readFile())["tavrel::round"], 60);
    std::lock_guard g(lock);
    EXPECT_FALSE(writers.empty());
    // No write ran on the test's thread.
    EXPECT_FALSE(writers.contains(std::this_thread::get_id()));
    ASSERT_FALSE(rounds.empty());
    EXPECT_EQ(rounds.back(), 60);
    // Writes may merge, so rounds can be skipped, but no file holds an earlier round than the file
    // before it.
    for (std::size_t i = 1; i < rounds.size(); ++i) EXPECT_LE(rounds[i - 1], rounds[i]);
}

// A process that changes values and ends with exit() right away finds them on the disk at
// the next start: the last change of each key, none lost in the writes still queued.
TEST_F(SpUtilTest, ChangesNotYetWrittenAreOnTheDiskAfterTheProcessExits) {
    const QString helper = QStringLiteral(TAVREL_TEST_HELPER_DIR "/sp_writer");
    ASSERT_TRUE(QFile::exists(helper));
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("TAVREL_MACHINE"), QString::fromStdString(machine.root()));
    // Three runs, each from a missing file, so the result comes only from that run.
    for (int run = 0; run < 3; ++run) {
        std::filesystem::remove(file());
        QProcess p;
        p.setProcessEnvironment(env);
        p.start(helper, {QStringLiteral("quit")});
        ASSERT_TRUE(p.waitForFinished(tavrel::test::budgetMs(20000)));
        EXPECT_EQ(p.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(p.exitCode(), 0);
        // The helper reports that it made all 200 changes before it exited.
        EXPECT_TRUE(p.readAllStandardOutput().contains("changed 200"));
        const auto json = ordered_json::parse(readFile());
        EXPECT_EQ(json.at("tavrel::round"), 200);
        // The last 256 KiB payload, ending in "200", is on the disk, so the queued large writes
        // were not lost.
        EXPECT_EQ(json.at("tavrel::payload").get<std::string>(),
                  std::string(256 * 1024, 'p') + "200");
    }
}

}  // namespace
}  // namespace tavrel
