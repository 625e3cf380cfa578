#pragma once

// The sample machine's road: a fresh sample machine made by the real tool, the backend
// stand-in as a child process on the tests' own port, and the fixture's private X server.

#include <gtest/gtest.h>

#include <QDir>
#include <QProcess>
#include <cstdlib>
#include <memory>

#include "../runner/host_process_fixture.h"

namespace tavrel::test::road {

using tavrel::host::testing::HostProcesses;
using tavrel::host::testing::kBin;
using tavrel::host::testing::readAll;
using tavrel::host::testing::waitFor;

class SampleRoad : public HostProcesses {
protected:
    void SetUp() override {
        HostProcesses::SetUp();
#ifdef TAVREL_SAMPLE_WINEPREFIX
        // The prefix the test run made once for the sample programs, as scripts/run does.
        ::setenv("WINEPREFIX", TAVREL_SAMPLE_WINEPREFIX, 1);
        ::setenv("WINEDEBUG", "-all", 1);
        ::setenv("WINEDLLOVERRIDES", "mscoree,mshtml=", 1);
#endif
    }

    QString machine() const { return dir.filePath(QStringLiteral("machine")); }

    // The sample machine as scripts/run makes it.
    void makeSampleMachine() {
        QProcess p;
        p.setProcessChannelMode(QProcess::MergedChannels);
        p.start(kBin + QStringLiteral("/bin/tavrel_sample_machine"), {machine()});
        ASSERT_TRUE(p.waitForFinished(60000));
        ASSERT_EQ(p.exitCode(), 0) << p.readAll().toStdString();
    }

    // The stand-in on the tests' port, trusted by the machine; waits until it listens.
    void startBackend() {
        backend = std::make_unique<QProcess>();
        backend->setProcessChannelMode(QProcess::MergedChannels);
        backend->setStandardOutputFile(dir.filePath(QStringLiteral("backend.log")));
        backend->start(kBin + QStringLiteral("/bin/tavrel_backend"),
                       {QStringLiteral("--port"), QString::number(TAVREL_BACKEND_TEST_PORT),
                        QStringLiteral("--data-dir"), dir.filePath(QStringLiteral("backend-data")),
                        QStringLiteral("--machine"), machine()});
        ASSERT_TRUE(backend->waitForStarted(10000));
        const bool listening = waitFor(
            [this] {
                return backendLog().contains(QStringLiteral("listening on")) ||
                       backend->state() != QProcess::Running;
            },
            30000);
        ASSERT_TRUE(listening && backend->state() == QProcess::Running)
            << "the backend stand-in did not start:\n"
            << backendLog().toStdString();
    }
    QString backendLog() const { return readAll(dir.filePath(QStringLiteral("backend.log"))); }

    // Ends the stand-in as scripts/run does and returns its exit code.
    int stopBackend() {
        if (!backend || backend->state() == QProcess::NotRunning) return -1;
        backend->terminate();  // SIGTERM
        if (!backend->waitForFinished(15000)) {
            backend->kill();
            backend->waitForFinished(5000);
            return -2;
        }
        return backend->exitStatus() == QProcess::NormalExit ? backend->exitCode() : -3;
    }

    void TearDown() override {
        stopBackend();
        HostProcesses::TearDown();
    }

    std::unique_ptr<QProcess> backend;
};

}  // namespace tavrel::test::road
