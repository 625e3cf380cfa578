// An app killed while a game it launched in 3D runs: the next start puts the game folder
// back as it was before the launch.
#include <gtest/gtest.h>

#include <QProcess>
#include <QProcessEnvironment>

#include "../mod/mod_files_fixture.h"
#include "support/budget.h"

namespace tavrel::test {
namespace {

// Runs the helper binary with one mode argument against the builder's machine and returns
// everything it printed on stdout. With killWhenRunning it reads output until "running" appears,
// the helper exits, or 60 s pass with no output, then sends SIGKILL. That kill is sent even if
// "running" never appeared, so the caller's check of the output catches that case.
QString runHelper(MachineBuilder& machine, const char* mode, bool killWhenRunning) {
    QProcess p;
    p.setProgram(QStringLiteral(TAVREL_TEST_HELPER_DIR "/game_launch_helper"));
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // TAVREL_MACHINE points the helper at the same drive folders the test wrote, so both processes
    // see one game folder.
    env.insert(QStringLiteral("TAVREL_MACHINE"), QString::fromStdString(machine.root()));
    p.setProcessEnvironment(env);
    p.setArguments({QString::fromLatin1(mode)});
    p.start();
    QString out;
    if (killWhenRunning) {
        while (!out.contains(QStringLiteral("running")) && p.state() != QProcess::NotRunning &&
               p.waitForReadyRead(60'000))
            out += QString::fromUtf8(p.readAllStandardOutput());
        ::kill(static_cast<pid_t>(p.processId()), SIGKILL);
    }
    // The wait is bounded so a stuck helper fails the test instead of hanging it.
    if (!p.waitForFinished(tavrel::test::budgetMs(60'000))) {
        p.kill();
        p.waitForFinished();
        ADD_FAILURE() << mode << ": helper hung";
    }
    out += QString::fromUtf8(p.readAllStandardOutput());
    // A killed process reports CrashExit rather than an exit code; a normal run must end with code
    // 0, and its stderr is shown when it does not.
    if (killWhenRunning)
        EXPECT_EQ(p.exitStatus(), QProcess::CrashExit) << mode;
    else
        EXPECT_EQ(p.exitCode(), 0) << mode << ": " << p.readAllStandardError().toStdString();
    return out;
}

TEST(GamingCrash, AKilledAppsGameFolderIsRestoredAtTheNextStart) {
    MachineBuilder machine;
    const std::string game = machine.drive('d') + "/Games/G";
    writeNative(game + "/dxgi.dll", "GAME-DXGI");
    writeNative(game + "/addon/own.addon", "own addon");
    writeNative(game + "/game.exe", "EXE");
    fs::create_directories(machine.driveC() + "/db");
    makeZip(machine.driveC() + "/own/mod_1/mod", {{"dxgi.dll", "MOD-DXGI"},
                                                  {"reshade-shaders/", "", true},
                                                  {"reshade-shaders/a.fx", "shader"},
                                                  {"addon/x.addon", "addon x"}});
    // The snapshot is taken after the game's own files are written and before any launch, so it is
    // exactly the state the start must restore, addon/own.addon included.
    const Tree before = treeOf(game);

    const QString launched = runHelper(machine, "launch", true);
    ASSERT_TRUE(launched.contains(QStringLiteral("running"))) << launched.toStdString();
    // Without this check a kill that came before placement would pass the final comparison without
    // testing any restore.
    ASSERT_EQ(readNative(game + "/dxgi.dll"), "MOD-DXGI");  // the run was modded when killed

    const QString started = runHelper(machine, "start", false);
    EXPECT_TRUE(started.contains(QStringLiteral("started"))) << started.toStdString();
    EXPECT_EQ(treeOf(game), before);
}

}  // namespace
}  // namespace tavrel::test
