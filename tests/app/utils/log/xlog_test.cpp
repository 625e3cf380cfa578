#include "utils/log/xlog.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <atomic>
#include <boost/stacktrace.hpp>
#include <condition_variable>
#include <functional>
#include <limits>
#include <mutex>
#include <source_location>
#include <stdexcept>
#include <thread>
#include <vector>

#include "platform/seam/main_log_day.h"
#include "support/fresh_process.h"
#include "support/machine_fixture.h"
#include "support/qstring_print.h"
#include "support/seam_guard.h"
#include "utils/async/isolate.h"
#include "utils/log/torvin_log_output.h"

using namespace tavrel;

namespace {

const QString kEsc = QStringLiteral("\x1B");

QString coloured(const QString& text, int colour) {
    return kEsc + QStringLiteral("[38;5;%1m").arg(colour) + text + kEsc + QStringLiteral("[0m");
}

// The caller location as this file's log lines carry it.
QString at(const std::source_location& loc) {
    return QStringLiteral("(tests/app/utils/log/xlog_test:%1:%2)")
        .arg(loc.line())
        .arg(loc.column());
}

QStringList readLines(const QString& path) {
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) return {};
    QStringList lines = QString::fromUtf8(f.readAll()).split(QLatin1Char('\n'));
    if (!lines.isEmpty() && lines.last().isEmpty()) lines.removeLast();
    return lines;
}

// Every test logs into a folder of its own machine through the app's file layer, captures the
// console and runs on a fixed local-time clock (explicit local dates, so the machine's time
// zone does not matter).
class LogTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Records logged before this test (by a test environment, say) belong elsewhere.
        ASSERT_TRUE(TdLog::flushFor(std::chrono::seconds(10)));
        // The machine is made once the writer is idle: making one reads the user database,
        // which the backend does not guard against a writer mapping its first path.
        _machine.emplace();
        folder =
            QString::fromStdString(_machine->driveC()) + QStringLiteral("/logs/support/deeper/log");
        log_testing::setFilesApi(nullptr);
        log_testing::setLogFolder(windowsFolder);
        log_testing::setConsoleSink([this](const QString& line) { _console << line; });
        setNow(QDateTime(QDate(2025, 3, 7), QTime(9, 5, 7, 42)));
        log_testing::setClock([this] {
            std::lock_guard lock(_clockMutex);
            return _now;
        });
    }
    void TearDown() override {
        EXPECT_TRUE(TdLog::flushFor(std::chrono::seconds(10)));
        log_testing::reset();
    }

    void setNow(const QDateTime& t) {
        std::lock_guard lock(_clockMutex);
        _now = t;
    }
    // The console lines printed so far (the sink runs under the console lock, and flush
    // orders the writer's work before this read).
    QStringList console() {
        EXPECT_TRUE(TdLog::flushFor(std::chrono::seconds(10)));
        return _console;
    }
    QStringList fileLines(const QString& name) {
        EXPECT_TRUE(TdLog::flushFor(std::chrono::seconds(10)));
        return readLines(folder + QLatin1Char('/') + name);
    }
    QStringList logFiles() {
        EXPECT_TRUE(TdLog::flushFor(std::chrono::seconds(10)));
        QStringList names = QDir(folder).entryList(QDir::Files);
        names.sort();
        return names;
    }

    // The log folder as the logger is given it, and where it lies on this machine.
    const QString windowsParent = QStringLiteral("C:\\logs\\support\\deeper");
    const QString windowsFolder = windowsParent + QStringLiteral("\\log");
    QString folder;

    QString profile() const { return QString::fromStdString(_machine->profile()); }

private:
    std::optional<test::MachineBuilder> _machine;
    QStringList _console;
    std::mutex _clockMutex;
    QDateTime _now;
};

using LevelCall = void (*)(const QString&, const LogMessage&, std::source_location);

struct LevelCase {
    const char* name;
    LevelCall call;
    const char* level;
    int colour;  // 0: none
};

void PrintTo(const LevelCase& c, std::ostream* os) { *os << c.name; }

class LogLevels : public LogTest, public ::testing::WithParamInterface<LevelCase> {};

