/*
 * Measures how the UI thread keeps up while a scroll area is scrolled one step per 60 Hz tick, by
 * wheel notches or by dragging the scroll bar's handle. scrollFrames drives the steps from a
 * precise single-shot timer. It times each step until the engine's next frameComposed signal and
 * in thread CPU time, and it counts a dropped frame for each late composition and each skipped
 * tick. For the on-screen run the benchmark starts itself as a child on its own X server. The
 * child prints "scrolling" and then a "figures" line, and the parent counts screen frames between
 * the two and parses the figures back. reportRuns turns three runs into benchmark counters.
 */
#include "scroll_frames.h"

#include <time.h>

#include <QAbstractEventDispatcher>
#include <QAbstractScrollArea>
#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QMouseEvent>
#include <QProcess>
#include <QScrollBar>
#include <QStyle>
#include <QStyleOptionSlider>
#include <QTimer>
#include <QWheelEvent>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <sstream>

#include "../tests/support/qt_test_util.h"
#include "engine/engine.h"
#include "screen_frames.h"
#include "support/widget_probe.h"
#include "x_server.h"

namespace tavrel::bench {

namespace {

using Clock = std::chrono::steady_clock;
// One 60 Hz period, 1/60 s rounded to nanoseconds.
constexpr auto kPeriod = std::chrono::nanoseconds(16'666'667);

// The CPU time of the calling thread alone, in milliseconds, so a step's cost leaves out the work
// of other threads.
double threadCpuMs() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) * 1e3 + double(t.tv_nsec) / 1e6;
}

void sendMouse(QWidget* to, QEvent::Type type, QPointF local, Qt::MouseButton button,
               Qt::MouseButtons buttons) {
    QMouseEvent e(type, local, to->mapToGlobal(local), button, buttons, Qt::NoModifier);
    QApplication::sendEvent(to, &e);
}

// A nearest-rank percentile: the value at 1-based rank ceil(q·n). With 10 values and q 0.99 the
// rank is 10, the largest; with q 0.5 it is 5, the fifth smallest. The vector is taken by value so
// that a copy is sorted.
double percentile(std::vector<double> v, double q) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    const std::size_t i = std::min(v.size() - 1, std::size_t(std::ceil(q * double(v.size()))) - 1);
    return v[i];
}

}  // namespace

void settleDeferredDeletes() {
    // A deletion asked for inside an event handler before any loop ran is sent only by a loop
    // that asks for the posted deletions of its own level.
    QEventLoop loop;
    // The single-shot fires inside the new loop, so the deferred deletions are sent from that
    // loop's level before it quits.
    QTimer::singleShot(0, &loop, [&loop] {
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        loop.quit();
    });
    loop.exec();
}

// Any name but "drag" means the wheel.
Gesture gestureOf(const std::string& name) {
    return name == "drag" ? Gesture::drag : Gesture::wheel;
}
const char* nameOf(Gesture gesture) { return gesture == Gesture::drag ? "drag" : "wheel"; }

