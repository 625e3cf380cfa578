#pragma once

// What several benchmarks share: awaiting a task on the event loop, a folder of a throw-away
// machine, and a generated mod catalogue.

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QString>
#include <QTemporaryDir>
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "../tests/support/qt_test_util.h"
#include "edition/dimension.h"
#include "manager/locale/language_region_repo.h"
#include "platform/linux/machine.h"
#include "utils/log/log_testing.h"

namespace tavrel::bench {

// The load average over the last minute, printed beside a figure taken under load.
inline double loadNow() {
    double load = 0;
    std::ifstream("/proc/loadavg") >> load;
    return load;
}

// Min, median and max of repeated measurements, and their counters.
struct Spread {
    double min = 0, median = 0, max = 0;
};
inline Spread spreadOf(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return {v.front(), v[v.size() / 2], v.back()};
}
inline void report(benchmark::State& state, const std::string& name, const Spread& s) {
    state.counters[name + "_min"] = s.min;
    state.counters[name + "_med"] = s.median;
    state.counters[name + "_max"] = s.max;
}

// A benchmark's task may run long: the tests' runner with a time-out of ten minutes.
template <typename T>
T await(QCoro::Task<T>&& task) {
    return test::runTask(std::move(task), 600000);
}
inline void await(QCoro::Task<>&& task) { test::runTask(std::move(task), 600000); }

// A fresh folder of one throw-away machine per call: the Windows-form name the app's code
// opens, and the same folder natively for plain libraries.
struct MachineFolder {
    QString windows;
    QString native;
};
inline MachineFolder freshMachineFolder() {
    static QTemporaryDir root;
    static const auto scope = [] {
        platform::linuxdev::ensureMachineLayout(root.path().toStdString());
        return std::make_unique<platform::linuxdev::ScopedMachineRoot>(root.path().toStdString());
    }();
    static int next = 0;
    const QString name = QStringLiteral("run%1").arg(++next);
    const QString native = root.path() + QStringLiteral("/drive_c/") + name;
    std::filesystem::create_directories(native.toStdString());
    return {QStringLiteral("C:\\") + name, native};
}

// A current-format catalogue of `games` games over the three launchers, a quarter of them
// with a config file.
inline std::string generatedCatalogueText(int games) {
    using Json = nlohmann::ordered_json;
    Json list = Json::array();
    for (int i = 0; i < games; ++i) {
        Json g = {{"id", 10000 + i},
                  {"name", "Catalogue game " + std::to_string(i)},
                  {"platforms", Json::array({1 + i % 3})},
                  {"game_type", 1 + i % 2},
                  {"game_source", 1},
                  {"use_config_file", i % 4 == 0},
                  {"tutorial_url", "https://example.com/tutorial/" + std::to_string(i)},
                  {"mod_file",
                   {{"version", i % 7},
                    {"md5", "0123456789abcdef0123456789abcdef"},
                    {"url", "https://example.com/mods/" + std::to_string(i) + ".zip"}}},
                  {"cover_image_url", "https://example.com/cover/" + std::to_string(i) + ".jpg"}};
        const std::string id = std::to_string(200000 + i);
        g["steam_config"] = {{"steam_id", id}, {"mod_relative_path", "bin\\x64"}, {"show_tag", 0}};
        g["plorix_config"] = {
            {"plorix_id", id}, {"config_path_type", 1}, {"config_relative_path", "cfg\\a.ini"}};
        g["epic_config"] = {{"epic_id", id}, {"epic_slug_id", "slug-" + id}};
        if (i % 4 == 0)
            g["config_file"] = {{"version", 2},
                                {"md5", "fedcba9876543210fedcba9876543210"},
                                {"url", "https://example.com/cfg/" + std::to_string(i) + ".zip"}};
        list.push_back(std::move(g));
    }
    return Json{{"games", std::move(list)}, {"update_time", 1700000000}}.dump();
}

// The benchmark program's main: a Qt application for the event loop, then every benchmark.
inline int runWithQt(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}

// The same for benchmarks of the app's managers: the full edition's settings, English (US),
// and the log in a folder of its own and not on the console, as in the app.
inline int runAppBenchmarks(int argc, char** argv) {
    QTemporaryDir logs;
    log_testing::setLogFolder(logs.path());
    log_testing::setConsoleSink([](const QString&) {});
    Dimension::getInstance().initDimension();
    LanguageRegionRepo::getInstance().appLocale =
        AppLocale{QStringLiteral("en"), QString(), QStringLiteral("US")};
    return runWithQt(argc, argv);
}

}  // namespace tavrel::bench