TEST_P(LogLevels, ColoursTheConsoleLineButNotTheFileLine) {
    const LevelCase& c = GetParam();
    const auto loc = std::source_location::current();
    c.call(QStringLiteral("Repo"), QStringLiteral("one\ntwo\nthree"), loc);

    const QString head = QStringLiteral("[%1/Repo][main]: one").arg(QLatin1String(c.level));
    const auto paint = [&](const QString& s) { return c.colour ? coloured(s, c.colour) : s; };
    // The message's lines run together in one line; each piece is coloured on its own and
    // the location is not coloured.
    const QString consoleLine = paint(QStringLiteral("09:05:07.042")) + u' ' + paint(head) + u' ' +
                                paint(QStringLiteral("two")) + u' ' +
                                paint(QStringLiteral("three")) + u' ' + at(loc);
    EXPECT_EQ(console(), QStringList{consoleLine});
    const QString fileLine =
        QStringLiteral("09:05:07.042 ") + head + QStringLiteral(" two three ") + at(loc);
    EXPECT_EQ(fileLines(QStringLiteral("2025-3-7.main.log")), QStringList{fileLine});
}

void traceCall(const QString& t, const LogMessage& m, std::source_location l) { TdLog::v(t, m, l); }
void debugCall(const QString& t, const LogMessage& m, std::source_location l) { TdLog::d(t, m, l); }
void warnCall(const QString& t, const LogMessage& m, std::source_location l) { TdLog::w(t, m, l); }
void errorCall(const QString& t, const LogMessage& m, std::source_location l) { TdLog::e(t, m, l); }

INSTANTIATE_TEST_SUITE_P(AllLevels, LogLevels,
                         ::testing::Values(LevelCase{"trace", traceCall, "TRACE", 244},
                                           LevelCase{"debug", debugCall, "DEBUG", 0},
                                           LevelCase{"warning", warnCall, "WARNING", 208},
                                           LevelCase{"error", errorCall, "ERROR", 196}),
                         [](const auto& row) { return std::string(row.param.name); });

TEST_F(LogTest, LocationIsTheCallersLineFromTheDefaultArgument) {
    // clang-format off
    TdLog::d(QStringLiteral("T"), QStringLiteral("here")); const int line = __LINE__;
    // clang-format on
    const QStringList lines = console();
    ASSERT_EQ(lines.size(), 1);
    const QRegularExpression tail(
        QStringLiteral(" \\(tests/app/utils/log/xlog_test:(\\d+):(\\d+)\\)$"));
    const auto m = tail.match(lines.first());
    ASSERT_TRUE(m.hasMatch()) << lines.first().toStdString();
    EXPECT_EQ(m.captured(1).toInt(), line);
    EXPECT_GT(m.captured(2).toInt(), 0);
}

TEST(LogMessageText, RendersTextsAndMapsAfterTheHead) {
    struct Case {
        const char* name;
        LogMessage message;
        const char* expected;
    };
    const Case cases[] = {
        {"text", LogMessage(QStringLiteral("plain \"text\"")), "[DEBUG/Tag][main]: plain \"text\""},
        {"map", LogMap{{QStringLiteral("id"), 5}, {QStringLiteral("name"), QStringLiteral("x")}},
         "[DEBUG/Tag][main]:  id=5 name=\"x\""},
        {"numbers, flags and inner quotes",
         LogMap{{QStringLiteral("ratio"), 1.5},
                {QStringLiteral("ok"), true},
                {QStringLiteral("q"), QStringLiteral("say \"hi\"")}},
         "[DEBUG/Tag][main]:  ratio=1.5 ok=\"true\" q=\"say \"hi\"\""},
        {"neither", LogMessage(), "[DEBUG/Tag][main]: "},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(TdLog::_getMessage(QStringLiteral("DEBUG"), QStringLiteral("Tag"),
                                     QStringLiteral("main"), c.message)
                      .toStdString(),
                  c.expected)
            << c.name;
    }
}

// Numbers print in the text form of the system's own numbers: a double always shows that it
// is one ("5.0"), with the shortest digits that read back as the same value.
TEST(LogMessageText, MapNumbersUseTheNumberTextForm) {
    struct Case {
        QVariant value;
        const char* expected;
    };
    const Case cases[] = {
        {5, "5"},
        {qint64(-9007199254740993), "-9007199254740993"},
        {5.0, "5.0"},
        {-0.0, "-0.0"},
        {1.5, "1.5"},
        {0.1, "0.1"},
        {0.1f, "0.1"},
        {1.0 / 3.0, "0.3333333333333333"},
        {123456789012345680000.0, "123456789012345680000.0"},
        {1e21, "1e+21"},
        {1.5e300, "1.5e+300"},
        {0.000001, "0.000001"},
        {1e-7, "1e-7"},
        {-2.5e-10, "-2.5e-10"},
        {std::numeric_limits<double>::quiet_NaN(), "NaN"},
        {std::numeric_limits<double>::infinity(), "Infinity"},
        {-std::numeric_limits<double>::infinity(), "-Infinity"},
    };
    for (const Case& c : cases) {
        const QString text =
            TdLog::_getMessage(QStringLiteral("DEBUG"), QStringLiteral("T"), QStringLiteral("main"),
                               LogMap{{QStringLiteral("n"), c.value}});
        EXPECT_EQ(text.toStdString(), std::string("[DEBUG/T][main]:  n=") + c.expected)
            << c.expected;
    }
}

