// A bare Qt window program: shows one top-level window and, after its first paint, writes
// "first-frame rss_kb=<peak resident memory so far>" on standard output and quits. The start-up
// benchmark's baseline. With the argument "--text" it also draws one line of text, as the hosts'
// test app does: the first text of a process pays for reading the system's font configuration.
// With "--stay" it stays open after the first frame (the at-rest benchmark's baseline).
#include <QApplication>
#include <QFile>
#include <QPainter>
#include <QTimer>
#include <QWidget>
#include <cstdio>

namespace {

// The peak resident memory so far, in KiB (Linux); 0 elsewhere.
long peakRssKb() {
    QFile f(QStringLiteral("/proc/self/status"));
    if (!f.open(QIODevice::ReadOnly)) return 0;
    for (const QByteArray& line : f.readAll().split('\n')) {
        if (line.startsWith("VmHWM:")) return line.mid(6).trimmed().split(' ').value(0).toLong();
    }
    return 0;
}

class Window final : public QWidget {
public:
    Window(bool text, bool stay) : _text(text), _stay(stay) {}

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.fillRect(rect(), QColor(0x20, 0x20, 0x28));
        if (_text) {
            QFont f = font();
            f.setPointSize(28);
            p.setFont(f);
            p.setPen(Qt::white);
            p.drawText(rect(), Qt::AlignCenter, QStringLiteral("host test content"));
        }
        if (_done) return;
        _done = true;
        std::printf("first-frame rss_kb=%ld\n", peakRssKb());
        std::fflush(stdout);
        if (!_stay) QTimer::singleShot(0, qApp, &QApplication::quit);
    }

private:
    bool _text;
    bool _stay;
    bool _done = false;
};
}  // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    Window w(app.arguments().contains(QStringLiteral("--text")),
             app.arguments().contains(QStringLiteral("--stay")));
    w.resize(627, 570);
    w.show();
    return app.exec();
}
