// Both host programs started as child processes on a private X server: first frame and
// place, hidden-until-shown, single instance per edition and the exit codes. Every wait
// has a time-out that kills the children; logs are read after the processes have ended.
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <memory>

namespace {

const QString kBin = QStringLiteral(TAVREL_BINARY_DIR);

bool waitFor(const std::function<bool()>& done, int ms) {
    QElapsedTimer t;
    t.start();
    while (!done()) {
        if (t.elapsed() > ms) return false;
        QProcess::execute(QStringLiteral("true"));  // yields without a sleep of fixed length
    }
    return true;
}

QString readAll(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
}

class HostProcesses : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        const QString xvfb = QStandardPaths::findExecutable(QStringLiteral("Xvfb"));
        if (xvfb.isEmpty()) return;
        server = new QProcess();
        server->start(xvfb, {QStringLiteral("-displayfd"), QStringLiteral("1"), QStringLiteral("-screen"),
                             QStringLiteral("0"), QStringLiteral("1920x1080x24"), QStringLiteral("-nolisten"),
                             QStringLiteral("tcp")});
        if (server->waitForReadyRead(10000)) display = QStringLiteral(":") + QString::fromLatin1(server->readLine()).trimmed();
    }
    static void TearDownTestSuite() {
        if (server) {
            server->kill();
            server->waitForFinished(5000);
            delete server;
            server = nullptr;
        }
    }
    void SetUp() override {
        if (display.size() < 2) GTEST_SKIP() << "no X server";
        ASSERT_TRUE(dir.isValid());
        for (const auto& [edition, exe] : {std::pair{QStringLiteral("lite"), QStringLiteral("tavrel_lite")},
                                           std::pair{QStringLiteral("full"), QStringLiteral("3DVantoria")}}) {
            const QString d = dir.filePath(edition);
            QDir().mkpath(d + QStringLiteral("/data"));
            // A copy, not a link: the host finds "data" beside its resolved executable.
            ASSERT_TRUE(QFile::copy(kBin + QStringLiteral("/bin/") + edition + QStringLiteral("/") + exe, d + "/" + exe));
            QFile::link(kBin + QStringLiteral("/test_apps/libtavrel_host_test_app.so"), d + QStringLiteral("/data/app.so"));
            QFile::link(kBin + QStringLiteral("/bin/libclient_extension.so"), d + QStringLiteral("/libclient_extension.so"));
        }
    }
    void TearDown() override {
        for (auto& p : children) {
            if (p->state() != QProcess::NotRunning) {
                p->kill();
                p->waitForFinished(5000);
            }
        }
    }

    QProcess* start(const QString& edition, const QString& name, const QStringList& extraEnv = {}) {
        auto p = std::make_unique<QProcess>();
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("DISPLAY"), display);
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
        env.insert(QStringLiteral("TAVREL_RUNTIME_DIR"), dir.filePath(QStringLiteral("runtime")));
        env.insert(QStringLiteral("TAVREL_MACHINE"), dir.filePath(QStringLiteral("machine")));
        env.insert(QStringLiteral("TAVREL_HOST_TEST_REPORT"), dir.filePath(name + QStringLiteral(".report")));
        env.insert(QStringLiteral("TAVREL_HOST_TEST_QUIT_TRIGGER"), dir.filePath(name + QStringLiteral(".quit")));
        env.insert(QStringLiteral("TAVREL_CRASH_AGENT_RECORD"), dir.filePath(name + QStringLiteral(".agent")));
        for (const QString& kv : extraEnv) env.insert(kv.section('=', 0, 0), kv.section('=', 1));
        p->setProcessEnvironment(env);
        p->setStandardErrorFile(dir.filePath(name + QStringLiteral(".err")));
        p->setStandardOutputFile(dir.filePath(name + QStringLiteral(".out")));
        const QString exe = edition == QStringLiteral("lite") ? QStringLiteral("tavrel_lite") : QStringLiteral("3DVantoria");
        p->start(dir.filePath(edition + "/" + exe), {QStringLiteral("one"), QString(), QStringLiteral("three")});
        children.push_back(std::move(p));
        return children.back().get();
    }
    QString report(const QString& name) { return readAll(dir.filePath(name + QStringLiteral(".report"))); }
    void touch(const QString& name) {
        QFile f(dir.filePath(name));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    }
    int endNormally(QProcess* p, const QString& name) {
        touch(name + QStringLiteral(".quit"));
        if (!p->waitForFinished(15000)) return -1;
        return p->exitStatus() == QProcess::NormalExit ? p->exitCode() : -2;
    }

    static inline QProcess* server = nullptr;
    static inline QString display;
    QTemporaryDir dir;
    std::vector<std::unique_ptr<QProcess>> children;
};

