// An error record's stack is looked up on the one symboliser thread, never on the thread that
// logs: the call returns with the frames' addresses taken, and the writer puts the stack's
// lines right after their record once the symboliser made them.
#include <gtest/gtest.h>

#include <QFile>
#include <algorithm>
#include <future>
#include <mutex>

#include "support/machine_fixture.h"
#include "utils/log/xlog.h"
#include "utils/stack_text.h"

using namespace tavrel;

namespace {

class LogSymboliser : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(TdLog::flushFor(std::chrono::seconds(10)));
        machine.emplace();
        log_testing::setFilesApi(nullptr);
        log_testing::setLogFolder(QStringLiteral("C:\\logs"));
        log_testing::setConsoleSink([this](const QString& line) {
            std::lock_guard lock(mutex);
            lines << line;
        });
        log_testing::setClock([] { return QDateTime(QDate(2025, 3, 7), QTime(9, 5, 7)); });
    }
    void TearDown() override {
        if (held) release.set_value();
        EXPECT_TRUE(TdLog::flushFor(std::chrono::seconds(30)));
        log_testing::reset();
    }

    // The console lines so far, without waiting for the writer.
    QStringList consoleNow() {
        std::lock_guard lock(mutex);
        return lines;
    }
    QStringList file() {
        EXPECT_TRUE(TdLog::flushFor(std::chrono::seconds(30)));
        QFile f(QString::fromStdString(machine->driveC()) +
                QStringLiteral("/logs/2025-3-7.main.log"));
        if (!f.open(QIODevice::ReadOnly)) return {};
        QStringList out = QString::fromUtf8(f.readAll()).split(u'\n');
        if (!out.isEmpty() && out.last().isEmpty()) out.removeLast();
        return out;
    }
    // Keeps the symboliser busy until release is set.
    void holdSymboliser() {
        std::promise<void> holding;
        std::shared_future<void> until = release.get_future().share();
        onSymboliser([&holding, until] {
            holding.set_value();
            until.wait();
        });
        holding.get_future().wait();
        held = true;
    }

    std::optional<test::MachineBuilder> machine;
    std::mutex mutex;
    QStringList lines;
    std::promise<void> release;
    bool held = false;
};

bool isFrame(const QString& line) { return line.contains(QStringLiteral("#0   ")); }

TEST_F(LogSymboliser, TheCallerTakesOnlyAddressesAndTheStackKeepsItsPlace) {
    using ErrorCall =
        void (*)(const QString&, const LogMessage&, const LogError&, std::source_location);
    const ErrorCall calls[] = {&TdLog::d, &TdLog::w, &TdLog::e};
    holdSymboliser();
    for (const ErrorCall log : calls)
        log(QStringLiteral("T"), QStringLiteral("failed"), LogError(QStringLiteral("boom")),
            std::source_location::current());
    TdLog::d(QStringLiteral("T"), QStringLiteral("after"));

    // Every call has returned although nothing could be symbolised: the records' first
    // lines are at the console, their stacks are not.
    const QStringList before = consoleNow();
    EXPECT_EQ(before.filter(QStringLiteral("]: failed")).size(), 3)
        << before.join(u'\n').toStdString();
    EXPECT_EQ(before.filter(QStringLiteral("Msg: boom")).size(), 3);
    EXPECT_EQ(before.filter(QStringLiteral("]: after")).size(), 1);
    EXPECT_TRUE(std::none_of(before.begin(), before.end(), isFrame))
        << before.join(u'\n').toStdString();

    release.set_value();
    held = false;
    // In the file each stack follows its record, and the record logged after them comes
    // after the last stack.
    const QStringList written = file();
    ASSERT_GE(written.size(), 3 * 3 + 1) << written.join(u'\n').toStdString();
    int records = 0;
    for (int i = 0; i < written.size(); ++i) {
        if (!written[i].contains(QStringLiteral("]: failed"))) continue;
        ++records;
        ASSERT_LT(i + 2, written.size());
        EXPECT_EQ(written[i + 1], QStringLiteral("Msg: boom"));
        EXPECT_TRUE(written[i + 2].startsWith(QStringLiteral("#0   ")))
            << written[i + 2].toStdString();
        EXPECT_FALSE(written[i + 2].contains(QStringLiteral("?? (0x")))
            << "symbolised, not the stand-in: " << written[i + 2].toStdString();
    }
    EXPECT_EQ(records, 3);
    EXPECT_TRUE(written.last().contains(QStringLiteral("]: after")))
        << written.join(u'\n').toStdString();
    // The sink got the stacks too once they were made.
    EXPECT_EQ(consoleNow().filter(QStringLiteral("#0   ")).size(), 3);
}

}  // namespace