TEST_F(LogTest, MapMessageGoldenLine) {
    const auto loc = std::source_location::current();
    TdLog::d(QStringLiteral("Repo"),
             LogMap{{QStringLiteral("id"), 5}, {QStringLiteral("name"), QStringLiteral("x")}}, loc);
    EXPECT_EQ(console(),
              QStringList{QStringLiteral("09:05:07.042 [DEBUG/Repo][main]:  id=5 name=\"x\" ") +
                          at(loc)});
}

TEST_F(LogTest, ErrorLineRunsTheErrorTextsLinesTogether) {
    struct Case {
        const char* error;
        const char* expected;
    };
    const Case cases[] = {
        {"a\nb", "Msg: ab"},
        {"  padded\n\t", "Msg: padded"},
        {"x\r\ny\r\nz", "Msg: xy\rz"},  // only the first carriage return goes
    };
    for (const Case& c : cases) {
        const qsizetype before = console().size();
        TdLog::d(QStringLiteral("T"), QStringLiteral("m"), LogError(c.error));
        const QStringList lines = console();
        ASSERT_GE(lines.size(), before + 2);
        // Debug has no colour, so the error line is the bare text.
        EXPECT_EQ(lines.at(before + 1).toStdString(), c.expected) << c.error;
    }
}

TEST_F(LogTest, ErrorRecordCarriesAtMostEightCallerStackLines) {
    TdLog::e(QStringLiteral("T"), QStringLiteral("failed"), LogError(QStringLiteral("boom")));
    const QStringList lines = console();
    ASSERT_GE(lines.size(), 3);
    EXPECT_EQ(lines.at(1), coloured(QStringLiteral("Msg: boom"), 196));

    const QStringList stack = lines.mid(2);
    // Below the test body lie gtest's and main's frames, so there are more than eight.
    ASSERT_EQ(stack.size(), 8);
    for (int i = 0; i < stack.size(); ++i) {
        const QRegularExpression form(
            QStringLiteral("^%1\\[38;5;196m#%2   \\S.* \\(\\S+\\)%1\\[0m$")
                .arg(QRegularExpression::escape(kEsc))
                .arg(i));
        EXPECT_TRUE(form.match(stack.at(i)).hasMatch()) << stack.at(i).toStdString();
        // The logger's own frames are skipped.
        EXPECT_FALSE(stack.at(i).contains(QStringLiteral("(utils/log/")))
            << stack.at(i).toStdString();
        EXPECT_FALSE(stack.at(i).contains(QStringLiteral("TdLog::"))) << stack.at(i).toStdString();
    }
#ifndef NDEBUG
    // With line tables the first frame is this test's own body.
    EXPECT_TRUE(stack.first().contains(QStringLiteral("(tests/app/utils/log/xlog_test:")))
        << stack.first().toStdString();
#endif

    const QStringList file = fileLines(QStringLiteral("2025-3-7.main.log"));
    ASSERT_EQ(file.size(), lines.size());
    for (const QString& line : file) EXPECT_FALSE(line.contains(kEsc)) << line.toStdString();
    EXPECT_EQ(file.at(1), QStringLiteral("Msg: boom"));
    EXPECT_TRUE(file.at(2).startsWith(QStringLiteral("#0   ")));
}

TEST(LogErrorRefusal, AStackTraceIsNotAnError) {
    try {
        LogError error{boost::stacktrace::stacktrace()};
        FAIL() << "a stack trace was taken as an error";
    } catch (const std::invalid_argument& e) {
        EXPECT_STREQ(e.what(), "Error parameter cannot take a StackTrace!");
    }
}

TEST_F(LogTest, NewYearsRecordsGoToTwoFilesDatedWhenWritten) {
    setNow(QDateTime(QDate(2025, 12, 31), QTime(23, 59, 59, 500)));
    TdLog::d(QStringLiteral("T"), QStringLiteral("old year"));
    ASSERT_TRUE(TdLog::flushFor(std::chrono::seconds(10)));
    setNow(QDateTime(QDate(2026, 1, 1), QTime(0, 0, 0, 250)));
    TdLog::d(QStringLiteral("T"), QStringLiteral("new year"));

    EXPECT_EQ(logFiles(), (QStringList{QStringLiteral("2025-12-31.main.log"),
                                       QStringLiteral("2026-1-1.main.log")}));
    const QStringList old = fileLines(QStringLiteral("2025-12-31.main.log"));
    ASSERT_EQ(old.size(), 1);
    EXPECT_TRUE(old.first().startsWith(QStringLiteral("23:59:59.500 [DEBUG/T][main]: old year (")));
    const QStringList fresh = fileLines(QStringLiteral("2026-1-1.main.log"));
    ASSERT_EQ(fresh.size(), 1);
    EXPECT_TRUE(
        fresh.first().startsWith(QStringLiteral("00:00:00.250 [DEBUG/T][main]: new year (")));
}

