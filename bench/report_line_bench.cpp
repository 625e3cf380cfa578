// What a usage report line costs before it leaves: building and encoding 10,000 lines
// (the event's parameters, the refreshed fields, the 19-field line with its separators
// cleaned, and the form body with every field percent-encoded) against QStringList::join
// of the same 19 field texts. Beside it: the line from prepared parameters, and the line
// with its parameters but no body, and the same work with the earlier writer (each field
// cleaned into a copy and concatenated) as the "before" figure. Figures are printed as
// counters; nothing fails.

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QStringList>
#include <QUrl>
#include <ctime>
#include <vector>

#include "../tests/app/manager/report/report_manager_test_peer.h"
#include "manager/report/report_manager.h"

using namespace tavrel;

namespace {

// Each timed loop builds this many lines.
constexpr int kLines = 10000;

// The same field values for every line; the timed loops replace only reportTime, line by line.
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
    // i % 4 picks one of four name forms, so a quarter of the lines hold each, case 2's with the
    // separators "|", "#" and ";".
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
        // Odd i gives "3D", even i gives "2D".
        e.displayMode = i % 2 ? QStringLiteral("3D") : QStringLiteral("2D");
        e.gameCategory = QStringLiteral("Modded");
        e.modVersion = QStringLiteral("1.0.%1").arg(i % 50);
        // profileVersion is set only when i % 3 is not 0, so every third event (i = 0, 3, 6 …) has
        // one parameter fewer.
        if (i % 3) e.profileVersion = QStringLiteral("3.%1").arg(i % 7);
        events.push_back(std::move(e));
    }
    return events;
}

// The line as it was written before the one-buffer writer, kept as the "before" figure:
// each field cleaned into a copy, the line concatenated, the parameters gathered in a list.
QString oldValueText(const nlohmann::ordered_json& v) {
    // Null is written as null, a string as its raw text, and every other value as its JSON dump.
    if (v.is_null()) return QStringLiteral("null");
    if (v.is_string()) return QString::fromStdString(v.get<std::string>());
    return QString::fromStdString(v.dump());
}

QString oldFormatEventParams(const nlohmann::ordered_json& params) {
    // A non-object or empty parameter map gives empty text.
    if (!params.is_object() || params.empty()) return {};
    QStringList entries;
    // Each pair is written as key#value with both sides cleaned, and the pairs are joined by ';'.
    for (const auto& [key, value] : params.items())
        entries << reportFieldText(QString::fromStdString(key)) + u'#' +
                       reportFieldText(oldValueText(value));
    return entries.join(u';');
}

QString oldToCsvString(const ReportCommonFields& c, const QString& eventName,
                       const QString& eventParams) {
    // An absent optional field is written as empty text.
    const auto orEmpty = [](const std::optional<QString>& v) { return v.value_or(QString()); };
    const QString f = QStringLiteral("|");
    QString line;
    line.reserve(256);
    // 19 fields joined by '|', with the constants "0" and "Certified" third and seventh;
    // eventParams goes in as it is, since oldFormatEventParams has already cleaned its parts.
    line += reportFieldText(c.clientVariant) + f + reportFieldText(c.appVersion) + f +
            QStringLiteral("0") + f + QString::number(c.aiDriverStatus) + f +
            reportFieldText(orEmpty(c.aiDriverVersion)) + f +
            reportFieldText(orEmpty(c.monitorSn)) + f + QStringLiteral("Certified") + f +
            reportFieldText(orEmpty(c.deviceName)) + f + reportFieldText(orEmpty(c.osVersion)) + f +
            reportFieldText(orEmpty(c.cpuModel)) + f + reportFieldText(orEmpty(c.cpuId)) + f +
            reportFieldText(orEmpty(c.gpuModel)) + f + reportFieldText(orEmpty(c.motherboardId)) +
            f + reportFieldText(orEmpty(c.macAddress)) + f + reportFieldText(orEmpty(c.deviceMcu)) +
            f + reportFieldText(c.env) + f + reportFieldText(eventName) + f + eventParams + f +
            reportFieldText(c.reportTime);
    return line;
}

