#pragma once

// Scrolling a list page frame by frame at 60 Hz, the way a person does: wheel steps, or a drag
// of the scroll bar's handle, one step on every tick of a 60 Hz clock, the page inside an
// engine view (so each frame pays Qt's paint and the engine's compose of the page). Per
// frame: the UI thread's CPU time from one tick to the next, the wall time from the step to
// the engine's composed frame, and whether that frame came before the next tick. A step whose
// frame came later, and every tick the UI thread missed, is a dropped frame.
//
// With TAVREL_SCROLL_TRACE set, each step's figures go to stderr as it ends.
//
// On screen: the same program exec'd as a child on the xcb platform under an X server of its
// own, counting the frames that reach the screen from the root window's damage.

#include <QString>
#include <QStringList>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "bench_support.h"

class QAbstractScrollArea;

namespace tavrel::engine {
class Engine;
}

namespace tavrel::bench {

enum class Gesture { wheel, drag };
Gesture gestureOf(const std::string& name);  // "wheel" or "drag"
const char* nameOf(Gesture gesture);

struct ScrollFigures {
    std::vector<double> uiMs;   // wall, from the step to its composed frame; one a frame
    std::vector<double> cpuMs;  // the UI thread's CPU from one tick to the next
    int steps = 0;
    int dropped = 0;
    double uiMax = 0, uiP99 = 0, uiMedian = 0, cpuMax = 0, cpuP99 = 0, cpuMedian = 0;
    int screenFrames = -1;  // on screen only
};

// Frames of a run of `steps` steps from the top of `area` (a drag moves the handle from the
// top to the bottom of its groove over the steps; a wheel step is one notch down).
ScrollFigures scrollFrames(engine::Engine& engine, QAbstractScrollArea* area, Gesture gesture,
                           int steps);

// Runs an event loop for a turn that sends the deletions queued with deleteLater() (an
// application's loop does them as it goes; processEvents() does not).
void settleDeferredDeletes();

// The line a child writes with its figures, and its reading.
std::string figuresLine(const ScrollFigures& f);
bool readFiguresLine(const std::string& line, ScrollFigures* f);

// Runs `program args` on the xcb platform under an X server of its own (1920 x 1080). The
// child prints "scrolling" just before its first step and its figures line when done; the
// screen's frames are counted in between. False when anything did not come up.
bool scrollOnScreen(const QString& program, const QStringList& args, ScrollFigures* figures);

// The child's side: prints "scrolling", scrolls, prints the figures.
int runChildScroll(engine::Engine& engine, QAbstractScrollArea* area, Gesture gesture, int steps);

// Three runs of a case to the benchmark's counters: min / median / max of each figure.
void reportRuns(benchmark::State& state, const std::vector<ScrollFigures>& runs);

// The page's scroll in an engine view: the figures offscreen (`figures` set), or the child's
// side on screen (`figures` null); the exit code.
using ScrollRun = std::function<int(Gesture, ScrollFigures* figures)>;
// Three runs offscreen of the gesture state.range(0) (0 wheel, 1 drag).
void scrollBenchmark(benchmark::State& state, const ScrollRun& run);
// Three runs on screen: this program again with "--on-screen" and the gesture.
void scrollBenchmarkOnScreen(benchmark::State& state);
// The gesture when this process is the on-screen child.
std::optional<Gesture> onScreenChild(int argc, char** argv);

}  // namespace tavrel::bench

// Registers ScrollFrames and ScrollFramesOnScreen over a ScrollRun.
#define TAVREL_SCROLL_BENCHMARKS(run)                                                          \
    void ScrollFrames(benchmark::State& state) { tavrel::bench::scrollBenchmark(state, run); } \
    BENCHMARK(ScrollFrames)                                                                    \
        ->Arg(0)                                                                               \
        ->Arg(1)                                                                               \
        ->ArgName("drag")                                                                      \
        ->Iterations(1)                                                                        \
        ->Unit(benchmark::kSecond);                                                            \
    void ScrollFramesOnScreen(benchmark::State& state) {                                       \
        tavrel::bench::scrollBenchmarkOnScreen(state);                                         \
    }                                                                                          \
    BENCHMARK(ScrollFramesOnScreen)                                                            \
        ->Arg(0)                                                                               \
        ->Arg(1)                                                                               \
        ->ArgName("drag")                                                                      \
        ->Iterations(1)                                                                        \
        ->Unit(benchmark::kSecond)
