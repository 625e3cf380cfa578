#pragma once

// The backend stand-in and the sample machine of a build, for the benchmarks that start a
// real host on a fresh machine.

#include <QProcess>
#include <QString>
#include <QStringList>
#include <utility>

#include "edition/backend_hosts.h"

namespace tavrel::bench {

// Runs a program of the build folder `bin`'s "bin" folder to its end; false when it failed.
inline bool runToEnd(const QString& bin, const QString& program, const QStringList& arguments) {
    QProcess p;
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.start(bin + QStringLiteral("/bin/") + program, arguments);
    return p.waitForFinished(60000) && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
}

// The backend stand-in on the port the app library was built for, serving the sample
// machine's catalogue and art, its CA kept in `data`.
struct SampleBackend {
    explicit SampleBackend(QString buildFolder) : bin(std::move(buildFolder)) {}
    SampleBackend(const SampleBackend&) = delete;
    SampleBackend& operator=(const SampleBackend&) = delete;

    QString bin;
    QProcess process;
    QString data;
    QString port = QString::number(tavrel::editionLocalBackendPort());

    bool start(const QString& dataDir, const QString& machine) {
        data = dataDir;
        process.setProcessChannelMode(QProcess::MergedChannels);
        process.start(bin + QStringLiteral("/bin/tavrel_backend"),
                      {QStringLiteral("--port"), port, QStringLiteral("--data-dir"), data,
                       QStringLiteral("--machine"), machine});
        QByteArray out;
        while (!out.contains("listening on") && process.waitForReadyRead(20000))
            out += process.readAll();
        return out.contains("listening on");
    }
    // A fresh sample machine that trusts the running stand-in.
    bool makeMachine(const QString& machine) {
        return runToEnd(bin, QStringLiteral("tavrel_sample_machine"), {machine}) &&
               runToEnd(bin, QStringLiteral("tavrel_backend"),
                        {QStringLiteral("--trust-only"), QStringLiteral("--port"), port,
                         QStringLiteral("--data-dir"), data, QStringLiteral("--machine"), machine});
    }
    ~SampleBackend() {
        process.terminate();
        if (!process.waitForFinished(10000)) process.kill();
        process.waitForFinished(5000);
    }
};

}  // namespace tavrel::bench
