#pragma once

// Host programs started as child processes on a private X server. Each test gets a folder
// of its own holding copies of both hosts, a machine and a runtime folder; the children are
// killed at the end of the test if still running.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTimer>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "support/budget.h"
#include "support/temp_reaper.h"
#include "support/x_display.h"

namespace tavrel::host::testing {

inline const QString kBin = QStringLiteral(TAVREL_BINARY_DIR);

// Waits until `done` holds, at most `ms`. The event loop runs between the checks: a child
// process's end reaches its QProcess only through it, so a condition that asks whether a host
// still runs sees the host end at once.
inline bool waitFor(const std::function<bool()>& done, int ms) {
    QElapsedTimer t;
    t.start();
    while (!done()) {
        if (t.elapsed() > tavrel::test::budgetMs(ms)) return false;
        QEventLoop loop;
        QTimer::singleShot(25, &loop, &QEventLoop::quit);
        loop.exec();
    }
    return true;
}

inline QString readAll(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
}

class HostProcesses : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        serverError.clear();
        if (test::XDisplay::serverProgram().empty()) return;
        test::XDisplayOptions options;
        options.lockFile = TAVREL_X_DISPLAY_LOCK;
        server = test::XDisplay::start(options, &serverError).release();
        if (server) display = QString::fromStdString(server->name());
    }
    static void TearDownTestSuite() {
        delete server;  // SIGTERM and a wait: the server removes its own socket
        server = nullptr;
        display.clear();
    }
    void SetUp() override {
        if (!server && serverError.empty()) GTEST_SKIP() << "no X server";
        ASSERT_TRUE(server) << serverError;
        ASSERT_TRUE(dir.isValid());
        test::removeWhenProcessEnds(dir.path().toStdString());
        for (const auto& [edition, exe] :
             {std::pair{QStringLiteral("lite"), QStringLiteral("tavrel_lite")},
              std::pair{QStringLiteral("full"), QStringLiteral("3DVantoria")}}) {
            const QString d = dir.filePath(edition);
            QDir().mkpath(d + QStringLiteral("/data"));
            // A copy, not a link: the host finds "data" beside its resolved executable.
            ASSERT_TRUE(
                QFile::copy(kBin + QStringLiteral("/bin/") + edition + QStringLiteral("/") + exe,
                            d + u'/' + exe));
            QFile::link(appLibrary(edition), d + QStringLiteral("/data/app.so"));
            QFile::link(kBin + QStringLiteral("/bin/libclient_extension.so"),
                        d + QStringLiteral("/libclient_extension.so"));
        }
    }
    // The app library each edition's copy loads: the hosts' own test app unless a suite
    // starts the real one.
    virtual QString appLibrary(const QString& edition) const {
        (void)edition;
        return kBin + QStringLiteral("/test_apps/libtavrel_host_test_app.so");
    }

    void TearDown() override {
        for (auto& p : children) {
            if (p->state() != QProcess::NotRunning) {
                p->kill();
                p->waitForFinished(tavrel::test::budgetMs(5000));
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
        env.insert(QStringLiteral("TAVREL_HOST_TEST_REPORT"),
                   dir.filePath(name + QStringLiteral(".report")));
        env.insert(QStringLiteral("TAVREL_HOST_TEST_QUIT_TRIGGER"),
                   dir.filePath(name + QStringLiteral(".quit")));
        env.insert(QStringLiteral("TAVREL_CRASH_AGENT_RECORD"),
                   dir.filePath(name + QStringLiteral(".agent")));
        for (const QString& kv : extraEnv) env.insert(kv.section(u'=', 0, 0), kv.section(u'=', 1));
        p->setProcessEnvironment(env);
        if (mergedOutputPipe) {
            // Standard output and error in one pipe.
            p->setProcessChannelMode(QProcess::MergedChannels);
        } else {
            p->setStandardErrorFile(dir.filePath(name + QStringLiteral(".err")));
            p->setStandardOutputFile(dir.filePath(name + QStringLiteral(".out")));
        }
        const QString exe = edition == QStringLiteral("lite") ? QStringLiteral("tavrel_lite")
                                                              : QStringLiteral("3DVantoria");
        p->start(dir.filePath(edition + u'/' + exe),
                 {QStringLiteral("one"), QString(), QStringLiteral("three")});
        children.push_back(std::move(p));
        return children.back().get();
    }
    // What a host started as `name` wrote on its standard output and error, for failure
    // messages.
    std::string hostWords(const QString& name) const {
        return "\n--- " + name.toStdString() + " standard output (tail):\n" +
               tail(readAll(dir.filePath(name + QStringLiteral(".out")))) + "\n--- " +
               name.toStdString() + " standard error (tail):\n" +
               tail(readAll(dir.filePath(name + QStringLiteral(".err"))));
    }
    // The last lines of a text.
    static std::string tail(const QString& text, int lines = 40) {
        QStringList all = text.split(u'\n');
        if (all.size() > lines) all = all.mid(all.size() - lines);
        return all.join(u'\n').toStdString();
    }

    QString report(const QString& name) {
        return readAll(dir.filePath(name + QStringLiteral(".report")));
    }
    void touch(const QString& name) {
        QFile f(dir.filePath(name));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    }
    int endNormally(QProcess* p, const QString& name) {
        touch(name + QStringLiteral(".quit"));
        if (!p->waitForFinished(tavrel::test::budgetMs(15000))) return -1;
        return p->exitStatus() == QProcess::NormalExit ? p->exitCode() : -2;
    }

    bool mergedOutputPipe = false;
    static inline test::XDisplay* server = nullptr;
    static inline std::string serverError;
    static inline QString display;
    QTemporaryDir dir;
    std::vector<std::unique_ptr<QProcess>> children;
};

}  // namespace tavrel::host::testing
