/*
 * Table-driven tests of XLogPrinter and TorvinLogOutput. They cover how a source file path is
 * shortened, which stack-trace lines are kept, how a log file name is built, and how appendLines
 * encodes messages into UTF-8. Each table loops with EXPECT and streams the input, so a failure
 * names its case.
 */
#include "utils/log/xlogger_printer.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "utils/log/torvin_log_output.h"

using namespace tavrel;

namespace {

const std::string kAppRoot = TAVREL_APP_SOURCE_ROOT;
// Cuts the trailing "src/app/" off the app root, so a root like "/w/tavrel/src/app/" gives
// "/w/tavrel/". This needs TAVREL_APP_SOURCE_ROOT to end with that suffix.
const std::string kTreeRoot = kAppRoot.substr(0, kAppRoot.size() - std::string("src/app/").size());

TEST(XLogPrinterSourcePath, NeverWritesTheBuildMachinesAbsolutePath) {
    struct Case {
        std::string file;
        const char* expected;
    };
    // Paths under the app root lose that root, and paths under the tree root keep their
    // "tests/..." prefix. Other absolute paths keep only the file name. Relative paths are cut
    // after a leading "src/app/" or "../" run. The extension is always dropped, but a name that
    // starts with a dot stays whole.
    const Case cases[] = {
        {kAppRoot + "manager/mod/windows_3d_mod_repo.cpp", "manager/mod/windows_3d_mod_repo"},
        {kAppRoot + "utils/struct/pair.h", "utils/struct/pair"},
        {kTreeRoot + "tests/app/utils/log/xlog_test.cpp", "tests/app/utils/log/xlog_test"},
        {"/usr/include/c++/12/bits/std_function.h", "std_function"},
        {"C:\\agent\\_work\\src\\app\\main.cpp", "main"},
        {"relative/dir/file.cc", "relative/dir/file"},
        {"../../src/app/manager/mod/windows_3d_mod_repo.cpp", "manager/mod/windows_3d_mod_repo"},
        {"./src/app/main.cpp", "main"},
        {"../../tests/app/utils/log/xlog_test.cpp", "tests/app/utils/log/xlog_test"},
        {"/opt/x/.hidden", ".hidden"},
        {"", ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(XLogPrinter::sourcePath(c.file).toStdString(), c.expected) << c.file;
}

TEST(XLogPrinterFrameFilter, DropsTheLoggingFoldersFramesAndEmptyLines) {
    // The printer's own path lies in utils/log, so frames #0 and #1 from that folder count as
    // logging frames and are dropped.
    const XLogPrinter printer(QStringLiteral("utils/log/xlog"));
    struct Case {
        const char* line;
        bool kept;
    };
    // Blank or whitespace-only lines are dropped. Frames without a source location, and lines that
    // are not frames at all, are kept.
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
    // Month and day are written unpadded ("2025-3-7"). An empty worker drops its segment together
    // with its dot.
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

// The main line is encoded straight into the record buffer: ASCII runs in blocks, wider units
// one by one, line feeds breaking the message's line wherever they fall in a block.
TEST(XLogPrinterMainLine, EncodesEveryTextAndBreaksAtEachLineFeed) {
    const QString block = QStringLiteral("0123456789abcdef");  // one encoder block
    struct Case {
        const char* name;
        QString text;
        std::string expected;  // the message as the plain line shows it
    };
    // Line feeds sit at block offsets 0, 15, 16 and the end, so each edge of a block is hit. A
    // lone surrogate, high or low, becomes the three-byte replacement character.
    const std::vector<Case> cases = {
        {"short ascii", QStringLiteral("abc"), "abc"},
        {"blocks and a tail", block + block + QStringLiteral("xyz"),
         "0123456789abcdef0123456789abcdefxyz"},
        {"feed first", QStringLiteral("\n") + block, " 0123456789abcdef"},
        {"feed last in a block", block.left(15) + QStringLiteral("\n") + block,
         "0123456789abcde 0123456789abcdef"},
        {"feed first in the second block", block + QStringLiteral("\n") + block,
         "0123456789abcdef 0123456789abcdef"},
        {"feed at the end", block + block + QStringLiteral("\n"),
         "0123456789abcdef0123456789abcdef "},
        {"two bytes inside a block", block.left(5) + QChar(0xE9) + block,
         "01234\xC3\xA9"
         "0123456789abcdef"},
        {"three bytes", block + QChar(0x65E5) + QChar(0x672C),
         "0123456789abcdef\xE6\x97\xA5\xE6\x9C\xAC"},
        {"surrogate pair", block.left(3) + QString::fromUtf16(u"\U0001F600") + block.left(2),
         "012\xF0\x9F\x98\x80"
         "01"},
        {"lone high surrogate at the end", block + QChar(0xD83D), "0123456789abcdef\xEF\xBF\xBD"},
        {"lone low surrogate", QChar(0xDE00) + block.left(1),
         "\xEF\xBF\xBD"
         "0"},
    };
    const XLogPrinter printer{QString()};
    for (const Case& c : cases) {
        // The leading "earlier\n" shows that appendLines appends and leaves earlier contents
        // alone.
        std::string out = "earlier\n";
        // A debug record gets no colour, so the expected text is plain. Every line feed shows up
        // as a space.
        printer.appendLines(out, LogLevel::debug, 0, {c.text}, std::source_location());
        // "earlier\n", then the time text "HH:MM:SS.mmm" and a space before the message.
        ASSERT_GE(out.size(), 8u + 13u) << c.name;
        EXPECT_EQ(out.substr(0, 8), "earlier\n") << c.name;
        // Skips the 8 bytes of "earlier\n" and the 13 bytes of time plus space. The record ends
        // with its own "\n".
        EXPECT_EQ(out.substr(8 + 13), c.expected + "\n") << c.name;
    }
}

// Each line feed of a coloured record closes the colour and opens it again after the space,
// so a message of many short lines needs far more room than its text: the line grows to fit.
TEST(XLogPrinterMainLine, ManyLineFeedsInAColouredRecordKeepEveryPiece) {
    const std::string on = "\x1B[38;5;208m";
    const std::string off = "\x1B[0m";
    QString text = QStringLiteral("x");
    std::string expected = on + "x";
    // The loop adds 64 feeds, giving 65 pieces. Each two-character "\nx" becomes 17 bytes: 4 for
    // off, 1 space, 11 for on and 1 for x.
    for (int i = 0; i < 64; ++i) {
        text += QStringLiteral("\nx");
        expected += off + " " + on + "x";
    }
    expected += off;
    // A piece already in UTF-8 breaks at its line feeds too.
    const std::string raw = "a\nb";
    // The raw piece follows the last "x" with no separator inside the same colour. That is why the
    // trailing off is removed before "a" is appended.
    expected = expected.substr(0, expected.size() - off.size()) + "a" + off + " " + on + "b" + off;

    const XLogPrinter printer{QString()};
    std::string out;
    printer.appendLines(out, LogLevel::warning, 0, {text, LinePart::utf8(raw)},
                        std::source_location());
    // If no space is found, npos + 1 wraps to 0, and the assertion below catches it.
    const std::size_t message = out.find(' ') + 1;  // after the coloured time text
    ASSERT_NE(message, 0u);
    EXPECT_EQ(out.substr(message), expected + "\n");
}

}  // namespace
