// The machine's registry: loading a generated 5 MB current-user hive in the Wine text
// format, 100,000 value look-ups through the registry seam (open, read, close), and reading
// one key line of the given depth (the deepest Windows allows, and far deeper ones).
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "platform/linux/machine.h"
#include "platform/linux/registry_linux.h"
#include "platform/linux/wine_registry.h"
#include "platform/seam/registry.h"

namespace {

using namespace tavrel::platform;

constexpr int kKeys = 10000;

// Keys are appended until the text reaches targetBytes, so the result ends slightly past the
// target, after the header lines and a whole last key.
std::string generatedUserReg(std::size_t targetBytes) {
    std::string s =
        "WINE REGISTRY Version 2\n;; All keys relative to "
        "\\\\User\\\\S-1-5-21-0-0-0-1000\n\n#arch=win64\n";
    for (int k = 0; s.size() < targetBytes; ++k) {
        const std::string id = std::to_string(k);
        // Backslashes in key paths are doubled as the text format writes them; k % 97 spreads the
        // keys over 97 vendor names.
        s += "\n[Software\\\\Vendor " + std::to_string(k % 97) + "\\\\Product\\\\Item " + id +
             "] 1700000000\n";
        s += "#time=1d9a2b3c4d5e6f7\n";
        s += "@=\"default value of item " + id + "\"\n";
        s += "\"InstallPath\"=\"C:\\\\Program Files (x86)\\\\Vendor\\\\Product " + id +
             "\\\\bin\\\\app.exe\"\n";
        s += "\"DisplayName\"=\"Generated \\\"Product\\\" number " + id + " \\x263a\"\n";
        s += "\"Expand\"=str(2):\"%ProgramFiles%\\\\Vendor\\\\" + id + "\"\n";
        // 10000 + k % 89999 runs from 10000 to 99998, always five digits, so with the "000" prefix
        // every dword has eight hex digits.
        s += "\"Version\"=dword:" + std::string("000") + std::to_string(10000 + k % 89999) + "\n";
        // The hex value continues onto the next line with a trailing backslash, 32 bytes in all.
        s += "\"Blob\"=hex:00,01,02,03,04,05,06,07,08,09,0a,0b,0c,0d,0e,0f,10,11,12,13,14,15,16,17,"
             "\\\n"
             "  18,19,1a,1b,1c,1d,1e,1f\n";
    }
    return s;
}

// A temporary machine root holding the generated hive as user.reg, made the machine root for the
// object's lifetime.
struct Machine {
    std::string root;
    std::string text;
    int keys = 0;
    std::unique_ptr<linuxdev::ScopedMachineRoot> scope;

    Machine() {
        std::string templ =
            (std::filesystem::temp_directory_path() / "tavrel-bench-machine-XXXXXX").string();
        // mkdtemp replaces the XXXXXX in place; the run aborts when no folder can be made, since
        // every benchmark needs one.
        if (!::mkdtemp(templ.data())) std::abort();
        root = templ;
        linuxdev::ensureMachineLayout(root);
        std::filesystem::create_directories(root + "/host");
        // 5u << 20 is 5,242,880 bytes.
        text = generatedUserReg(5u << 20);
        // Each key header starts a line with "[", and the file header holds none, so counting
        // "\n[" counts the keys.
        for (std::size_t p = 0; (p = text.find("\n[", p)) != std::string::npos; ++p) ++keys;
        // The hive is written before the scope is set, so it is in place when the machine root
        // takes effect.
        std::ofstream(root + "/user.reg", std::ios::binary | std::ios::trunc) << text;
        scope = std::make_unique<linuxdev::ScopedMachineRoot>(root);
    }
    // The scope ends before the folder is removed, so the root is released before its files go.
    ~Machine() {
        scope.reset();
        std::error_code ec;
        std::filesystem::remove_all(root, ec);
    }
};

// One machine per process: the hive is generated on first use and removed at exit.
Machine& machine() {
    static Machine m;
    return m;
}

void BM_LoadUserReg(benchmark::State& state) {
    const std::string& text = machine().text;
    for (auto _ : state) {
        std::vector<std::string> errors;
        auto hive = linuxdev::Hive::parse(text, &errors);
        benchmark::DoNotOptimize(hive.keyCount());
        if (!errors.empty()) state.SkipWithError("the generated hive has errors");
    }
    // Bytes processed over all iterations give the parse throughput.
    state.SetBytesProcessed(std::int64_t(state.iterations()) * std::int64_t(text.size()));
    state.counters["MB"] = double(text.size()) / (1 << 20);
    state.counters["keys"] = machine().keys;
}
BENCHMARK(BM_LoadUserReg)->Unit(benchmark::kMillisecond);

void BM_DeepKeyParse(benchmark::State& state) {
    const auto depth = static_cast<std::size_t>(state.range(0));
    std::string text = "WINE REGISTRY Version 2\n[";
    // The first level has no separator: depth 3 gives [k0\\k1\\k2].
    for (std::size_t i = 0; i < depth; ++i) text += (i ? "\\\\k" : "k") + std::to_string(i);
    text += "]\n\"v\"=\"x\"\n";
    for (auto _ : state) {
        std::vector<std::string> errors;
        auto hive = linuxdev::Hive::parse(text, &errors);
        benchmark::DoNotOptimize(hive.keyCount());
    }
    state.counters["levels"] = double(depth);
}
BENCHMARK(BM_DeepKeyParse)->Arg(512)->Arg(20000)->Unit(benchmark::kMicrosecond);

void BM_100kValueLookups(benchmark::State& state) {
    RegistryApi& reg = systemRegistryApi();
    const int keys = machine().keys;
    std::vector<std::u16string> paths;
    for (int k = 0; k < 1000; ++k) {
        // The id always falls in [0, keys), so every path names a generated key.
        const int id = (k * 7919) % keys;
        std::string p =
            "SOFTWARE\\VENDOR " + std::to_string(id % 97) + "\\product\\item " + std::to_string(id);
        paths.emplace_back(p.begin(), p.end());
    }
    std::vector<char16_t> buffer(512);
    // The first read loads the hive, so loading is not part of any timed look-up.
    reg.regGetValueW(kHKEY_CURRENT_USER, paths[0].c_str(), u"x", kRRF_RT_ANY, nullptr, nullptr,
                     nullptr);  // load
    for (auto _ : state) {
        int found = 0;
        for (int i = 0; i < 100000; ++i) {
            HKey key = 0;
            // A key that fails to open is counted as a miss.
            if (reg.regOpenKeyExW(kHKEY_CURRENT_USER, paths[i % paths.size()].c_str(), 0, kKEY_READ,
                                  &key) != 0)
                continue;
            // The buffer is 512 char16_t, 1024 bytes, so size is given in bytes.
            std::uint32_t size = 1024, type = kREG_SZ;
            found += reg.regGetValueW(key, nullptr, u"installpath", kRRF_RT_REG_SZ, &type,
                                      buffer.data(), &size) == 0;
            reg.regCloseKey(key);
        }
        // Every one of the 100,000 look-ups must find its value, or the result is marked as
        // failed.
        if (found != 100000) state.SkipWithError("a look-up failed");
        benchmark::DoNotOptimize(found);
    }
    state.SetItemsProcessed(std::int64_t(state.iterations()) * 100000);
}
BENCHMARK(BM_100kValueLookups)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
