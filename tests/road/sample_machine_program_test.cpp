// The sample machine maker as the README starts it: options are options, never folders.
#include <gtest/gtest.h>

#include <QDir>
#include <QProcess>
#include <QTemporaryDir>

#include "../runner/host_process_fixture.h"

namespace {

using tavrel::host::testing::kBin;

// Holds one run's result; code stays -1 when the program did not finish within 60 seconds or did
// not exit normally, and out and err then stay empty.
struct ProgramRun {
    int code = -1;
    QByteArray out, err;
};

// Runs the sample machine maker in `cwd`, so any folder it makes from a relative name lands there
// and can be checked afterwards.
ProgramRun runIn(const QString& cwd, const QStringList& args) {
    QProcess p;
    p.setWorkingDirectory(cwd);
    p.start(kBin + QStringLiteral("/bin/tavrel_sample_machine"), args);
    ProgramRun r;
    if (!p.waitForFinished(60000)) return r;
    // A crash maps to -1, so it can never match an expected code of 0 or 64.
    r.code = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    r.out = p.readAllStandardOutput();
    r.err = p.readAllStandardError();
    return r;
}

}  // namespace

TEST(SampleMachineProgram, PrintsItsUsageAndRefusesUnknownOptionsWithoutMakingAFolder) {
    // Each case gives the expected exit code; with usageOnOut the usage must start standard
    // output, otherwise errText and the usage must both be on standard error.
    struct Case {
        const char* name;
        QStringList args;
        int code;
        bool usageOnOut;
        const char* errText;
    } cases[] = {
        {"--help", {QStringLiteral("--help")}, 0, true, ""},
        {"-h before a folder", {QStringLiteral("m"), QStringLiteral("-h")}, 0, true, ""},
        {"unknown long option", {QStringLiteral("--bogus")}, 64, false, "unknown option --bogus"},
        {"unknown short option",
         {QStringLiteral("-x"), QStringLiteral("m")},
         64,
         false,
         "unknown option -x"},
        {"nothing", {}, 64, false, "usage: tavrel_sample_machine"},
        {"three folders",
         {QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("c")},
         64,
         false,
         "usage: tavrel_sample_machine"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh folder per case, so the emptiness check below sees only this case's output.
        QTemporaryDir cwd;
        ASSERT_TRUE(cwd.isValid());
        const ProgramRun r = runIn(cwd.path(), c.args);
        EXPECT_EQ(r.code, c.code) << r.err.constData();
        if (c.usageOnOut) {
            EXPECT_TRUE(r.out.startsWith("usage: tavrel_sample_machine")) << r.out.constData();
        } else {
            EXPECT_TRUE(r.err.contains(c.errText)) << r.err.constData();
            EXPECT_TRUE(r.err.contains("usage: tavrel_sample_machine")) << r.err.constData();
        }
        // Hidden entries count too, so a dot-folder made by a refused run still fails.
        EXPECT_TRUE(
            QDir(cwd.path()).isEmpty(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden))
            << "a folder was made";
    }
}

// After "--" a folder may begin with "-".
TEST(SampleMachineProgram, MakesAMachineInAFolderNamedLikeAnOptionAfterTheEndOfOptions) {
    QTemporaryDir cwd;
    ASSERT_TRUE(cwd.isValid());
    // "--" ends the options, so "--help" is read as the folder's name and a machine is made in a
    // folder of that name.
    const ProgramRun r = runIn(cwd.path(), {QStringLiteral("--"), QStringLiteral("--help")});
    ASSERT_EQ(r.code, 0) << r.err.constData();
    EXPECT_TRUE(r.out.contains("sample machine made in --help")) << r.out.constData();
    EXPECT_TRUE(QDir(cwd.path() + QStringLiteral("/--help")).exists());
}