TEST_F(HostProcesses, LiteShowsAtItsFirstFrameDockedBottomRightAndStaysSingle) {
    QProcess* first = start(QStringLiteral("lite"), QStringLiteral("first"));
    ASSERT_TRUE(waitFor([&] { return report(QStringLiteral("first")).contains(QStringLiteral("shown ")); }, 20000));

    QProcess* second = start(QStringLiteral("lite"), QStringLiteral("second"));
    ASSERT_TRUE(second->waitForFinished(15000));
    EXPECT_EQ(second->exitCode(), 1);
    EXPECT_EQ(endNormally(first, QStringLiteral("first")), 0);

    const QString rep = report(QStringLiteral("first"));
    EXPECT_TRUE(rep.contains(QStringLiteral("args 3 [one||three]"))) << rep.toStdString();
    // No window manager: the work area is the whole screen, so the taskbar height is 72.
    EXPECT_TRUE(rep.contains(QStringLiteral("shown 1281 426 627 570"))) << rep.toStdString();
    EXPECT_TRUE(report(QStringLiteral("second")).isEmpty());  // it never started the app
    const QString err = readAll(dir.filePath(QStringLiteral("first.err")));
    EXPECT_TRUE(err.contains(QStringLiteral("wndHeight: 570, wndWidth: 627"))) << err.toStdString();
    EXPECT_TRUE(err.contains(QStringLiteral("Window brought to the front at the request of another instance")))
        << err.toStdString();
    EXPECT_TRUE(readAll(dir.filePath(QStringLiteral("first.agent"))).contains(QStringLiteral("33 tavrel")));
}

TEST_F(HostProcesses, FullWindowWaitsForTheAppAndTheEditionsDoNotCollide) {
    const QString trigger = dir.filePath(QStringLiteral("full.show"));
    QProcess* full = start(QStringLiteral("full"), QStringLiteral("full"),
                           {QStringLiteral("TAVREL_HOST_TEST_SHOW_TRIGGER=") + trigger});
    ASSERT_TRUE(waitFor([&] { return report(QStringLiteral("full")).contains(QStringLiteral("frame ")); }, 20000));

    QProcess* lite = start(QStringLiteral("lite"), QStringLiteral("lite"));
    ASSERT_TRUE(waitFor([&] { return report(QStringLiteral("lite")).contains(QStringLiteral("shown ")); }, 20000));
    // Frames have been drawn all this while, yet the full window has not appeared.
    EXPECT_TRUE(report(QStringLiteral("full")).contains(QStringLiteral("frame visible=0")));
    EXPECT_FALSE(report(QStringLiteral("full")).contains(QStringLiteral("shown ")));

    touch(QStringLiteral("full.show"));
    ASSERT_TRUE(waitFor([&] { return report(QStringLiteral("full")).contains(QStringLiteral("shown ")); }, 20000));
    EXPECT_EQ(endNormally(full, QStringLiteral("full")), 0);
    EXPECT_EQ(endNormally(lite, QStringLiteral("lite")), 0);
    // Sized through the kit and aligned at the top centre of the 1920-wide work area.
    EXPECT_TRUE(report(QStringLiteral("full")).contains(QStringLiteral("shown 480 0 960 600")))
        << report(QStringLiteral("full")).toStdString();
}

}  // namespace
