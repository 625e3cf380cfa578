// Encoding and decoding with the standard codec: a large byte list (against a plain copy
// of the same bytes) and a message made of many small maps.
#include <benchmark/benchmark.h>

#include <cstring>

#include "engine/standard_codec.h"

using namespace tavrel::engine;

namespace {

// 8 MiB, that is 8 × 1024 × 1024 = 8,388,608 bytes, shared by the copy baseline and the byte-list
// benchmarks so their throughputs compare directly.
constexpr size_t bigSize = 8 * 1024 * 1024;

// Builds a fresh byte list on each call, every byte 0x5A.
EncodableValue bigBytes() { return EncodableValue(std::vector<uint8_t>(bigSize, 0x5A)); }

// 1,000 entries shaped like a game-status event: key -> {state, time, name, flags}.
EncodableValue mapHeavy() {
    // Each of the 1,000 entries is a five-key map whose values mix an int (i % 6, so 0 to 5), a
    // 64-bit time, a string, a double and a two-item list holding true and a null value.
    EncodableMap outer;
    for (int i = 0; i < 1000; ++i) {
        EncodableMap entry{{EncodableValue("state"), EncodableValue(i % 6)},
                           {EncodableValue("time"), EncodableValue(int64_t{1700000000000} + i)},
                           {EncodableValue("name"), EncodableValue("game_" + std::to_string(i))},
                           {EncodableValue("ratio"), EncodableValue(i / 3.0)},
                           {EncodableValue("flags"),
                            EncodableValue(EncodableList{EncodableValue(true), EncodableValue()})}};
        outer.append(EncodableValue("key_" + std::to_string(i)), EncodableValue(std::move(entry)));
    }
    return EncodableValue(std::move(outer));
}

// Throughput baseline: a plain copy of the same 8 MiB the byte-list benchmarks encode and decode.
void BM_Memcpy8MB(benchmark::State& state) {
    std::vector<uint8_t> src(bigSize, 0x5A), dst(bigSize);
    for (auto _ : state) {
        std::memcpy(dst.data(), src.data(), bigSize);
        // These two keep the copy from being dropped as unused.
        benchmark::DoNotOptimize(dst.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * bigSize);
}

void BM_Encode8MBByteList(benchmark::State& state) {
    EncodableValue v = bigBytes();
    for (auto _ : state) {
        // The buffer is built anew each iteration, so its allocation counts toward the encode
        // time.
        ByteBuffer b = StandardMessageCodec::encodeMessage(v);
        benchmark::DoNotOptimize(b.data());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * bigSize);
}

void BM_Decode8MBByteList(benchmark::State& state) {
    // Encoded once, outside the loop, so only decoding is timed.
    ByteBuffer b = StandardMessageCodec::encodeMessage(bigBytes());
    for (auto _ : state) {
        auto v = StandardMessageCodec::decodeMessage(b);
        benchmark::DoNotOptimize(v.value);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * bigSize);
}

void BM_EncodeMapHeavy(benchmark::State& state) {
    EncodableValue v = mapHeavy();
    // One untimed encode gives the message's encoded length, used for the throughput and the bytes
    // counter.
    size_t size = StandardMessageCodec::encodeMessage(v).size();
    for (auto _ : state) {
        ByteBuffer b = StandardMessageCodec::encodeMessage(v);
        benchmark::DoNotOptimize(b.data());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * size);
    state.counters["bytes"] = double(size);
}

void BM_DecodeMapHeavy(benchmark::State& state) {
    ByteBuffer b = StandardMessageCodec::encodeMessage(mapHeavy());
    for (auto _ : state) {
        auto v = StandardMessageCodec::decodeMessage(b);
        benchmark::DoNotOptimize(v.value);
    }
    // Decode throughput is counted against the encoded input's length, not the decoded maps.
    state.SetBytesProcessed(int64_t(state.iterations()) * b.size());
}

}  // namespace

BENCHMARK(BM_Memcpy8MB)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Encode8MBByteList)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Decode8MBByteList)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_EncodeMapHeavy)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_DecodeMapHeavy)->Unit(benchmark::kMicrosecond);
BENCHMARK_MAIN();
