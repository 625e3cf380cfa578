#include "utils/log/xlogger_printer.h"

#include <gtest/gtest.h>

#include <string>

#include "utils/log/torvin_log_output.h"

using namespace tavrel;

namespace {

const std::string kAppRoot = TAVREL_APP_SOURCE_ROOT;
const std::string kTreeRoot = kAppRoot.substr(0, kAppRoot.size() - std::string("src/app/").size());

TEST(XLogPrinterSourcePath, NeverWritesTheBuildMachinesAbsolutePath) {
    struct Case {
        std::string file;
        const char* expected;
    };
    const Case cases[] = {
        {kAppRoot + "manager/mod/windows_3d_mod_repo.cpp", "manager/mod/windows_3d_mod_repo"},
        {kAppRoot + "utils/struct/pair.h", "utils/struct/pair"},
        {kTreeRoot + "tests/app/utils/log/xlog_test.cpp", "tests/app/utils/log/xlog_test"},
        {"/usr/include/c++/12/bits/std_function.h", "std_function"},
        {"C:\\agent\\_work\\src\\app\\main.cpp", "main"},
        {"relative/dir/file.cc", "relative/dir/file"},
        {"/opt/x/.hidden", ".hidden"},
        {"", ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(XLogPrinter::sourcePath(c.file).toStdString(), c.expected) << c.file;
}

TEST(XLogPrinterFrameFilter, DropsTheLoggingFoldersFramesAndEmptyLines) {
    const XLogPrinter printer(QStringLiteral("utils/log/xlog"));
    struct Case {
        const char* line;
        bool kept;
    };
    const Case cases[] = {
        {"", false},
        {"   ", false},
        {"#0   tavrel::TdLog::e(QString const&) (utils/log/xlog:120)", false},
        {"#1   tavrel::TorvinLogOutput::output() (utils/log/torvin_log_output:44)", false},
        {"#2   tavrel::Windows3DModRepo::load(int) (manager/mod/windows_3d_mod_repo:33)", true},
        {"#3   __libc_start_main (0x7f3a2c029d90)", true},
        {"not a frame at all", true},
    };
    for (const Case& c : cases)
        EXPECT_EQ(printer.keepFrameLine(QString::fromUtf8(c.line)), c.kept) << c.line;
}

TEST(TorvinLogOutputFileName, HasNoLeadingZerosAndLeavesOutAMissingWorker) {
    struct Case {
        QDate date;
        const char* worker;
        const char* expected;
    };
    const Case cases[] = {
        {QDate(2025, 3, 7), "main", "/logs/2025-3-7.main.log"},
        {QDate(2025, 12, 31), "modCopy", "/logs/2025-12-31.modCopy.log"},
        {QDate(2026, 1, 1), "", "/logs/2026-1-1.log"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(
            TorvinLogOutput::_getFileLogPath(QStringLiteral("/logs"), c.date,
                                             QString::fromUtf8(c.worker), QStringLiteral(".log"))
                .toStdString(),
            c.expected);
    }
}

}  // namespace