// The crash-report record learns the main worker's day from the writer: once per file the
// main worker opens, never for another worker's file.
TEST_F(LogTest, TheMainWorkersFileOfANewDayIsAnnounced) {
    static std::mutex daysLock;
    static std::vector<QDate> days;
    days.clear();
    platform::setMainLogDayListener([](int y, int m, int d) {
        std::lock_guard lock(daysLock);
        days.push_back(QDate(y, m, d));
    });
    setNow(QDateTime(QDate(2025, 12, 31), QTime(23, 59, 58)));
    TdLog::d(QStringLiteral("T"), QStringLiteral("old year"));
    std::thread worker([] {
        setCurrentWorkerName(QStringLiteral("modCopy"));
        TdLog::d(QStringLiteral("T"), QStringLiteral("copied"));
    });
    worker.join();
    setNow(QDateTime(QDate(2025, 12, 31), QTime(23, 59, 59)));
    TdLog::d(QStringLiteral("T"), QStringLiteral("still the old year"));
    ASSERT_TRUE(TdLog::flushFor(std::chrono::seconds(10)));
    setNow(QDateTime(QDate(2026, 1, 1), QTime(0, 0, 1)));
    TdLog::d(QStringLiteral("T"), QStringLiteral("new year"));
    ASSERT_TRUE(TdLog::flushFor(std::chrono::seconds(10)));
    platform::setMainLogDayListener(nullptr);

    std::lock_guard lock(daysLock);
    EXPECT_EQ(days, (std::vector<QDate>{QDate(2025, 12, 31), QDate(2026, 1, 1)}));
}

TEST_F(LogTest, AppendsToTheDaysFileAndReopensItWhenRemoved) {
    const QString path = folder + QStringLiteral("/2025-3-7.main.log");
    QDir().mkpath(folder);
    {
        QFile earlier(path);
        ASSERT_TRUE(earlier.open(QIODevice::WriteOnly));
        earlier.write("from an earlier run\n");
    }
    TdLog::d(QStringLiteral("T"), QStringLiteral("first"));
    const QStringList kept = fileLines(QStringLiteral("2025-3-7.main.log"));
    ASSERT_EQ(kept.size(), 2);
    EXPECT_EQ(kept.first(), QStringLiteral("from an earlier run"));

    ASSERT_TRUE(QFile::remove(path));
    TdLog::d(QStringLiteral("T"), QStringLiteral("second"));
    const QStringList again = fileLines(QStringLiteral("2025-3-7.main.log"));
    ASSERT_EQ(again.size(), 1);
    EXPECT_TRUE(again.first().contains(QStringLiteral("]: second (")));
}

TEST_F(LogTest, ANewDayWhoseFileAlreadyExistsGetsTheNewDaysLines) {
    TdLog::d(QStringLiteral("T"), QStringLiteral("on the 7th"));
    ASSERT_TRUE(TdLog::flushFor(std::chrono::seconds(10)));
    {
        // Another run of the app already started the next day's file.
        QFile next(folder + QStringLiteral("/2025-3-8.main.log"));
        ASSERT_TRUE(next.open(QIODevice::WriteOnly));
        next.write("earlier\n");
    }
    setNow(QDateTime(QDate(2025, 3, 8), QTime(8, 0)));
    TdLog::d(QStringLiteral("T"), QStringLiteral("on the 8th"));

    EXPECT_EQ(fileLines(QStringLiteral("2025-3-7.main.log")).size(), 1);
    const QStringList next = fileLines(QStringLiteral("2025-3-8.main.log"));
    ASSERT_EQ(next.size(), 2);
    EXPECT_TRUE(next.at(1).contains(QStringLiteral("]: on the 8th (")));
}

#ifdef __linux__
// How many descriptors of this process are open on files in `folder`.
int openFilesIn(const QString& folder) {
    int n = 0;
    const QString canonical = QFileInfo(folder).canonicalFilePath() + QLatin1Char('/');
    for (const QFileInfo& fd :
         QDir(QStringLiteral("/proc/self/fd"))
             .entryInfoList(QDir::System | QDir::Files | QDir::NoDotAndDotDot)) {
        if (fd.symLinkTarget().startsWith(canonical)) ++n;
    }
    return n;
}

