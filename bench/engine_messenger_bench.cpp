// Messenger round trips: a method call from the app end answered by a handler on the
// platform end, each step through the UI thread's event loop.
#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <thread>

#include "engine/binary_messenger.h"
#include "engine/method_channel.h"

using namespace tavrel::engine;

namespace {

void runUntil(const bool& done) {
    while (!done) QCoreApplication::processEvents(QEventLoop::AllEvents);
}

void BM_MethodCallRoundTrip(benchmark::State& state) {
    Messenger messenger;
    MethodChannel platform(messenger.platformEnd(), "bench");
    platform.setMethodCallHandler([](const MethodCall& call, std::unique_ptr<MethodResult> r) {
        r->success(call.arguments);
    });
    MethodChannel app(messenger.appEnd(), "bench");
    EncodableMap args{{EncodableValue("handle"), EncodableValue("42")}};
    for (auto _ : state) {
        bool done = false;
        app.invokeMethod("Create", args,
                         std::make_unique<MethodResultFunctions>(
                             [&](const EncodableValue&) { done = true; }, nullptr, nullptr));
        runUntil(done);
    }
    state.SetItemsProcessed(state.iterations());
}

// Sends from a worker thread, replies back on the UI thread: the plug-ins' pattern.
void BM_WorkerSendRoundTrip(benchmark::State& state) {
    Messenger messenger;
    messenger.appEnd()->setMessageHandler("bench",
                                          [](const ByteBuffer& m, BinaryReply r) { r(m); });
    const int batch = 1000;
    for (auto _ : state) {
        int replies = 0;
        bool done = false;
        std::thread worker([&] {
            for (int i = 0; i < batch; ++i) {
                messenger.platformEnd()->send("bench", ByteBuffer{0}, [&](const ByteBuffer&) {
                    if (++replies == batch) done = true;
                });
            }
        });
        runUntil(done);
        worker.join();
    }
    state.SetItemsProcessed(state.iterations() * batch);
}

}  // namespace

BENCHMARK(BM_MethodCallRoundTrip);
BENCHMARK(BM_WorkerSendRoundTrip)->Unit(benchmark::kMillisecond);

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