ScrollFigures scrollFrames(engine::Engine& engine, QAbstractScrollArea* area, Gesture gesture,
                           int steps) {
    ScrollFigures out;
    QScrollBar* bar = area->verticalScrollBar();
    QWidget* port = area->viewport();
    bar->setValue(0);
    // The page as it is in a running app. Widgets the page let go of while it was built (the
    // views it replaced, deleted later) go when an event loop asks for them, which
    // processEvents() does not: without this they went during the first step, whose frame
    // then repainted the whole page. Then the page stands still for a while, so the press's
    // frame is not held back by the pacing after the frames of that repaint.
    settleDeferredDeletes();
    test::drainEvents();
    // A condition that never holds just spins the event loop for 300 ms.
    test::spinUntil([] { return false; }, 300);

    // The drag holds the handle at its middle and moves it down the groove a step a tick.
    QPointF grip;
    double travel = 0;
    if (gesture == Gesture::drag) {
        const QRect handle = test::sliderRect(bar);
        grip = QPointF(handle.center());
        // Room left below the handle. For a bar 400 high with a 40-high handle at top 0, travel is
        // 360, and step k of n moves the grip down by 360·k/n.
        travel = double(bar->height() - handle.height() - handle.top());
        sendMouse(bar, QEvent::MouseButtonPress, grip, Qt::LeftButton, Qt::LeftButton);
        test::drainEvents();
    }

    Clock::time_point composedAt{};
    int composedCount = 0;
    // Records when the engine last composed a frame and how many frames came since the step began.
    // The lambda holds references to locals, so it is disconnected once the loop ends.
    const QMetaObject::Connection composed =
        QObject::connect(&engine, &engine::Engine::frameComposed, [&composedAt, &composedCount] {
            composedAt = Clock::now();
            ++composedCount;
        });

    QEventLoop loop;
    QTimer timer;
    timer.setTimerType(Qt::PreciseTimer);
    timer.setSingleShot(true);
    // Tick 0 is one period from now, and tick n falls at start plus n periods, so a late step does
    // not shift the ticks after it.
    const Clock::time_point start = Clock::now() + kPeriod;
    long tick = 0;  // the tick the current step belongs to
    int step = 0;
    double cpuAt = 0;
    double handledMs = 0;
    const bool trace = qEnvironmentVariableIsSet("TAVREL_SCROLL_TRACE");
    Clock::time_point stepAt{};
    // Turns the time left until tick n into whole milliseconds for the timer. The cast truncates,
    // and the result is floored at zero once the tick has passed.
    const auto schedule = [&](long nextTick) {
        const auto due = start + nextTick * kPeriod;
        const auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(due - Clock::now());
        timer.start(int(std::max<long>(0, long(wait.count()))));
    };
    QObject::connect(&timer, &QTimer::timeout, [&] {
        const auto due = start + tick * kPeriod;
        // Because of truncation a timer can fire almost a millisecond early. Anything more than
        // 300 µs ahead of the tick waits again for the same tick.
        if (Clock::now() < due - std::chrono::microseconds(300)) {
            schedule(tick);  // a millisecond timer may come early
            return;
        }
        const Clock::time_point now = Clock::now();
        // Each timeout first closes the previous step and then starts the next one. The first
        // timeout has no step to close.
        if (step > 0) {
            // From the step to its composed frame (the last one when none came).
            out.uiMs.push_back(std::chrono::duration<double, std::milli>(
                                   (composedAt > stepAt ? composedAt : now) - stepAt)
                                   .count());
            out.cpuMs.push_back(threadCpuMs() - cpuAt);
            // The step's frame had to be composed by this tick; each tick the thread missed
            // while busy is a frame that did not come either.
            const bool inTime =
                composedAt > stepAt && composedAt <= due + std::chrono::milliseconds(1);
            // Whole periods this timeout came after its due time. For example, 40 ms late is 2
            // ticks, which are counted as dropped and then skipped by moving `tick` forward, so
            // the next step is not scheduled in the past.
            const long missed = long((now - due) / kPeriod);
            out.dropped += (inTime ? 0 : 1) + int(missed);
            if (trace)
                std::fprintf(stderr,
                             "step %d wall %.2f cpu %.2f handled %.2f late %ld frames %d%s\n", step,
                             out.uiMs.back(), out.cpuMs.back(), handledMs, missed, composedCount,
                             inTime ? "" : " MISSED");
            tick += missed;
        }
        // Steps + 1 timeouts run in all; the last one only closes the final step.
        if (step == steps) {
            loop.quit();
            return;
        }
        cpuAt = threadCpuMs();
        stepAt = Clock::now();
        composedCount = 0;
        ++step;
        if (gesture == Gesture::wheel) {
            const QPointF at(port->width() / 2.0, port->height() / 2.0);
            // One notch down (−120 eighths of a degree) at the viewport's centre.
            QWheelEvent e(at, port->mapToGlobal(at), QPoint(), QPoint(0, -120), Qt::NoButton,
                          Qt::NoModifier, Qt::NoScrollPhase, false);
            QApplication::sendEvent(port, &e);
        } else {
            // Positions are absolute from the grip, so the last step reaches grip + travel, the
            // point where the release is sent.
            const QPointF to = grip + QPointF(0, travel * step / steps);
            sendMouse(bar, QEvent::MouseMove, to, Qt::NoButton, Qt::LeftButton);
        }
        // Used only in the next timeout's trace line.
        handledMs = std::chrono::duration<double, std::milli>(Clock::now() - stepAt).count();
        ++tick;
        schedule(tick);
    });
    schedule(0);
    loop.exec();
    QObject::disconnect(composed);
    if (gesture == Gesture::drag) {
        sendMouse(bar, QEvent::MouseButtonRelease, grip + QPointF(0, travel), Qt::LeftButton,
                  Qt::NoButton);
    }
    test::drainEvents();
    out.steps = steps;
    // Both the maximum and the percentiles are 0 when no step ran.
    out.uiMax = out.uiMs.empty() ? 0 : *std::max_element(out.uiMs.begin(), out.uiMs.end());
    out.uiP99 = percentile(out.uiMs, 0.99);
    out.uiMedian = percentile(out.uiMs, 0.5);
    out.cpuMax = out.cpuMs.empty() ? 0 : *std::max_element(out.cpuMs.begin(), out.cpuMs.end());
    out.cpuP99 = percentile(out.cpuMs, 0.99);
    out.cpuMedian = percentile(out.cpuMs, 0.5);
    return out;
}

std::string figuresLine(const ScrollFigures& f) {
    char line[256];
    // Space-separated, in the order readFiguresLine reads the values back.
    std::snprintf(line, sizeof line, "figures %d %d %.3f %.3f %.3f %.3f %.3f %.3f", f.steps,
                  f.dropped, f.uiMax, f.uiP99, f.uiMedian, f.cpuMax, f.cpuP99, f.cpuMedian);
    return line;
}

bool readFiguresLine(const std::string& line, ScrollFigures* f) {
    // Reading starts at the word "figures" wherever it sits in the child's output, so earlier text
    // such as "scrolling" is passed over. The call returns false when any number fails to parse.
    std::istringstream in(line.substr(line.find("figures")));
    std::string word;
    in >> word >> f->steps >> f->dropped >> f->uiMax >> f->uiP99 >> f->uiMedian >> f->cpuMax >>
        f->cpuP99 >> f->cpuMedian;
    return bool(in) && word == "figures";
}