TEST_F(LogTest, AReplacedDaysWriterIsClosed) {
    for (int day = 1; day <= 4; ++day) {
        setNow(QDateTime(QDate(2025, 5, day), QTime(12, 0)));
        TdLog::d(QStringLiteral("T"), QStringLiteral("day %1").arg(day));
        ASSERT_TRUE(TdLog::flushFor(std::chrono::seconds(10)));
    }
    EXPECT_EQ(logFiles().size(), 4);
    EXPECT_EQ(openFilesIn(folder), 1);
}
#endif

#if GTEST_HAS_DEATH_TEST
TEST_F(LogTest, ProcessExitWritesWhatIsStillQueued) {
    // The child is a fork of this process: it has no writer thread, like a library whose exit
    // handlers run after the other threads are gone, so only the exit hook can write the line.
    GTEST_FLAG_SET(death_test_style, "fast");
    ASSERT_TRUE(TdLog::flushFor(std::chrono::seconds(10)));  // the writer holds nothing now
    EXPECT_EXIT(
        {
            TdLog::d(QStringLiteral("T"), QStringLiteral("last words"));
            std::exit(0);
        },
        ::testing::ExitedWithCode(0), "");
    const QStringList lines = fileLines(QStringLiteral("2025-3-7.main.log"));
    ASSERT_EQ(lines.size(), 1);
    EXPECT_TRUE(lines.first().contains(QStringLiteral("]: last words (")));
}
#endif

// The writer thread is ended and joined where the process's exit ends it, not left running:
// records queued before are written by then, and a record handed over afterwards is written
// by the thread that hands it over. Runs in a fresh process, whose writer is its own.
TEST_F(LogTest, EndingTheWriterJoinsItsThreadAndLaterRecordsAreStillWritten) {
    const struct Case { const char* name; } cases[] = {{"end"}};
    test::runEachInFreshProcess(cases, [this](const Case&) {
        test::ChildChecks check;
        TdLog::d(QStringLiteral("T"), QStringLiteral("queued before"));
        const int endedBefore = log_testing::writerThreadsEnded();
        TorvinLogOutput::endWriter();
        check(log_testing::writerThreadsEnded() == endedBefore + 1,
              QStringLiteral("the writer thread ended before endWriter returned"));
        const QString file = folder + QStringLiteral("/2025-3-7.main.log");
        check(readLines(file).size() == 1, QStringLiteral("the queued record is written"));
        TdLog::d(QStringLiteral("T"), QStringLiteral("after the end"));
        const QStringList lines = readLines(file);  // no flush: written by the call itself
        check(lines.size() == 2 && lines.last().contains(QStringLiteral("]: after the end (")),
              QStringLiteral("the later record is written: ") + lines.join(QLatin1Char('|')));
        TorvinLogOutput::endWriter();  // the exit's own call finds it ended
        check.finish();
    });
}

struct WorkerCase {
    const char* name;
    std::optional<QString> worker;  // nullopt: a thread that never got a worker name
    const char* file;
    const char* head;
};

void PrintTo(const WorkerCase& c, std::ostream* os) { *os << c.name; }

class WorkerLog : public LogTest, public ::testing::WithParamInterface<WorkerCase> {};

TEST_P(WorkerLog, WritesTheWorkersOwnFile) {
    const WorkerCase& c = GetParam();
    std::thread worker([&] {
        if (c.worker) setCurrentWorkerName(*c.worker);
        TdLog::d(QStringLiteral("ModRepo"), QStringLiteral("copied"));
    });
    worker.join();
    TdLog::d(QStringLiteral("ModRepo"), QStringLiteral("on the UI thread"));

    QStringList expected{QString::fromUtf8(c.file), QStringLiteral("2025-3-7.main.log")};
    expected.sort();
    EXPECT_EQ(logFiles(), expected);
    const QStringList lines = fileLines(QString::fromUtf8(c.file));
    ASSERT_EQ(lines.size(), 1);
    EXPECT_TRUE(
        lines.first().startsWith(QStringLiteral("09:05:07.042 ") + QString::fromUtf8(c.head)))
        << lines.first().toStdString();
}

INSTANTIATE_TEST_SUITE_P(Workers, WorkerLog,
                         ::testing::Values(WorkerCase{"named", QStringLiteral("modCopy"),
                                                      "2025-3-7.modCopy.log",
                                                      "[DEBUG/ModRepo][modCopy]: copied ("},
                                           WorkerCase{"unnamed", std::nullopt, "2025-3-7.log",
                                                      "[DEBUG/ModRepo][]: copied ("}),
                         [](const auto& row) { return std::string(row.param.name); });

