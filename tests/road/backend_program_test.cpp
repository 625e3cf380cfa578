// The backend stand-in as the README starts it: a program that makes its CA once in its data
// folder, writes it into the machine's certs/ folder, and refuses a port that is taken with a
// message naming the port and the setting that changes it.
#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTcpServer>
#include <QTemporaryDir>

#include "../runner/host_process_fixture.h"
#include "support/budget.h"

namespace {

using tavrel::host::testing::kBin;

// A port nothing listens on a moment ago.
quint16 freePort() {
    QTcpServer probe;
    if (!probe.listen(QHostAddress::LocalHost, 0)) return 0;
    return probe.serverPort();
}

QByteArray fileBytes(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

struct StandinRun {
    QProcess process;
    QByteArray out, err;
    void start(const QString& data, const QString& machine, quint16 port) {
        process.start(kBin + QStringLiteral("/bin/tavrel_backend"),
                      {QStringLiteral("--port"), QString::number(port),
                       QStringLiteral("--data-dir"), data, QStringLiteral("--machine"), machine});
    }
    // Reads standard output until `text` appears or the program ends.
    bool waitFor(const QByteArray& text, int ms = 20000) {
        QElapsedTimer t;
        t.start();
        while (!out.contains(text) && t.elapsed() < tavrel::test::budgetMs(ms)) {
            if (process.state() == QProcess::NotRunning) break;
            process.waitForReadyRead(100);
            out += process.readAllStandardOutput();
            err += process.readAllStandardError();
        }
        out += process.readAllStandardOutput();
        return out.contains(text);
    }
    void finish() {
        process.waitForFinished(tavrel::test::budgetMs(20000));
        out += process.readAllStandardOutput();
        err += process.readAllStandardError();
    }
};

}  // namespace

TEST(BackendProgram, MakesItsCaOnceAndRefusesATakenPortByNameAndSetting) {
    QTemporaryDir data, machine;
    ASSERT_TRUE(data.isValid() && machine.isValid());
    const quint16 port = freePort();
    ASSERT_NE(port, 0);
    const QString pem = machine.path() + QStringLiteral("/certs/tavrel-backend-standin.pem");

    StandinRun first;
    first.start(data.path(), machine.path(), port);
    ASSERT_TRUE(first.waitFor("listening on")) << first.out.constData() << first.err.constData();
    EXPECT_TRUE(first.out.contains("made its CA in")) << first.out.constData();
    const QByteArray ca = fileBytes(pem);
    EXPECT_TRUE(ca.startsWith("-----BEGIN CERTIFICATE-----")) << ca.left(60).constData();

    // A second start on the same data folder and port: the CA it reads is the one made, and
    // the port is refused with the port and the build setting in the message.
    StandinRun second;
    second.start(data.path(), machine.path(), port);
    second.finish();
    EXPECT_EQ(second.process.exitCode(), 2);
    EXPECT_TRUE(second.out.contains("uses its CA in")) << second.out.constData();
    EXPECT_FALSE(second.out.contains("made its CA")) << second.out.constData();
    const QByteArray refused = second.err;
    EXPECT_TRUE(refused.contains("port " + QByteArray::number(port) + " on 127.0.0.1 is in use"))
        << refused.constData();
    EXPECT_TRUE(refused.contains("TAVREL_BACKEND_PORT")) << refused.constData();
    EXPECT_TRUE(refused.contains("--port")) << refused.constData();
    EXPECT_EQ(fileBytes(pem), ca) << "the machine keeps trusting the one CA";

    first.process.terminate();
    first.finish();
    EXPECT_EQ(first.process.exitCode(), 0);
    EXPECT_TRUE(first.out.contains("stopping (SIGTERM)")) << first.out.constData();
    EXPECT_TRUE(first.out.contains("stopped")) << first.out.constData();
}
