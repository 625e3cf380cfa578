#include <gtest/gtest.h>

#include <QProcess>
#include <QProcessEnvironment>
#include <iostream>
#include <random>

#include "mod_files_fixture.h"

using namespace tavrel::test;

namespace {

// The placement, the config copy, the removal and the recovery are killed with SIGKILL at
// chosen file calls. After a restart with recovery the game folder and the config
// destination are as before, or fully modded when the placement had completed: never in
// between, and no stray files.
class ModKill : public ::testing::Test {
protected:
    void SetUp() override {
        drive = machine.drive('d');
        writeNative(game() + "/dxgi.dll", "GAME-DXGI");
        writeNative(game() + "/addon/own.addon", "own addon");
        writeNative(game() + "/game.exe", "EXE");
        writeNative(config() + "/cfg/settings.ini", "USER");
        std::string big(200'000, 'b');
        for (std::size_t i = 0; i < big.size(); i += 13) big[i] = static_cast<char>(i);
        makeZip(own() + "/mod", {{"dxgi.dll", "MOD-DXGI"},
                                 {"reshade-shaders", "", true},
                                 {"reshade-shaders/a.fx", "shader"},
                                 {"addon/x.addon", "addon x"},
                                 {"sub/deep/big.bin", big}});
        writeNative(own() + "/1_101/settings.ini", "NEWCFG");
        pristine = machine.root() + "/pristine";
        save(game(), pristine + "/game");
        save(own(), pristine + "/own");
        save(config(), pristine + "/config");
        before = treeOf(game());
    }
    std::string game() const { return drive + "/Games/G"; }
    std::string config() const { return drive + "/Config"; }
    std::string own() const { return machine.driveC() + "/own/mod_1"; }
    static void save(const std::string& from, const std::string& to) {
        fs::remove_all(to);
        fs::create_directories(fs::path(to).parent_path());
        fs::copy(from, to, fs::copy_options::recursive | fs::copy_options::copy_symlinks);
    }
    void restore() {
        save(pristine + "/game", game());
        save(pristine + "/own", own());
        save(pristine + "/config", config());
    }

    struct Run {
        QStringList lines;
        bool killed = false;
    };
    Run helper(long killAt, const char* mode) {
        QProcess p;
        p.setProgram(QStringLiteral(TAVREL_TEST_HELPER_DIR "/mod_kill_helper"));
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("TAVREL_MACHINE"), QString::fromStdString(machine.root()));
        p.setProcessEnvironment(env);
        p.setArguments({QString::number(killAt), QString::fromLatin1(mode)});
        p.start();
        Run r;
        if (!p.waitForFinished(60'000)) {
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

    MachineBuilder machine;
    std::string drive, pristine;
    Tree before;
};

TEST_F(ModKill, EveryKillPointEndsBeforeOrFullyModded) {
    // The modded folder, from a run that stops after placing: the recovery keeps it.
    const Run full = helper(0, "run");
    ASSERT_TRUE(full.lines.contains(QStringLiteral("removed")))
        << full.lines.join(u'|').toStdString();
    ASSERT_EQ(treeOf(game()), before) << "a full run ends where it began";
    const long total = callsOf(full);
    ASSERT_GT(total, 50);
    restore();

    std::random_device rd;
    const char* fixed = std::getenv("TAVREL_KILL_SEED");
    const unsigned seed = fixed ? static_cast<unsigned>(std::strtoul(fixed, nullptr, 10)) : rd();
    std::cout << "kill test seed " << seed << " (TAVREL_KILL_SEED), " << total << " calls\n";
    std::mt19937 rng(seed);
    std::uniform_int_distribution<long> point(1, total);
    std::uniform_int_distribution<long> recoveryPoint(1, 120);

    Tree modded;
    int placedSeen = 0, modded_kept = 0;
    for (int i = 0; i < 200; ++i) {
        restore();
        const long at = point(rng);
        SCOPED_TRACE("seed " + std::to_string(seed) + ", point " + std::to_string(i) + ", call " +
                     std::to_string(at));
        const Run killed = helper(at, "run");
        ASSERT_TRUE(killed.killed) << killed.lines.join(u'|').toStdString();
        // Every third point also kills the recovery once.
        if (i % 3 == 0) (void)helper(recoveryPoint(rng), "recover");
        const Run recovered = helper(0, "recover");
        ASSERT_FALSE(recovered.killed);

        const bool placed = killed.lines.contains(QStringLiteral("placed"));
        const Tree now = treeOf(game());
        const std::string journal = own() + "/placed/1_101/journal.json";
        if (now == before) {
            EXPECT_FALSE(fs::exists(journal)) << "nothing left to undo";
        } else {
            ASSERT_TRUE(placed) << "in between: the placement had not completed";
            if (modded.empty()) modded = now;
            EXPECT_EQ(now, modded) << "in between";
            EXPECT_NE(readNative(journal).find("\"placed\""), std::string::npos);
            ++modded_kept;
        }
        placedSeen += placed;
        const Tree cfg = treeOf(config());
        const Tree oldCfg{{"cfg", "folder"}, {"cfg/settings.ini", "file:USER"}};
        const Tree newCfg{{"cfg", "folder"}, {"cfg/settings.ini", "file:NEWCFG"}};
        if (killed.lines.contains(QStringLiteral("configured"))) {
            EXPECT_EQ(cfg, newCfg);
        } else {
            EXPECT_TRUE(cfg == oldCfg || cfg == newCfg) << "config half written or stray files";
        }
        if (HasFailure()) return;
    }
    std::cout << placedSeen << " points after the placement, " << modded_kept
              << " left fully modded\n";
    if (!modded.empty()) {
        EXPECT_EQ(modded.at("dxgi.dll"), "file:MOD-DXGI");
        EXPECT_EQ(modded.at("modVersion.st"), "file:{version: 3}");
        EXPECT_EQ(modded.at("addon/own.addon"), "file:own addon");
    }
}

}  // namespace