TEST_F(LogTest, LinesOfTwoWorkersWithOneNameNeverInterleave) {
    constexpr int kPerWorker = 300;
    const auto run = [](QChar fill) {
        setCurrentWorkerName(QStringLiteral("modCopy"));
        const QString body(400, fill);
        for (int i = 0; i < kPerWorker; ++i) TdLog::d(QStringLiteral("T"), body);
    };
    std::thread a(run, QLatin1Char('a'));
    std::thread b(run, QLatin1Char('b'));
    a.join();
    b.join();

    const QStringList lines = fileLines(QStringLiteral("2025-3-7.modCopy.log"));
    ASSERT_EQ(lines.size(), 2 * kPerWorker);
    const QRegularExpression whole(
        QStringLiteral("^09:05:07\\.042 \\[DEBUG/T\\]\\[modCopy\\]: (a{400}|b{400}) "
                       "\\(tests/app/utils/log/xlog_test:\\d+:\\d+\\)$"));
    for (const QString& line : lines)
        ASSERT_TRUE(whole.match(line).hasMatch()) << line.toStdString();
}

TEST_F(LogTest, AMissingFolderIsCreatedWithItsParents) {
    ASSERT_FALSE(QFileInfo::exists(folder));
    TdLog::w(QStringLiteral("T"), QStringLiteral("first record"));
    EXPECT_EQ(fileLines(QStringLiteral("2025-3-7.main.log")).size(), 1);
    EXPECT_TRUE(QFileInfo(folder).isDir());
}

TEST_F(LogTest, FolderLookupIsRetriedUntilFoundThenRemembered) {
    std::atomic<int> calls{0};
    std::atomic<bool> available{false};
    const QString target = windowsFolder;
    log_testing::setLogFolderLookup([&]() -> std::optional<QString> {
        ++calls;
        if (!available) return std::nullopt;
        return target;
    });

    TdLog::d(QStringLiteral("T"), QStringLiteral("no folder yet"));
    TdLog::d(QStringLiteral("T"), QStringLiteral("still none"));
    ASSERT_TRUE(TdLog::flushFor(std::chrono::seconds(10)));
    EXPECT_EQ(calls.load(), 2);
    // Until the folder is found the records go to the own data folder's log, not here.
    EXPECT_FALSE(QFileInfo::exists(folder));

    available = true;
    TdLog::d(QStringLiteral("T"), QStringLiteral("found"));
    TdLog::d(QStringLiteral("T"), QStringLiteral("remembered"));
    const QStringList lines = fileLines(QStringLiteral("2025-3-7.main.log"));
    EXPECT_EQ(calls.load(), 3);
    ASSERT_EQ(lines.size(), 2);
    EXPECT_TRUE(lines.at(0).contains(QStringLiteral("]: found (")));
    EXPECT_EQ(console().size(), 4);  // the console had every record
}

TEST_F(LogTest, WithoutTheSupportFolderRecordsReachTheOwnDataFolder) {
    log_testing::setLogFolderLookup([]() -> std::optional<QString> { return std::nullopt; });
    TdLog::d(QStringLiteral("T"), QStringLiteral("to the fallback"));
    ASSERT_TRUE(TdLog::flushFor(std::chrono::seconds(10)));
    // The full edition's folder under the user's Documents.
    const QStringList lines =
        readLines(profile() + QStringLiteral("/Documents/3D Vantoria/log/2025-3-7.main.log"));
    ASSERT_EQ(lines.size(), 1);
    EXPECT_TRUE(lines.first().contains(QStringLiteral("[DEBUG/T][main]: to the fallback (")));
}

TEST_F(LogTest, AFolderThatCannotBeMadeLeavesOnlyTheConsoleLine) {
    const QString blocker = QFileInfo(folder).absolutePath() + QStringLiteral("/blocker");
    ASSERT_TRUE(QDir().mkpath(QFileInfo(blocker).absolutePath()));
    {
        QFile f(blocker);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    }
    log_testing::setLogFolder(windowsParent + QStringLiteral("\\blocker\\log"));
    TdLog::e(QStringLiteral("T"), QStringLiteral("nowhere to go"), LogError(QStringLiteral("x")));
    EXPECT_TRUE(TdLog::flushFor(std::chrono::seconds(10)));
    EXPECT_GE(console().size(), 2);
    EXPECT_TRUE(QFileInfo(blocker).isFile());
}