// Wall time and the calling thread's CPU time since the last restart.
struct Span {
    QElapsedTimer wall;
    // cpuStart is set when the object is built, and the constructor starts the wall clock, so both
    // spans start together.
    double cpuStart = cpuNow();
    Span() { wall.start(); }
    static double cpuNow() {
        timespec ts{};
        // CLOCK_THREAD_CPUTIME_ID counts only the calling thread's CPU time; seconds × 1e3 plus
        // nanoseconds / 1e6 gives milliseconds.
        clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
        return static_cast<double>(ts.tv_sec) * 1e3 + static_cast<double>(ts.tv_nsec) / 1e6;
    }
    void restart() {
        wall.restart();
        cpuStart = cpuNow();
    }
    double wallMs() const { return static_cast<double>(wall.nsecsElapsed()) / 1e6; }
    double cpuMs() const { return cpuNow() - cpuStart; }
};

// i % 100000 is zero-padded to five digits after the prefix: i = 42 gives "20240101100042".
QString timeOf(int i) { return QStringLiteral("202401011%1").arg(i % 100000, 5, 10, QChar(u'0')); }

// The form body as the manager built it before it wrote the body in one buffer.
QByteArray oldFormBody(const QString& groupId, const QString& streamId, const QString& line) {
    // The three keys stay literal and every value is percent-encoded.
    return "groupId=" + QUrl::toPercentEncoding(groupId) +
           "&streamId=" + QUrl::toPercentEncoding(streamId) +
           "&body=" + QUrl::toPercentEncoding(line);
}

