// What a usage report line costs before it leaves: building and encoding 10,000 lines
// (the event's parameters, the refreshed fields, the 19-field line with its separators
// cleaned, and the form body with every field percent-encoded) against QStringList::join
// of the same 19 field texts. Beside it: the line from prepared parameters, and the line
// with its parameters but no body. Figures are printed as counters; nothing fails.

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QStringList>
#include <QUrl>
#include <vector>

#include "manager/report/report_manager.h"

using namespace tavrel;

namespace {

constexpr int kLines = 10000;

ReportCommonFields benchFields() {
    ReportCommonFields f;
    f.clientVariant = QStringLiteral("Full");
    f.appVersion = QStringLiteral("1.2.3.4");
    f.aiDriverStatus = 1;
    f.aiDriverVersion = QStringLiteral("2.1.0.7");
    f.monitorSn = QStringLiteral("OST27A0012345");
    f.deviceName = QStringLiteral("Box 1");
    f.osVersion = QStringLiteral("Windows 11 Pro 23H2");
    f.cpuModel = QStringLiteral("Example Core i7-13700H @ 2.40GHz");
    f.cpuId = QStringLiteral("BFEBFBFF000B06A2");
    f.gpuModel = QStringLiteral("Example Graphics 4070 Laptop GPU");
    f.motherboardId = QStringLiteral("MB-0123456789");
    f.macAddress = QStringLiteral("00:1A:2B:3C:4D:5E");
    f.deviceMcu = QStringLiteral("MCU-7F3A9C21");
    f.env = QStringLiteral("release");
    f.ipAddress = QStringLiteral("192.168.1.23");
    f.reportTime = QStringLiteral("20240101120000");
    return f;
}

// Game launches of varied names: plain, Chinese, and one with the separators the line cleans.
std::vector<GameLaunchEvent> benchEvents() {
    std::vector<GameLaunchEvent> events;
    events.reserve(kLines);
    for (int i = 0; i < kLines; ++i) {
        GameLaunchEvent e;
        switch (i % 4) {
        case 0:
            e.gameName = QStringLiteral("Game number %1: Definitive Edition").arg(i);
            break;
        case 1:
            e.gameName = QStringLiteral("游戏 %1 三维版").arg(i);
            break;
        case 2:
            e.gameName = QStringLiteral("Space|Trek #%1; Remastered").arg(i);
            break;
        default:
            e.gameName = QStringLiteral("Racer %1 + Friends & Co").arg(i);
            break;
        }
        e.displayMode = i % 2 ? QStringLiteral("3D") : QStringLiteral("2D");
        e.gameCategory = QStringLiteral("Modded");
        e.modVersion = QStringLiteral("1.0.%1").arg(i % 50);
        if (i % 3) e.profileVersion = QStringLiteral("3.%1").arg(i % 7);
        events.push_back(std::move(e));
    }
    return events;
}

QString timeOf(int i) { return QStringLiteral("202401011%1").arg(i % 100000, 5, 10, QChar(u'0')); }

// The form body as the manager posts it.
QByteArray formBody(const QString& groupId, const QString& streamId, const QString& line) {
    return "groupId=" + QUrl::toPercentEncoding(groupId) +
           "&streamId=" + QUrl::toPercentEncoding(streamId) +
           "&body=" + QUrl::toPercentEncoding(line);
}

void BM_ReportLines_BuildAndEncodeVsJoin(benchmark::State& state) {
    const ReportCommonFields base = benchFields();
    const std::vector<GameLaunchEvent> events = benchEvents();
    std::vector<QString> times;
    times.reserve(kLines);
    for (int i = 0; i < kLines; ++i) times.push_back(timeOf(i));
    const QString group = QStringLiteral("examplegroupid");
    const QString stream = QStringLiteral("examplestream1");
    const QString eventName = QStringLiteral("game_launch");

    // The baseline joins the same 19 texts; the parameters as the line writes them.
    std::vector<QString> params;
    params.reserve(kLines);
    for (const auto& e : events) params.push_back(ReportManager::_formatEventParams(e.toMap()));
    if (base.toCsvString(eventName, params[2]).split(u'|').size() != 19) {
        state.SkipWithError("a line does not hold 19 fields");
        return;
    }
    const auto opt = [](const std::optional<QString>& v) { return v.value_or(QString()); };

    double csvMs = 0, buildMs = 0, encodeMs = 0, joinMs = 0;
    qsizetype bytes = 0;
    for (auto _ : state) {
        QElapsedTimer t;
        t.start();
        for (int i = 0; i < kLines; ++i) {  // the line alone, from the prepared parameters
            ReportCommonFields::Update u;
            u.reportTime = times[i];
            const QString line = base.copyWith(u).toCsvString(eventName, params[i]);
            benchmark::DoNotOptimize(line.constData());
        }
        csvMs = static_cast<double>(t.nsecsElapsed()) / 1e6;

        t.restart();
        for (int i = 0; i < kLines; ++i) {
            ReportCommonFields::Update u;
            u.reportTime = times[i];
            const ReportCommonFields fields = base.copyWith(u);
            const QString line =
                fields.toCsvString(eventName, ReportManager::_formatEventParams(events[i].toMap()));
            benchmark::DoNotOptimize(line.constData());
        }
        buildMs = static_cast<double>(t.nsecsElapsed()) / 1e6;

        t.restart();
        bytes = 0;
        for (int i = 0; i < kLines; ++i) {
            ReportCommonFields::Update u;
            u.reportTime = times[i];
            const ReportCommonFields fields = base.copyWith(u);
            const QString line =
                fields.toCsvString(eventName, ReportManager::_formatEventParams(events[i].toMap()));
            const QByteArray body = formBody(group, stream, line);
            bytes += body.size();
            benchmark::DoNotOptimize(body.constData());
        }
        encodeMs = static_cast<double>(t.nsecsElapsed()) / 1e6;

        t.restart();
        for (int i = 0; i < kLines; ++i) {
            const QStringList list{base.clientVariant,
                                   base.appVersion,
                                   QStringLiteral("0"),
                                   QString::number(base.aiDriverStatus),
                                   opt(base.aiDriverVersion),
                                   opt(base.monitorSn),
                                   QStringLiteral("Certified"),
                                   opt(base.deviceName),
                                   opt(base.osVersion),
                                   opt(base.cpuModel),
                                   opt(base.cpuId),
                                   opt(base.gpuModel),
                                   opt(base.motherboardId),
                                   opt(base.macAddress),
                                   opt(base.deviceMcu),
                                   base.env,
                                   eventName,
                                   params[i],
                                   times[i]};
            const QString line = list.join(u'|');
            benchmark::DoNotOptimize(line.constData());
        }
        joinMs = static_cast<double>(t.nsecsElapsed()) / 1e6;
    }
    state.counters["build_encode_ms"] = encodeMs;
    state.counters["build_only_ms"] = buildMs;
    state.counters["line_only_ms"] = csvMs;
    state.counters["join_ms"] = joinMs;
    state.counters["body_bytes_per_line"] = static_cast<double>(bytes) / kLines;
    state.counters["ratio"] = encodeMs / joinMs;
    state.counters["build_only_ratio"] = buildMs / joinMs;
    state.counters["line_only_ratio"] = csvMs / joinMs;
}
BENCHMARK(BM_ReportLines_BuildAndEncodeVsJoin)
    ->Iterations(1)
    ->Repetitions(5)
    ->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
