// A bare Qt window program: shows one top-level window and, after its first paint, writes
// "first-frame" on standard output and quits. The start-up benchmark's baseline.
#include <QApplication>
#include <QPainter>
#include <QTimer>
#include <QWidget>

#include <cstdio>

namespace {
class Window final : public QWidget {
protected:
    void paintEvent(QPaintEvent*) override {
        QPainter(this).fillRect(rect(), QColor(0x20, 0x20, 0x28));
        if (_done) return;
        _done = true;
        std::puts("first-frame");
        std::fflush(stdout);
        QTimer::singleShot(0, qApp, &QApplication::quit);
    }

private:
    bool _done = false;
};
}  // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    Window w;
    w.resize(627, 570);
    w.show();
    return app.exec();
}
