/*
 * Tests Environment, which is built from a Sources set of lambdas and filled by init(). It covers
 * version numbers, OS text, architecture and device ids, and readers that throw
 * UninitializedFieldError until their field is set. It also covers the monitor choice under
 * setSupportMonitor, the https-only mod catalogue URL chain, four-stage version codes, the Windows
 * name and build read from the registry, and backend base URLs per server environment and region.
 * Log output is captured through the console sink and counted line by line.
 */
#include "manager/business/environment.h"

#include <gtest/gtest.h>

#include <QStringList>
#include <stdexcept>

#include "build_hosts.h"
#include "edition/backend_hosts.h"
#include "support/machine_fixture.h"
#include "support/qt_test_util.h"
#include "utils/log/xlog.h"

using namespace tavrel;
using tavrel::test::runTask;

namespace {

// Values the fake sources return. sourcesOf copies them into its lambdas, so changing a FakeFacts
// after building an Environment has no effect on it.
struct FakeFacts {
    QString productName = QStringLiteral("ABC 15 Pro");
    QString mcu = QStringLiteral("X1");
    QString boardSerial = QStringLiteral("SN42");
    QList<MonitorInfo> monitors;
    QString lastModUrl;
    bool failBoardSerial = false;
};

Environment::Sources sourcesOf(const FakeFacts& f) {
    Environment::Sources s;
    s.executableVersion = [] {
        return Pair<std::int64_t, QString>{1002003004, QStringLiteral("1.2.3.4")};
    };
    s.windowsVersionText = [] { return QStringLiteral("Windows 11 Pro 23H2"); };
    s.manufacture = [] { return QStringLiteral("ACME"); };
    s.productName = [f] { return f.productName; };
    s.motherBoardSn = [f] {
        // Throwing here lets a test make init fail partway, after the version fields are filled.
        if (f.failBoardSerial) throw std::runtime_error("board unreadable");
        return f.boardSerial;
    };
    s.mcuUuid = [f] { return f.mcu; };
    s.monitors = [f] { return f.monitors; };
    s.lastModUrl = [f] { return f.lastModUrl; };
    s.defaultModJsonUrl = [] {
        return QStringLiteral("https://catalogue.example.com/default.json");
    };
    return s;
}

class EnvironmentTest : public ::testing::Test {
protected:
    void SetUp() override {
        log_testing::setConsoleSink([this](const QString& line) { lines << line; });
    }
    void TearDown() override { log_testing::setConsoleSink({}); }

    // Counts the matches across every line captured since SetUp, so a loop over cases accumulates
    // unless lines is cleared.
    int linesContaining(const QString& text) const {
        int n = 0;
        for (const QString& l : lines) n += l.contains(text) ? 1 : 0;
        return n;
    }

