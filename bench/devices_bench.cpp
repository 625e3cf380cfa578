// EDID parsing, ICO writing of a 256-pixel icon and icon extraction from a large PE file.

#include <benchmark/benchmark.h>

#include <QCoreApplication>

#include "../tests/app/utils/windows_api_test_peer.h"
#include "../tests/support/pe_builder_fixture.h"
#include "platform/linux/pe_resources.h"
#include "utils/struct/output_buffer.h"
#include "utils/win32_ext/ico_writer.h"
#include "utils/windows_api.h"

namespace {

// Builds a 256-byte EDID buffer that is zero apart from the fixed header, bytes 8 and 9, and two
// 18-byte descriptors at offsets 72 and 90.
QByteArray sampleEdid() {
    QByteArray e(256, '\0');
    const char header[8] = {0, '\xFF', '\xFF', '\xFF', '\xFF', '\xFF', '\xFF', 0};
    std::copy(header, header + 8, e.begin());
    e[8] = 0x10;
    e[9] = static_cast<char>(0xAC);
    // Each descriptor literal is copied as exactly 18 bytes: the model text fills all 18
    // characters, and the serial's 17 characters are followed by the literal's terminating zero.
    const char model[] = "\0\0\0\xFC\0MY MONITOR\n  ";
    std::copy(model, model + 18, e.begin() + 72);
    const char sn[] = "\0\0\0\xFF\0ABC123\n     ";
    std::copy(sn, sn + 18, e.begin() + 90);
    return e;
}

void BM_EdidParse(benchmark::State& state) {
    const QByteArray edid = sampleEdid();
    for (auto _ : state)
        benchmark::DoNotOptimize(tavrel::WindowsAPITestPeer::_monitorInfoFromEdid(edid));
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_EdidParse);

void BM_IcoWrite256(benchmark::State& state) {
    tavrel::platform::BitmapInfo color{0, 256, 256, 1024, 1, 32, nullptr};
    tavrel::platform::BitmapInfo mask{0, 256, 256, 32, 1, 1, nullptr};
    // 262144 is 256 rows of 1024 bytes and 8192 is 256 rows of 32 bytes, matching the 1024 and 32
    // in the two infos.
    const std::vector<std::uint8_t> colorBits(262144, 0x7F), maskBits(8192, 0);
    for (auto _ : state) {
        tavrel::OutputBuffer out;
        tavrel::writeIcoFile(out, color, colorBits, mask, maskBits);
        benchmark::DoNotOptimize(out.getBytes().data());
    }
    // Bytes are billed at a fixed 270398 per file, 62 more than the two pixel buffers together,
    // rather than read from out.
    state.SetBytesProcessed(state.iterations() * 270398);
}
BENCHMARK(BM_IcoWrite256);

void BM_PeIconExtract5MB(benchmark::State& state) {
    // 5u << 20 is 5242880 bytes, built once outside the timed loop.
    const auto exe = tavrel::test::sampleExe(5u << 20);
    for (auto _ : state) benchmark::DoNotOptimize(tavrel::platform::pe::extractFirstIcon(exe, 256));
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_PeIconExtract5MB);

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    return 0;
}
