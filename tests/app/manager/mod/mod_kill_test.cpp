#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QProcess>
#include <QProcessEnvironment>
#include <iostream>

#include "mod_files_fixture.h"
#include "support/budget.h"

using namespace tavrel::test;

namespace {

// Each phase of the mod file work (placement, removal, re-placement over a complete
// placement with another archive, the start-up sweep, and "Clear 3D files") is killed with SIGKILL
// at every one of its file calls in turn; every other kill cuts that call's write or copy in half,
// and every other point also kills the first restart's sweep. After a restart whose sweep
// completes, the game folder is byte-identical to what it was before anything was placed (modes and
// last write times included) and nothing of the placement is left. The config copy of the
// placement phase is the old file or the new one, never a mix. Every distinct call site of
// the phase (the call and its path with the numbers masked) is killed at least once: a site
// a flushing thread reached at another index in every indexed run is killed by its site.
// `clearLost`: "Clear 3D files" over a placement whose record is gone, which moves what
// matches the archive into a recoverable place: no kill may lose a file.
enum class Phase { place, remove, replace, sweep, clear, clearLost };

class ModKill : public ::testing::TestWithParam<Phase> {
protected:
    void SetUp() override {
        drive = machine.drive('d');
        game("dxgi.dll", "GAME-DXGI", 0755);
        game("addon/own.addon", "own addon", 0644);
        game("game.exe", "EXE", 0700);
        writeNative(config() + "/cfg/settings.ini", "USER");
        std::string big(70'000, 'b');
        for (std::size_t i = 0; i < big.size(); i += 13) big[i] = static_cast<char>(i);
        makeZip(own() + "/mod", {{"dxgi.dll", "MOD-DXGI"},
                                 {"reshade-shaders", "", true},
                                 {"reshade-shaders/a.fx", "shader"},
                                 {"addon/x.addon", "addon x"},
                                 {"sub/deep/big.bin", big}});
        writeNative(own() + "/1_101/settings.ini", "NEWCFG");
        before = gameTree();
        copyTree(gameDir(), beforeCopy());
    }
    std::string beforeCopy() const { return machine.root() + "/pristine-game"; }
    void game(const std::string& name, const std::string& bytes, mode_t mode) {
        const std::string path = gameDir() + "/" + name;
        writeNative(path, bytes);
        ::chmod(path.c_str(), mode);
        const timespec times[2] = {{1'500'000'000, 0}, {1'500'000'000, 987'654'321}};
        ::utimensat(AT_FDCWD, path.c_str(), times, 0);
    }
    std::string gameDir() const { return drive + "/Games/G"; }
    std::string config() const { return drive + "/Config"; }
    std::string own() const { return machine.driveC() + "/own/mod_1"; }
    std::string store() const { return machine.driveC() + "/shared/placements"; }
    Tree gameTree() const {
        Tree t = treeOf(gameDir());
        for (auto& [name, value] : t) {
            struct stat st {};
            if (value.starts_with("file:") && ::lstat((gameDir() + "/" + name).c_str(), &st) == 0)
                value += "|" + std::to_string(st.st_mode & 07777) + "|" +
                         std::to_string(st.st_mtim.tv_sec) + "." +
                         std::to_string(st.st_mtim.tv_nsec);
        }
        return t;
    }
    // What the phase starts from, kept to be put back before each kill.
    void save() {
        for (const auto& [from, to] : parts()) copyTree(from, to);
    }
    void restore() {
        for (const auto& [from, to] : parts()) copyTree(to, from);
    }
    std::vector<std::pair<std::string, std::string>> parts() const {
        const std::string s = machine.root() + "/start";
        return {{drive, s + "/d"},
                {machine.driveC() + "/own", s + "/own"},
                {machine.driveC() + "/shared", s + "/shared"}};
    }
    // A copy that keeps modes and last write times, as the comparison looks at them.
    static void copyTree(const std::string& from, const std::string& to) {
        fs::remove_all(to);
        if (!fs::exists(from)) return;
        fs::create_directories(to);
        for (const auto& e : fs::recursive_directory_iterator(from)) {
            const std::string target = to + "/" + fs::relative(e.path(), from).string();
            if (e.is_directory()) {
                fs::create_directories(target);
                continue;
            }
            fs::copy_file(e.path(), target);
            struct stat st {};
            ::stat(e.path().c_str(), &st);
            ::chmod(target.c_str(), st.st_mode & 07777);
            const timespec times[2] = {st.st_atim, st.st_mtim};
            ::utimensat(AT_FDCWD, target.c_str(), times, 0);
        }
    }

    struct Run {
        QStringList lines;
        bool killed = false;
    };
    Run helper(long killAt, bool torn, const QStringList& phase) {
        QProcess p;
        p.setProgram(QStringLiteral(TAVREL_TEST_HELPER_DIR "/mod_kill_helper"));
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("TAVREL_MACHINE"), QString::fromStdString(machine.root()));
        p.setProcessEnvironment(env);
        p.setArguments(
            QStringList{QString::number(killAt), torn ? QStringLiteral("1") : QStringLiteral("0")} +
            phase);
        p.start();
        Run r;
        if (!p.waitForFinished(tavrel::test::budgetMs(60'000))) {
            p.kill();
            p.waitForFinished();
            ADD_FAILURE() << "helper hung";
            return r;
        }
        r.killed = p.exitStatus() == QProcess::CrashExit;
        for (const auto& l : QString::fromUtf8(p.readAllStandardOutput()).split(u'\n'))
            if (!l.trimmed().isEmpty()) r.lines << l.trimmed();
        return r;
    }
    static long callsOf(const Run& r) {
        for (const auto& l : r.lines)
            if (l.startsWith(QStringLiteral("calls "))) return l.mid(6).toLong();
        return 0;
    }
    // The store holds lock files only.
    void expectNothingLeft() {
        for (const auto& [name, kind] : treeOf(store()))
            EXPECT_TRUE(name.ends_with(".lock")) << name;
        EXPECT_TRUE(treeOf(own() + "/placed").empty());
    }

    MachineBuilder machine;
    std::string drive;
    Tree before;
};

TEST_P(ModKill, EveryFileCallOfThePhaseEndsAsBeforeAfterARestart) {
    const Phase phase = GetParam();
    QStringList run;
    if (phase == Phase::place) {
        run = {QStringLiteral("place"), QStringLiteral("3")};
    } else {
        ASSERT_TRUE(helper(0, false, {QStringLiteral("place"), QStringLiteral("3")})
                        .lines.contains(QStringLiteral("placed")));
        ASSERT_EQ(readNative(gameDir() + "/dxgi.dll"), "MOD-DXGI");
        if (phase == Phase::clearLost)
            for (const auto& e : fs::directory_iterator(store()))
                if (e.is_directory()) fs::remove_all(e.path());
        if (phase == Phase::replace)  // an update brought another archive
            makeZip(own() + "/mod", {{"dxgi.dll", "MOD-DXGI-4"},
                                     {"addon/y.addon", "addon y"},
                                     {"other/new.bin", std::string(30'000, 'n')}});
        run = phase == Phase::remove    ? QStringList{QStringLiteral("remove")}
              : phase == Phase::replace ? QStringList{QStringLiteral("place"), QStringLiteral("4")}
              : phase == Phase::clear   ? QStringList{QStringLiteral("clear")}
              : phase == Phase::clearLost
                  ? QStringList{QStringLiteral("clear"), QStringLiteral("lost")}
                  : QStringList{QStringLiteral("sweep")};
    }
    // The phase alone, once: the removal and the sweep end where the game began.
    save();
    const Run whole = helper(0, false, run);
    if (phase == Phase::remove || phase == Phase::sweep || phase == Phase::clear) {
        EXPECT_EQ(gameTree(), before);
        expectNothingLeft();
    }
    restore();
    // The helper kills and restarts the phase at every point itself, in child processes it
    // forks (a process start per point would take minutes), and compares with this folder.
    copyTree(beforeCopy(), machine.root() + "/before/G");
    QProcess p;
    p.setProgram(QStringLiteral(TAVREL_TEST_HELPER_DIR "/mod_kill_helper"));
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("TAVREL_MACHINE"), QString::fromStdString(machine.root()));
    p.setProcessEnvironment(env);
    p.setArguments(QStringList{QStringLiteral("loop")} + run);
    p.start();
    ASSERT_TRUE(p.waitForFinished(tavrel::test::budgetMs(240'000))) << "kill loop hung";
    const QString out = QString::fromUtf8(p.readAllStandardOutput());
    ASSERT_EQ(p.exitCode(), 0) << out.toStdString();
    const auto summary = out.split(u'\n').filter(QStringLiteral("points "));
    ASSERT_EQ(summary.size(), 1) << out.toStdString();
    const QStringList words = summary[0].split(u' ');
    std::cout << summary[0].toStdString() << "\n";
    EXPECT_GT(words.value(1).toInt(), 20) << "the phase makes its file calls";
    EXPECT_EQ(words.value(3), QStringLiteral("0")) << out.toStdString();
    // Every distinct call site (the call and its path, numbers masked) was the killed one at
    // least once, whichever thread took which call index.
    EXPECT_GT(words.value(5).toInt(), 10);
    EXPECT_EQ(words.value(7), words.value(5)) << out.toStdString();
}

INSTANTIATE_TEST_SUITE_P(Phases, ModKill,
                         ::testing::Values(Phase::place, Phase::remove, Phase::replace,
                                           Phase::sweep, Phase::clear, Phase::clearLost),
                         [](const auto& row) {
                             switch (row.param) {
                             case Phase::place:
                                 return "Placement";
                             case Phase::remove:
                                 return "Removal";
                             case Phase::replace:
                                 return "ReplacementOverAComplete";
                             case Phase::sweep:
                                 return "StartUpSweep";
                             case Phase::clear:
                                 return "Clear";
                             case Phase::clearLost:
                                 return "ClearWithoutARecord";
                             }
                             return "";
                         });

}  // namespace