    QStringList lines;
};

// Ids join the product name, with its spaces removed, and the value with a colon, so "ABC 15 Pro"
// and "X1" give "ABC15Pro:X1". An empty MCU yields no id and prints as null, while an empty serial
// still yields "ABC15Pro:".
TEST_F(EnvironmentTest, DeviceIdsFromProductMcuAndBoardSerial) {
    struct Case {
        const char* name;
        const char* mcu;
        const char* serial;
        std::optional<QString> expectedMcu;
        QString expectedBoard;
        QString text;
    };
    const Case cases[] = {
        {"all present", "X1", "SN42", QStringLiteral("ABC15Pro:X1"),
         QStringLiteral("ABC15Pro:SN42"),
         QStringLiteral("Monitor:null, MCU:ABC15Pro:X1, MainBoard:ABC15Pro:SN42")},
        {"empty MCU", "", "SN42", std::nullopt, QStringLiteral("ABC15Pro:SN42"),
         QStringLiteral("Monitor:null, MCU:null, MainBoard:ABC15Pro:SN42")},
        {"empty serial", "X1", "", QStringLiteral("ABC15Pro:X1"), QStringLiteral("ABC15Pro:"),
         QStringLiteral("Monitor:null, MCU:ABC15Pro:X1, MainBoard:ABC15Pro:")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FakeFacts f;
        f.mcu = QString::fromUtf8(c.mcu);
        f.boardSerial = QString::fromUtf8(c.serial);
        Environment env(sourcesOf(f));
        ASSERT_TRUE(runTask(env.init()));
        const DeviceIds ids = env.deviceIds();
        EXPECT_EQ(ids.mcu, c.expectedMcu);
        EXPECT_EQ(ids.mainBoard, c.expectedBoard);
        EXPECT_FALSE(ids.monitor.has_value());
        EXPECT_EQ(ids.toString(), c.text);
    }
    // Lines accumulate over all three cases, but only the first case logs this exact text, so the
    // expected count is one.
    EXPECT_EQ(linesContaining(QStringLiteral(
                  "_initDeviceIds end Monitor:null, MCU:ABC15Pro:X1, MainBoard:ABC15Pro:SN42")),
              1);
}

TEST_F(EnvironmentTest, InitFillsFieldsAndLogsThem) {
    Environment env(sourcesOf(FakeFacts{}));
    // Before init, buildNumber throws, yet versionCode reads 0.
    EXPECT_THROW(env.buildNumber(), UninitializedFieldError);
    EXPECT_EQ(env.versionCode(), 0);
    ASSERT_TRUE(runTask(env.init()));
    EXPECT_EQ(env.buildNumber(), 1002003004);
    EXPECT_EQ(env.versionName(), QStringLiteral("1.2.3.4"));
    EXPECT_EQ(env.versionCode(), 1002003004);
    EXPECT_EQ(env.os(), QStringLiteral("Windows 11 Pro 23H2"));
    EXPECT_EQ(env.arch(), QStringLiteral("x86"));
    EXPECT_THROW(env.modJsonUrl(), UninitializedFieldError);  // set by the catalogue only
    EXPECT_EQ(linesContaining(QStringLiteral(
                  "buildNumber 1002003004, versionName 1.2.3.4, versionCode 1002003004")),
              1);
    EXPECT_EQ(linesContaining(QStringLiteral(
                  "init os Windows 11 Pro 23H2, deviceIds Monitor:null, MCU:ABC15Pro:X1, "
                  "MainBoard:ABC15Pro:SN42, versionName 1.2.3.4, manu ACME, "
                  "deviceProductName ABC 15 Pro, arch x86, currentRegion Region.")),
              1);
}

// A source that throws does not make init return false. dataReady is still set, fields filled
// before the throw stay readable, and later fields keep throwing.
TEST_F(EnvironmentTest, FailedInitLeavesUnfilledReadersThrowing) {
    FakeFacts f;
    f.failBoardSerial = true;
    Environment env(sourcesOf(f));
    ASSERT_TRUE(runTask(env.init()));  // the base logs the failure and sets the flag
    EXPECT_TRUE(env.dataReady.value());
    EXPECT_EQ(env.versionName(), QStringLiteral("1.2.3.4"));  // filled before the failure
    EXPECT_THROW(env.deviceIds(), UninitializedFieldError);
    EXPECT_THROW(env.modJsonUrl(), UninitializedFieldError);
    EXPECT_EQ(linesContaining(QStringLiteral("]: initError")), 2);
}

// The first monitor that has a serial is chosen, and its id is the name without spaces plus the
// serial, for example "VG 27 AQ" and "123" giving "VG27AQ:123". A bound name and manufacturer that
// match no monitor keep the earlier id. A match picks that monitor, and a match on one without a
// serial clears the id. An absent bound name does not match a monitor whose name is empty.
TEST_F(EnvironmentTest, MonitorChoice) {
    const MonitorInfo noSerial(QStringLiteral("AAA"), QStringLiteral("M 1"), QString());
    const MonitorInfo vg(QStringLiteral("BBB"), QStringLiteral("VG 27 AQ"), QStringLiteral("123"));
    const MonitorInfo unnamed(QStringLiteral("CCC"), QString(), QStringLiteral("9"));
    struct Step {
        std::optional<MonitorBindInfo> bound;
        std::optional<QString> expected;
    };
    struct Case {
        const char* name;
        QList<MonitorInfo> monitors;
        std::vector<Step> steps;
    };
    const MonitorBindInfo vgOther{QStringLiteral("VG 27 AQ"), QStringLiteral("XYZ")};
    const MonitorBindInfo vgBound{QStringLiteral("VG 27 AQ"), QStringLiteral("BBB")};
    const MonitorBindInfo noSerialBound{QStringLiteral("M 1"), QStringLiteral("AAA")};
    const MonitorBindInfo absentName{std::nullopt, QStringLiteral("CCC")};
    const Case cases[] = {
        {"first without serial, second chosen",
         {noSerial, vg},
         {{std::nullopt, QStringLiteral("VG27AQ:123")}}},
        {"bound with another manufacturer keeps the old value",
         {noSerial, vg},
         {{std::nullopt, QStringLiteral("VG27AQ:123")}, {vgOther, QStringLiteral("VG27AQ:123")}}},
        {"bound match", {noSerial, vg}, {{vgBound, QStringLiteral("VG27AQ:123")}}},
        {"bound match without serial clears it",
         {noSerial, vg},
         {{std::nullopt, QStringLiteral("VG27AQ:123")}, {noSerialBound, std::nullopt}}},
        {"absent name is not the empty model", {unnamed}, {{absentName, std::nullopt}}},
        {"no monitor at all", {}, {{std::nullopt, std::nullopt}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FakeFacts f;
        f.monitors = c.monitors;
        Environment env(sourcesOf(f));
        ASSERT_TRUE(runTask(env.init()));
        // The steps share one Environment, so each step sees the result of the one before it.
        for (const Step& s : c.steps) {
            env.setSupportMonitor(QStringLiteral("model"), s.bound, MatchType::matchMonitorInfo);
            EXPECT_EQ(env.deviceIds().monitor, s.expected);
        }
    }
    EXPECT_GE(
        linesContaining(QStringLiteral("setSupportMonitor model {\"monitor_name\":\"VG 27 AQ\","
                                       "\"monitor_manufacturer\":\"XYZ\"} matchMonitorInfo")),
        1);
    EXPECT_GE(
        linesContaining(QStringLiteral("update deviceIds Monitor:VG27AQ:123, MCU:ABC15Pro:X1")), 1);
}

// Exactly four dot-separated parts are weighted by 10^9, 10^6, 10^3 and 1 and summed; any other
// count gives 0. A part that is not a number, including one beyond int64, counts as 0. A part over
// 999 spills into the next weight, so 1.2.1000.4 gives 1000000000 + 2000000 + 1000000 + 4 =
// 1003000004. The overflow case expects the unsigned wrapped product.
TEST(EnvironmentVersion, VersionCodeFromFourStageName) {
    struct Case {
        std::optional<QString> text;
        std::int64_t code;
    };
    const Case cases[] = {
        {std::nullopt, 0},
        {QStringLiteral("1.0"), 0},
        {QStringLiteral("1.2.3"), 0},
        {QStringLiteral("1.2.3.4"), 1002003004},
        {QStringLiteral("1.2.x.4"), 1002000004},
        {QStringLiteral("2.1.3.45"), 2001003045},
        {QStringLiteral("1.2.3.4.5"), 0},
        {QStringLiteral("1.2.1000.4"), 1003000004},  // a big part runs into the one before
        {QStringLiteral("1.2.3.99999999999999999999"), 1002003000},  // beyond int64: not a number
        {QStringLiteral("9223372036854775807.0.0.0"),                // wraps, never overflows
         static_cast<std::int64_t>(9223372036854775807ULL * 1000000000ULL)},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(getVersionCodeFromFourStageName(c.text), c.code)
            << (c.text ? c.text->toStdString() : "absent");
    }
}

// The order tried is the given URL, then the cached one, then the default. An empty given URL
// counts as none, and a given or cached URL that is not https is refused with exactly one warning
// naming it. Every case logs exactly one line saying which source won.
TEST_F(EnvironmentTest, ModJsonUrlChain) {
    const QString def = QStringLiteral("https://catalogue.example.com/default.json");
    struct Case {
        const char* name;
        std::optional<QString> given;
        QString cached;
        QString expected;
        const char* line;
        const char* refused;  // text named by a warning, or nullptr
    };
    const Case cases[] = {
        {"given https", QStringLiteral("https://a.example.com/m.json"), QString(),
         QStringLiteral("https://a.example.com/m.json"),
         "init modJsonUrl https://a.example.com/m.json", nullptr},
        {"given empty counts as none", QString(), QStringLiteral("https://c.example.com/c.json"),
         QStringLiteral("https://c.example.com/c.json"),
         "init modJsonUrl by cache https://c.example.com/c.json", nullptr},
        {"given http refused", QStringLiteral("http://a.example.com/m.json"), QString(), def,
         "init modJsonUrl by default https://catalogue.example.com/default.json",
         "http://a.example.com/m.json"},
        {"given file refused", QStringLiteral("file:///C:/mods.json"), QString(), def,
         "init modJsonUrl by default https://catalogue.example.com/default.json",
         "file:///C:/mods.json"},
        {"none with cached https", std::nullopt, QStringLiteral("https://c.example.com/c.json"),
         QStringLiteral("https://c.example.com/c.json"),
         "init modJsonUrl by cache https://c.example.com/c.json", nullptr},
        {"none with cached http", std::nullopt, QStringLiteral("http://c.example.com/c.json"), def,
         "init modJsonUrl by default https://catalogue.example.com/default.json",
         "http://c.example.com/c.json"},
        {"none without cache", std::nullopt, QString(), def,
         "init modJsonUrl by default https://catalogue.example.com/default.json", nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Clears the collected lines so each case's counts cover only its own output.
        lines.clear();
        FakeFacts f;
        f.lastModUrl = c.cached;
        Environment env(sourcesOf(f));
        env.setSupportDeviceModJsonUrl(c.given);
        EXPECT_EQ(env.modJsonUrl(), c.expected);
        EXPECT_EQ(linesContaining(QString::fromUtf8(c.line)), 1);
        int warnings = 0, naming = 0;
        for (const QString& l : lines) {
            if (!l.contains(QStringLiteral("WARNING/Environment"))) continue;
            ++warnings;
            if (c.refused && l.contains(QString::fromUtf8(c.refused))) ++naming;
        }
        EXPECT_EQ(warnings, c.refused ? 1 : 0);
        EXPECT_EQ(naming, c.refused ? 1 : 0);
    }
}

// In these cases, builds 22000 and 22631 turn a registry product name of "Windows 10 …" into
// "Windows 11 …", while build 19045 keeps the name. The display version is appended after the
// product name.
TEST(EnvironmentWindows, NameAndBuildFromTheRegistry) {
    struct Case {
        const char* product;
        const char* display;
        const char* build;
        const char* os;
    };
    const Case cases[] = {
        {"Windows 10 Pro", "23H2", "22631", "Windows 11 Pro 23H2"},
        {"Windows 10 Home", "22H2", "19045", "Windows 10 Home 22H2"},
        {"Windows 10 Pro", "21H2", "22000", "Windows 11 Pro 21H2"},
    };
    for (const Case& c : cases) {
        test::MachineBuilder machine;
        const std::string key = "Software\\Microsoft\\Windows NT\\CurrentVersion";
        machine.system(key, "ProductName", test::MachineBuilder::sz(c.product))
            .system(key, "DisplayVersion", test::MachineBuilder::sz(c.display))
            .system(key, "CurrentBuildNumber", test::MachineBuilder::sz(c.build));
        EXPECT_EQ(Environment::windowsVersionFromRegistry(), QString::fromUtf8(c.os))
            << c.product << " " << c.build;
    }
}

// China hosts take an "/api" path and global hosts none; beta uses the same release hosts as
// production. Among these three environments, GetGameFileUrlReq treats only beta as a test
// environment.
TEST(EnvironmentServers, BaseUrlPerEnvironmentAndRegion) {
    // A host setting left empty is the local backend stand-in.
    const auto api = [](const char* host, const char* path = "") {
        return QStringLiteral("https://") + backendHost(host) + QString::fromLatin1(path);
    };
    struct Case {
        ServerEnv env;
        Region region;
        QString url;
    };
    const Case cases[] = {
        {ServerEnv::test, Region::cn, api(TAVREL_API_CN_TEST_HOST, "/api")},
        {ServerEnv::test, Region::fn, api(TAVREL_API_GLOBAL_TEST_HOST)},
        {ServerEnv::beta, Region::cn, api(TAVREL_API_CN_RELEASE_HOST, "/api")},
        {ServerEnv::beta, Region::fn, api(TAVREL_API_GLOBAL_RELEASE_HOST)},
        {ServerEnv::production, Region::cn, api(TAVREL_API_CN_RELEASE_HOST, "/api")},
        {ServerEnv::production, Region::fn, api(TAVREL_API_GLOBAL_RELEASE_HOST)},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(backendBaseUrl(c.env, c.region), c.url)
            << toText(c.env).toStdString() << toText(c.region).toStdString();
    }
    EXPECT_FALSE(GetGameFileUrlReq::isTestFor(ServerEnv::test));
    EXPECT_TRUE(GetGameFileUrlReq::isTestFor(ServerEnv::beta));
    EXPECT_FALSE(GetGameFileUrlReq::isTestFor(ServerEnv::production));
}

}  // namespace
