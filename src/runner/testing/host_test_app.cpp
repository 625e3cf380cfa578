// An app library for the hosts' own tests: it attaches visible content to the engine's
// view and, in the full edition, sizes, places and shows the window through the window
// kit once a trigger file exists. It reports what it saw to a file named by
// TAVREL_HOST_TEST_REPORT: "frame visible=<0|1>" at the first frame, "shown x y w h" when
// the window first appears, "args <n>" with the arguments.
#include <QFile>
#include <QLabel>
#include <QTimer>
#include <QVBoxLayout>
#include <QWidget>
#include <cstdlib>

#include "abi/window_kit_api.h"
#include "engine/engine.h"

using namespace tavrel::engine;

namespace {

void report(const QString& line) {
    const char* path = std::getenv("TAVREL_HOST_TEST_REPORT");
    if (!path) return;
    QFile f(QString::fromLocal8Bit(path));
    if (f.open(QIODevice::Append)) f.write((line + u'\n').toUtf8());
}

QWidget* topLevelOf(QWidget* w) { return w ? w->window() : nullptr; }

}  // namespace

extern "C" TAVREL_ENGINE_EXPORT_SYMBOL void tavrel_app_main(int argc, const char* const* argv) {
    Engine* engine = currentEngine();
    if (!engine) return;
    QStringList args;
    for (int i = 0; i < argc; ++i) args << QString::fromUtf8(argv[i]);
    report(QStringLiteral("args %1 [%2]").arg(argc).arg(args.join(QLatin1Char('|'))));

    auto* content = new QWidget(engine->view());
    content->setAutoFillBackground(true);
    QPalette pal = content->palette();
    pal.setColor(QPalette::Window, QColor(0x1b, 0x3a, 0x5c));
    pal.setColor(QPalette::WindowText, Qt::white);
    content->setPalette(pal);
    auto* layout = new QVBoxLayout(content);
    auto* label = new QLabel(QStringLiteral("host test content"), content);
    label->setAlignment(Qt::AlignCenter);
    QFont font = label->font();
    font.setPointSize(28);
    label->setFont(font);
    layout->addWidget(label);
    content->setGeometry(engine->view()->rect());
    content->show();
    auto* view = engine->view();
    view->installEventFilter(content);
    QObject::connect(engine, &Engine::frameComposed, content, [content, view] {
        content->setGeometry(view->rect());
        static bool first = true;
        if (first) {
            first = false;
            QWidget* top = topLevelOf(view);
            report(QStringLiteral("frame visible=%1").arg(top && top->isVisible() ? 1 : 0));
        }
        static bool shown = false;
        QWidget* top = topLevelOf(view);
        if (!shown && top && top->isVisible()) {
            shown = true;
            const QRect g = top->geometry();
            report(QStringLiteral("shown %1 %2 %3 %4 frameless=%5")
                       .arg(g.x())
                       .arg(g.y())
                       .arg(g.width())
                       .arg(g.height())
                       .arg(top->windowFlags().testFlag(Qt::FramelessWindowHint) ? 1 : 0));
        }
    });
    // Keeps frames coming so the reports above see the window's state changes.
    auto* ticker = new QTimer(content);
    QObject::connect(ticker, &QTimer::timeout, engine, [engine] { engine->scheduleFrame(); });
    ticker->start(50);

    const auto* kit = static_cast<const TavrelWindowKitApi*>(windowKit());
    const char* trigger = std::getenv("TAVREL_HOST_TEST_SHOW_TRIGGER");
    if (kit && trigger) {
        const QString path = QString::fromLocal8Bit(trigger);
        const auto showWhenTriggered = [path, kit, engine] {
            if (!QFile::exists(path)) return false;
            kit->setMinSize(880, 600);
            kit->setSize(960, 600);
            kit->alignTopCenter();
            kit->show();
            engine->scheduleFrame();
            return true;
        };
        // A trigger that exists already shows the window at once, as the real app does once
        // its start-up data is ready; otherwise it is polled for.
        if (!showWhenTriggered()) {
            auto* poll = new QTimer(content);
            QObject::connect(poll, &QTimer::timeout, content, [poll, showWhenTriggered] {
                if (showWhenTriggered()) poll->stop();
            });
            poll->start(50);
        }
    }
    if (const char* quit = std::getenv("TAVREL_HOST_TEST_QUIT_TRIGGER")) {
        const QString path = QString::fromLocal8Bit(quit);
        auto* poll = new QTimer(content);
        QObject::connect(poll, &QTimer::timeout, content, [path, view] {
            if (QFile::exists(path) && view->window()) view->window()->close();
        });
        poll->start(50);
    }
}