// The child's side of the on-screen run. The flushes push each line through the pipe at once, so
// the parent's counting window opens 300 ms before the first step and closes right after the last
// one.
int runChildScroll(engine::Engine& engine, QAbstractScrollArea* area, Gesture gesture, int steps) {
    // The window mapped and drawn whole before anything is counted.
    test::spinUntil([] { return false; }, 1500);
    std::printf("scrolling\n");
    std::fflush(stdout);
    test::spinUntil([] { return false; }, 300);
    const ScrollFigures f = scrollFrames(engine, area, gesture, steps);
    std::printf("%s\n", figuresLine(f).c_str());
    std::fflush(stdout);
    return 0;
}

// Each call starts its own X server and its own frame counter. It returns false when either of
// them fails, when the child does not start, or when no complete figures line comes.
bool scrollOnScreen(const QString& program, const QStringList& args, ScrollFigures* figures) {
    XServer x;
    if (x.name.empty()) return false;
    ScreenFrames frames(x.name);
    if (!frames.ok()) return false;
    QProcess child;
    useDisplay(child, x);
    std::string output;
    bool done = false;
    QObject::connect(&child, &QProcess::readyReadStandardOutput, [&] {
        output += child.readAllStandardOutput().toStdString();
        // Screen frames are counted only between the "scrolling" line and the "figures" line.
        if (output.find("scrolling") != std::string::npos &&
            output.find("figures") == std::string::npos)
            frames.setCounting(true);
        // Waits for the ending newline so that the figures line is whole before it is parsed.
        if (output.find("figures") != std::string::npos && output.back() == '\n') {
            frames.setCounting(false);
            done = true;
        }
    });
    child.start(program, args);
    if (!child.waitForStarted(10000)) return false;
    // Waits up to five minutes for the figures or for the child to exit.
    test::spinUntil([&] { return done || child.state() == QProcess::NotRunning; }, 300000);
    // Switches counting off here too, for a child that exited without printing figures.
    frames.setCounting(false);
    child.waitForFinished(30000);
    if (!done || !readFiguresLine(output, figures)) return false;
    figures->screenFrames = frames.frames();
    return true;
}

void reportRuns(benchmark::State& state, const std::vector<ScrollFigures>& runs) {
    // Collects one figure from each run and reports the spread of those figures under `name`.
    const auto each = [&](const std::string& name, auto get) {
        std::vector<double> v;
        for (const auto& r : runs) v.push_back(double(get(r)));
        report(state, name, spreadOf(v));
    };
    each("wall_max_ms", [](const ScrollFigures& f) { return f.uiMax; });
    each("wall_p99_ms", [](const ScrollFigures& f) { return f.uiP99; });
    each("wall_median_ms", [](const ScrollFigures& f) { return f.uiMedian; });
    each("cpu_max_ms", [](const ScrollFigures& f) { return f.cpuMax; });
    each("cpu_p99_ms", [](const ScrollFigures& f) { return f.cpuP99; });
    each("cpu_median_ms", [](const ScrollFigures& f) { return f.cpuMedian; });
    each("dropped", [](const ScrollFigures& f) { return f.dropped; });
    // The screen counters are added only when the first run has a non-negative screenFrames, which
    // is set only by scrollOnScreen.
    if (!runs.empty() && runs.front().screenFrames >= 0) {
        each("screen_frames", [](const ScrollFigures& f) { return f.screenFrames; });
        each("screen_dropped",
             [](const ScrollFigures& f) { return std::max(0, f.steps - f.screenFrames); });
    }
    state.counters["steps"] = runs.empty() ? 0 : runs.front().steps;
    state.counters["load"] = loadNow();
}

void scrollBenchmark(benchmark::State& state, const ScrollRun& run) {
    const auto gesture = Gesture(state.range(0));
    for (auto _ : state) {
        std::vector<ScrollFigures> runs(3);
        // Three runs per iteration, so every counter reports a spread over three values.
        for (auto& r : runs) run(gesture, &r);
        reportRuns(state, runs);
    }
}

void scrollBenchmarkOnScreen(benchmark::State& state) {
    const auto gesture = Gesture(state.range(0));
    const QString self = QCoreApplication::applicationFilePath();
    for (auto _ : state) {
        std::vector<ScrollFigures> runs(3);
        for (auto& r : runs)
            if (!scrollOnScreen(
                    self, {QStringLiteral("--on-screen"), QString::fromLatin1(nameOf(gesture))},
                    &r))
                return state.SkipWithError("the on-screen run did not come up (Xvfb?)");
        reportRuns(state, runs);
    }
}

std::optional<Gesture> onScreenChild(int argc, char** argv) {
    // The parent passes exactly "--on-screen" followed by a gesture name.
    if (argc == 3 && std::string(argv[1]) == "--on-screen") return gestureOf(argv[2]);
    return std::nullopt;
}

}  // namespace tavrel::bench