// Every file operation of the writer goes through the file layer, so its failures can be
// injected: the record is then only on the console, nothing is reported, and the next record
// reaches the file again (a failed held handle is not kept).
TEST_F(LogTest, FileLayerFailuresLeaveTheConsoleLineAndTheNextRecordIsWritten) {
    struct Case {
        const char* name;
        void (*fault)(test::FaultyFiles&);
    };
    const Case cases[] = {
        {"folder cannot be made", [](test::FaultyFiles& f) { f.failCreateDirectory = true; }},
        {"file cannot be opened", [](test::FaultyFiles& f) { f.failOpenContaining = u"main.log"; }},
        {"write fails", [](test::FaultyFiles& f) { f.failWrite = true; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The day's file is written before the fault, so that a held handle is open.
        setNow(QDateTime(QDate(2025, 3, 7), QTime(9, 5, 7, 42)));
        TdLog::d(QStringLiteral("T"), QStringLiteral("before"));
        ASSERT_TRUE(TdLog::flushFor(std::chrono::seconds(10)));
        const qsizetype linesBefore = console().size();

        test::FaultyFiles faulty;
        c.fault(faulty);
        test::SeamGuard filesSeam(&platform::setFilesApiForTest, &faulty);
        // A new day needs a new file, and the folder is gone: every step is taken again.
        ASSERT_TRUE(QDir(folder).removeRecursively());
        setNow(QDateTime(QDate(2025, 3, 8), QTime(10, 0)));
        TdLog::d(QStringLiteral("T"), QStringLiteral("lost"));
        ASSERT_TRUE(TdLog::flushFor(std::chrono::seconds(10)));
        filesSeam.restore();

        EXPECT_EQ(console().size(), linesBefore + 1);  // no report beside the record
        const QStringList lost = fileLines(QStringLiteral("2025-3-8.main.log"));
        for (const QString& line : lost)
            EXPECT_FALSE(line.endsWith(QStringLiteral(")"))) << line.toStdString();

        TdLog::d(QStringLiteral("T"), QStringLiteral("kept"));
        const QStringList kept = fileLines(QStringLiteral("2025-3-8.main.log"));
        ASSERT_FALSE(kept.isEmpty());
        EXPECT_TRUE(kept.last().contains(QStringLiteral("]: kept ("))) << kept.last().toStdString();
        ASSERT_TRUE(QDir(folder).removeRecursively());
    }
}

TEST_F(LogTest, RecordsOfManyThreadsReachTheFilesInCallOrderWithWholeLines) {
    constexpr int kRecords = 3000;
    std::thread worker([] {
        setCurrentWorkerName(QStringLiteral("scan"));
        for (int i = 0; i < kRecords; ++i)
            TdLog::d(QStringLiteral("T"), QStringLiteral("w%1").arg(i));
    });
    for (int i = 0; i < kRecords; ++i) TdLog::d(QStringLiteral("T"), QStringLiteral("u%1").arg(i));
    worker.join();

    for (const auto& [file, prefix] : {std::pair{"2025-3-7.main.log", "[main]: u"},
                                       std::pair{"2025-3-7.scan.log", "[scan]: w"}}) {
        const QStringList lines = fileLines(QString::fromUtf8(file));
        ASSERT_EQ(lines.size(), kRecords) << file;
        for (int i = 0; i < kRecords; ++i) {
            const QString expected = QStringLiteral("09:05:07.042 [DEBUG/T]") +
                                     QString::fromUtf8(prefix) + QString::number(i) +
                                     QStringLiteral(" (");
            ASSERT_TRUE(lines.at(i).startsWith(expected)) << lines.at(i).toStdString();
        }
    }
}

// Two workers taking turns lie interleaved in the writer's queue, some of their records in
// colour: each file still gets its own worker's lines, in order and without colour sequences,
// whatever batches the writer takes them in.
TEST_F(LogTest, InterleavedColouredRecordsOfTwoWorkersReachTheirFilesInOrderWithoutColour) {
    constexpr int kTurns = 300;
    std::mutex mutex;
    std::condition_variable changed;
    int turn = 0;
    const auto takeTurns = [&](int first, const std::function<void(int)>& log) {
        for (int t = first; t < 2 * kTurns; t += 2) {
            std::unique_lock lock(mutex);
            changed.wait(lock, [&] { return turn == t; });
            log(t / 2);
            ++turn;
            changed.notify_all();
        }
    };
    std::thread worker([&] {
        setCurrentWorkerName(QStringLiteral("scan"));
        takeTurns(1, [](int i) {
            if (i % 2 == 0) {
                TdLog::d(QStringLiteral("T"), QStringLiteral("w%1").arg(i));
            } else {
                TdLog::w(QStringLiteral("T"), QStringLiteral("w%1").arg(i));
            }
        });
    });
    takeTurns(0, [](int i) {
        if (i % 3 == 0) {
            TdLog::e(QStringLiteral("T"), QStringLiteral("u%1").arg(i));
        } else {
            TdLog::d(QStringLiteral("T"), QStringLiteral("u%1").arg(i));
        }
    });
    worker.join();

    struct Expected {
        const char* file;
        const char* head;
        const char* (*level)(int);
    };
    const Expected files[] = {
        {"2025-3-7.main.log", "][main]: u", [](int i) { return i % 3 == 0 ? "ERROR" : "DEBUG"; }},
        {"2025-3-7.scan.log", "][scan]: w", [](int i) { return i % 2 == 0 ? "DEBUG" : "WARNING"; }},
    };
    for (const Expected& f : files) {
        const QStringList lines = fileLines(QString::fromUtf8(f.file));
        ASSERT_EQ(lines.size(), kTurns) << f.file;
        for (int i = 0; i < kTurns; ++i) {
            const QString expected = QStringLiteral("09:05:07.042 [") +
                                     QString::fromUtf8(f.level(i)) + QStringLiteral("/T") +
                                     QString::fromUtf8(f.head) + QString::number(i) +
                                     QStringLiteral(" (");
            ASSERT_TRUE(lines.at(i).startsWith(expected)) << lines.at(i).toStdString();
            ASSERT_FALSE(lines.at(i).contains(kEsc)) << lines.at(i).toStdString();
        }
    }
}

// The local time of day is worked out once per second; records within, across and back over a
// second boundary all show their own moment.
TEST_F(LogTest, TimeTextFollowsTheClockAcrossSeconds) {
    const QTime times[] = {QTime(9, 5, 7, 0),   QTime(9, 5, 7, 999),    QTime(9, 5, 8, 0),
                           QTime(9, 5, 7, 500), QTime(23, 59, 59, 999), QTime(0, 0, 0, 1)};
    QStringList expected;
    for (const QTime& t : times) {
        setNow(QDateTime(QDate(2025, 3, 7), t));
        TdLog::d(QStringLiteral("T"), QStringLiteral("x"));
        expected << t.toString(QStringLiteral("HH:mm:ss.zzz"));
    }
    QStringList shown;
    for (const QString& line : console()) shown << line.left(12);
    EXPECT_EQ(shown, expected);
}

// A folder lookup that throws on the writer thread (the edition settings read before they are
// set, say) must not end the process: the record stays on the console, followed by one error
// line, and later records are written again. Each case runs in a fresh process, so a failure
// shows as the child's exit code instead of ending the whole test run.
TEST_F(LogTest, AThrowingFolderLookupLeavesTheRecordOnTheConsoleWithOneErrorLine) {
    struct Case {
        const char* name;
        std::function<void()> fail;
        const char* reason;
    };
    const Case cases[] = {
        {"std exception", [] { throw std::runtime_error("no roaming folder"); },
         "no roaming folder"},
        {"anything else", [] { throw 42; }, "unknown error"},
    };
    test::runEachInFreshProcess(cases, [this](const Case& c) {
        test::ChildChecks check;
        std::atomic<bool> failing{true};
        const QString target = windowsFolder;
        log_testing::setLogFolderLookup([&]() -> std::optional<QString> {
            if (failing) c.fail();
            return target;
        });
        TdLog::w(QStringLiteral("T"), QStringLiteral("kept"));
        check(TdLog::flushFor(std::chrono::seconds(10)), QStringLiteral("flushed"));
        const QStringList lines = console();
        check(lines.size() == 2,
              QStringLiteral("two console lines: ") + lines.join(QLatin1Char('|')));
        if (lines.size() == 2) {
            check(lines.at(0).contains(QStringLiteral("[WARNING/T][main]: kept")), lines.at(0));
            check(lines.at(1) ==
                      coloured(QStringLiteral("09:05:07.042"), 196) + QLatin1Char(' ') +
                          coloured(QStringLiteral("[ERROR/TorvinLogOutput][main]: the record "
                                                  "was not written to a file: ") +
                                       QString::fromUtf8(c.reason),
                                   196),
                  lines.at(1));
        }
        failing = false;
        log_testing::setLogFolderLookup([&]() -> std::optional<QString> { return target; });
        TdLog::d(QStringLiteral("T"), QStringLiteral("written again"));
        const QStringList file = fileLines(QStringLiteral("2025-3-7.main.log"));
        check(file.size() == 1 && file.first().contains(QStringLiteral("]: written again (")),
              QStringLiteral("the next record reaches the file: ") + file.join(QLatin1Char('|')));
        check.finish();
    });
}

}  // namespace
