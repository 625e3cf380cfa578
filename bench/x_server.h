#pragma once

// An X server of its own for the benchmarks that count what reaches a screen.

#include <QFile>
#include <QProcess>
#include <string>

#include "../tests/support/qt_test_util.h"
#include "screen_frames.h"

namespace tavrel::bench {

// Xvfb at 1920 x 1080 on the first free display from :90, for as long as the object lives;
// `name` is empty when none came up.
class XServer {
public:
    XServer() {
        // Unread, its warnings would fill the pipe and stop the server.
        _server.setStandardOutputFile(QProcess::nullDevice());
        _server.setStandardErrorFile(QProcess::nullDevice());
        for (int n = 90; n < 120 && name.empty(); ++n) {
            if (QFile::exists(QStringLiteral("/tmp/.X11-unix/X%1").arg(n))) continue;
            _server.start(
                QStringLiteral("Xvfb"),
                {QStringLiteral(":%1").arg(n), QStringLiteral("-screen"), QStringLiteral("0"),
                 QStringLiteral("1920x1080x24"), QStringLiteral("-nolisten"), QStringLiteral("tcp"),
                 QStringLiteral("-noreset")});
            if (!_server.waitForStarted(10000)) return;
            const std::string candidate = ":" + std::to_string(n);
            for (int i = 0; i < 200; ++i) {
                if (displayOpens(candidate)) {
                    name = candidate;
                    break;
                }
                if (_server.state() != QProcess::Running) break;
                test::spinUntil([] { return false; }, 50);
            }
            if (name.empty()) {
                _server.kill();
                _server.waitForFinished(5000);
            }
        }
    }
    ~XServer() {
        _server.terminate();
        if (!_server.waitForFinished(5000)) _server.kill();
        _server.waitForFinished(5000);
    }
    XServer(const XServer&) = delete;
    XServer& operator=(const XServer&) = delete;
    std::string name;

private:
    QProcess _server;
};

// Runs `process` on the server's display on the xcb platform; its standard error is dropped
// (unread, it would fill the pipe and stop the process).
inline void useDisplay(QProcess& process, const XServer& x) {
    process.setStandardErrorFile(QProcess::nullDevice());
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("DISPLAY"), QString::fromStdString(x.name));
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    process.setProcessEnvironment(env);
}

}  // namespace tavrel::bench