// Before timing, every line and body is checked against the earlier writer, so the old and new
// figures measure the same output.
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
    // The parameters are formatted once for the line-only loop and the join baseline, which both
    // start from prepared texts.
    params.reserve(kLines);
    for (const auto& e : events)
        params.push_back(ReportManagerTestPeer::_formatEventParams(e.toMap()));
    // params[2] belongs to an event whose name holds '|', so splitting its line into exactly 19
    // fields shows the separator was cleaned out.
    if (base.toCsvString(eventName, params[2]).split(u'|').size() != 19) {
        state.SkipWithError("a line does not hold 19 fields");
        return;
    }
    const auto opt = [](const std::optional<QString>& v) { return v.value_or(QString()); };
    // All 10,000 events are checked, so every name form and both parameter counts are compared;
    // the first difference stops the benchmark.
    for (int i = 0; i < kLines; ++i) {
        const nlohmann::ordered_json map = events[i].toMap();
        if (base.toCsvString(eventName, ReportManagerTestPeer::_formatEventParams(map)) !=
            oldToCsvString(base, eventName, oldFormatEventParams(map))) {
            state.SkipWithError("the line differs from the earlier writer's");
            return;
        }
        const QString line = base.toCsvString(eventName, params[i]);
        if (reportFormBody(group, stream, line) != oldFormBody(group, stream, line)) {
            state.SkipWithError("the body differs from the earlier writer's");
            return;
        }
    }

    // Each figure holds the last iteration's time; with Iterations(1) that is the one pass of each
    // repetition.
    double csvMs = 0, buildMs = 0, encodeMs = 0, joinMs = 0, oldBuildMs = 0, oldEncodeMs = 0;
    double csvCpu = 0, buildCpu = 0, encodeCpu = 0, joinCpu = 0, oldBuildCpu = 0, oldEncodeCpu = 0;
    qsizetype bytes = 0;
    for (auto _ : state) {
        Span t;
        // Each line gets its own report time through copyWith, as the fields are refreshed before
        // each line.
        for (int i = 0; i < kLines; ++i) {  // the line alone, from the prepared parameters
            ReportCommonFields::Update u;
            u.reportTime = times[i];
            const QString line = base.copyWith(u).toCsvString(eventName, params[i]);
            benchmark::DoNotOptimize(line.constData());
        }
        csvMs = t.wallMs();
        csvCpu = t.cpuMs();

        t.restart();
        // Build: the line plus the formatting of its parameters from the event.
        for (int i = 0; i < kLines; ++i) {
            ReportCommonFields::Update u;
            u.reportTime = times[i];
            const ReportCommonFields fields = base.copyWith(u);
            const QString line = fields.toCsvString(
                eventName, ReportManagerTestPeer::_formatEventParams(events[i].toMap()));
            benchmark::DoNotOptimize(line.constData());
        }
        buildMs = t.wallMs();
        buildCpu = t.cpuMs();

        t.restart();
        bytes = 0;
        // Reset each pass, so body_bytes_per_line reflects one pass of 10,000 bodies.
        for (int i = 0; i < kLines; ++i) {
            ReportCommonFields::Update u;
            u.reportTime = times[i];
            const ReportCommonFields fields = base.copyWith(u);
            const QString line = fields.toCsvString(
                eventName, ReportManagerTestPeer::_formatEventParams(events[i].toMap()));
            const QByteArray body = reportFormBody(group, stream, line);
            bytes += body.size();
            benchmark::DoNotOptimize(body.constData());
        }
        encodeMs = t.wallMs();
        encodeCpu = t.cpuMs();

        t.restart();
        // The earlier writer, up to the line, to set against the build figure.
        for (int i = 0; i < kLines; ++i) {  // the earlier writer, without the body
            ReportCommonFields::Update u;
            u.reportTime = times[i];
            const ReportCommonFields fields = base.copyWith(u);
            const QString line =
                oldToCsvString(fields, eventName, oldFormatEventParams(events[i].toMap()));
            benchmark::DoNotOptimize(line.constData());
        }
        oldBuildMs = t.wallMs();
        oldBuildCpu = t.cpuMs();

        t.restart();
        // The earlier writer with its body, to set against the build-and-encode figure.
        for (int i = 0; i < kLines; ++i) {  // the earlier writer and the body
            ReportCommonFields::Update u;
            u.reportTime = times[i];
            const ReportCommonFields fields = base.copyWith(u);
            const QString line =
                oldToCsvString(fields, eventName, oldFormatEventParams(events[i].toMap()));
            const QByteArray body = oldFormBody(group, stream, line);
            benchmark::DoNotOptimize(body.constData());
        }
        oldEncodeMs = t.wallMs();
        oldEncodeCpu = t.cpuMs();

        t.restart();
        // The baseline joins the 19 raw texts, with no cleaning or copyWith, and the parameters
        // already formatted.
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
        joinMs = t.wallMs();
        joinCpu = t.cpuMs();
    }
    state.counters["build_encode_ms"] = encodeMs;
    state.counters["build_only_ms"] = buildMs;
    state.counters["line_only_ms"] = csvMs;
    state.counters["join_ms"] = joinMs;
    // The body bytes of one pass over its 10,000 lines.
    state.counters["body_bytes_per_line"] = static_cast<double>(bytes) / kLines;
    // Each ratio is a time over the join's: 30 ms against 10 ms gives 3.
    state.counters["ratio"] = encodeMs / joinMs;
    state.counters["build_only_ratio"] = buildMs / joinMs;
    state.counters["line_only_ratio"] = csvMs / joinMs;
    // The same by the thread's CPU time, which a loaded machine disturbs far less.
    state.counters["cpu_ratio"] = encodeCpu / joinCpu;
    state.counters["cpu_build_only_ratio"] = buildCpu / joinCpu;
    state.counters["cpu_line_only_ratio"] = csvCpu / joinCpu;
    state.counters["cpu_old_ratio"] = oldEncodeCpu / joinCpu;
    state.counters["cpu_old_build_only_ratio"] = oldBuildCpu / joinCpu;
    state.counters["cpu_join_ms"] = joinCpu;
    state.counters["old_build_encode_ms"] = oldEncodeMs;
    state.counters["old_build_only_ms"] = oldBuildMs;
    state.counters["old_ratio"] = oldEncodeMs / joinMs;
    state.counters["old_build_only_ratio"] = oldBuildMs / joinMs;
}
BENCHMARK(BM_ReportLines_BuildAndEncodeVsJoin)
    ->Iterations(1)
    ->Repetitions(5)
    ->Unit(benchmark::kMillisecond);

}  // namespace

// Only a QCoreApplication for the Qt calls; this main does not go through bench::runAppBenchmarks.
int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
