/*
 * Tests how ReportManager turns an event into one line of 19 pipe-separated fields, form-encodes
 * it with the group and stream ids, posts it to the fixture's fake collector and reads the
 * collector's answer. ReportFixture points a manager at the fixture backend with a fixed clock, a
 * fixed address list and the fixture environment, and bodies() decodes what was posted. The tests
 * cover the line layout, how parameters are written and cleaned, the form encoding, each kind of
 * collector answer and its log line, region "fn" sending nothing, and an early event sharing
 * initialisation with init().
 */
#include "manager/report/report_manager.h"

#include <gtest/gtest.h>

#include <QUrl>
#include <QUrlQuery>

#include "../ota/ota_fixture.h"
#include "edition/dimension.h"
#include "report_manager_test_peer.h"

namespace tavrel {
namespace {

using test::Answer;
using test::runTask;

// Serves as both the collector URL path and the filter in bodies(), so posts to any other path are
// left out.
constexpr const char* kPath = "/pelox/dataproxy/message";

class ReportFixture : public test::OtaFixture {
public:
    // The 300 ms the held-answer case passes lets the receive timeout fire quickly; other tests
    // keep the 3000 ms default.
    ReportManager make(std::chrono::milliseconds receive = std::chrono::milliseconds(3000)) {
        ReportManager::Options o;
        o.collectorUrl = backend.baseUrl() + QString::fromUtf8(kPath);
        o.groupId = QStringLiteral("examplegroupid");
        o.streamId = QStringLiteral("examplestream1");
        o.client.connectTimeout = std::chrono::milliseconds(3000);
        o.client.receiveTimeout = receive;
        o.client.tls = test::TestCa::shared().clientTls();
        // A fixed clock makes field 19 the constant fourteen-digit stamp that every expected tail
        // ends with.
        o.clock = [] { return QDateTime(QDate(2026, 3, 4), QTime(5, 6, 7)); };
        // Two loopback addresses and one other; the last test expects ipAddress to be the
        // non-loopback one.
        o.addresses = [] {
            return QList<QHostAddress>{QHostAddress::LocalHost, QHostAddress(QStringLiteral("::1")),
                                       QHostAddress(QStringLiteral("10.1.2.3"))};
        };
        // Points at the fixture's own member, so a manager must not outlive the fixture that made
        // it.
        o.environment = &environment;
        return ReportManager(std::move(o));
    }
    // The "body" form field of each post, decoded.
    QStringList bodies() const {
        QStringList out;
        for (const auto& r : backend.requests()) {
            if (r.path != kPath) continue;
            // The post body is a URL-encoded form; QUrlQuery splits it and FullyDecoded undoes the
            // percent-encoding, so tests compare plain line text.
            QUrlQuery q(QString::fromStdString(r.body));
            out << q.queryItemValue(QStringLiteral("body"), QUrl::FullyDecoded);
        }
        return out;
    }
};

// Fields 1 to 9 plus the following separator as the fixture environment fills them; field 7 is
// "Certified" even when every field is default.
const QString kHead = QStringLiteral("Full|1.2.3.4|0|0|||Certified|Box 1|Windows 11 Pro 23H2|");

// Each case builds a fresh fixture, so the request and log checks see only that case's single
// post.
TEST(ReportManager, LinesOfEachEvent) {
    struct Case {
        const char* event;
        nlohmann::ordered_json params;
        QString tail;  // fields 17 to 19
    };
    // "Hal|f#L;ife" becomes "Hal_f_L_ife" because each separator is replaced by "_", unset
    // optional members appear as "null", and start_app with null params leaves field 18 empty.
    const Case cases[] = {
        {"start_app", nullptr, QStringLiteral("start_app||20260304050607")},
        {"game_launch",
         GameLaunchEvent{
             QStringLiteral("Hal|f#L;ife"), QStringLiteral("3D"), QStringLiteral("Modded"), {}, {}}
             .toMap(),
         QStringLiteral("game_launch|game_name#Hal_f_L_ife;display_mode#3D;game_category#Modded;"
                        "mod_version#null;"
                        "profile_version#null|20260304050607")},
        {"game_mod_install_complete",
         GameModInstallCompleteEvent{
             QStringLiteral("G"), QStringLiteral("Failed"), 4, QStringLiteral("3"), {}}
             .toMap(),
         QStringLiteral("game_mod_install_complete|game_name#G;install_result#Failed;error_code#4;"
                        "mod_version#3;"
                        "profile_version#null|20260304050607")},
        {"video_play_complete", VideoPlayCompleteEvent{QStringLiteral("2D"), 61}.toMap(),
         QStringLiteral(
             "video_play_complete|video_content_type#2D;play_duration#61|20260304050607")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.event);
        ReportFixture f;
        f.backend.answer("POST", kPath, Answer{.body = R"({"code":"0"})"});
        auto m = f.make();
        EXPECT_TRUE(runTask(m.reportEvent(QString::fromUtf8(c.event), c.params)));
        const auto bodies = f.bodies();
        ASSERT_EQ(bodies.size(), 1);
        // Nineteen fields proves no separator from the event text split the line.
        EXPECT_EQ(bodies[0].split(u'|').size(), 19);
        EXPECT_TRUE(bodies[0].startsWith(kHead)) << bodies[0].toStdString();
        EXPECT_TRUE(bodies[0].endsWith(QStringLiteral("|release|") + c.tail))
            << bodies[0].toStdString();
        EXPECT_TRUE(f.log.messages(QStringLiteral("DEBUG"), QStringLiteral("ReportManager"))
                        .contains(QStringLiteral("reportEvent body=") + bodies[0]));
    }
}

// The parameters field as lines have always been written: insertion order, "#" and ";"
// between keys, values and entries, separators inside either cleaned, values other than text
// as their JSON text.
TEST(ReportManager, ParameterFieldOfEachKindOfValue) {
    using J = nlohmann::ordered_json;
    struct Case {
        const char* name;
        J params;
        QString field;
    };
    // ordered_json keeps "z" before "a"; a sorted object would give "a#2;z#1" and fail the case.
    J order = J::object();
    order["z"] = 1;
    order["a"] = 2;
    // Null, an empty object and a non-object all give an empty field; unsigned maximum is written
    // whole, and nested values are dumped as JSON before cleaning, so "a;b" inside an array
    // becomes "a_b".
    const Case cases[] = {
        {"null", nullptr, QString()},
        {"empty object", J::object(), QString()},
        {"not an object", J::array({1, 2}), QString()},
        {"insertion order", order, QStringLiteral("z#1;a#2")},
        {"separators in a value", J{{"a", "x|y#z;w"}}, QStringLiteral("a#x_y_z_w")},
        {"separators in a key", J{{"k|#;", 1}}, QStringLiteral("k___#1")},
        {"empty text", J{{"e", ""}}, QStringLiteral("e#")},
        {"text is not quoted", J{{"q", "say \"hi\""}}, QStringLiteral("q#say \"hi\"")},
        {"non-ASCII", J{{"名", "游戏 ü"}}, QStringLiteral("名#游戏 ü")},
        {"null, true, false", J{{"n", nullptr}, {"b", true}, {"f", false}},
         QStringLiteral("n#null;b#true;f#false")},
        {"numbers", J{{"i", -42}, {"u", 18446744073709551615u}, {"d", 1.5}},
         QStringLiteral("i#-42;u#18446744073709551615;d#1.5")},
        {"nested values as JSON, cleaned",
         J{{"o", {{"x", J::array({1, "a;b"})}}}, {"arr", J::array()}},
         QStringLiteral("o#{\"x\":[1,\"a_b\"]};arr#[]")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(ReportManagerTestPeer::_formatEventParams(c.params), c.field);
    }
}

// The events' maps hold each text as Qt's own UTF-8 conversion gives it (an unpaired
// surrogate as "?"), and their parameter field is the cleaned "key#value" list of those
// texts, for plain ASCII, non-ASCII in mid-text, separators and surrogates alike.
TEST(ReportManager, EventTextsAreQtsUtf8AndTheirFieldIsCleaned) {
    // Covers a null string, multi-byte text, a surrogate pair, lone surrogates and the UTF-8
    // length boundaries 0x7F, 0x80, 0x7FF, 0x800 and 0xFFFF.
    const QString names[] = {
        QString(),
        QStringLiteral("Racer 12 + Friends & Co"),
        QStringLiteral("Space|Trek #7; Remastered"),
        QStringLiteral("Game 游戏 三维版 ü end"),
        QString::fromUtf16(u"emoji \U0001F600 | x"),
        QStringLiteral("lone ") + QChar(0xD800) + QStringLiteral(" high#") + QChar(0xDC00),
        QString(QChar(0x7F)) + QChar(0x80) + QChar(0x7FF) + QChar(0x800) + QChar(0xFFFF),
    };
    for (const QString& name : names) {
        SCOPED_TRACE(name.toStdString());
        // The expected map text is Qt's own UTF-8 conversion, so a lone surrogate is compared as
        // whatever Qt emits rather than a hard-coded byte string.
        const std::string utf8 = name.toStdString();
        // The expected field text is derived by cleaning the round-tripped UTF-8, so the test
        // checks consistency with reportFieldText for every name.
        const QString cleaned = reportFieldText(QString::fromStdString(utf8));
        const auto text = [](const nlohmann::ordered_json& m, const char* key) {
            return m.at(key).get<std::string>();
        };

        // profile_version is left empty here, which is why the expected field ends in
        // "profile_version#null".
        const auto launch = GameLaunchEvent{name, name, name, name, {}}.toMap();
        for (const char* key : {"game_name", "display_mode", "game_category", "mod_version"})
            EXPECT_EQ(text(launch, key), utf8) << key;
        EXPECT_EQ(ReportManagerTestPeer::_formatEventParams(launch),
                  QStringLiteral("game_name#") + cleaned + QStringLiteral(";display_mode#") +
                      cleaned + QStringLiteral(";game_category#") + cleaned +
                      QStringLiteral(";mod_version#") + cleaned +
                      QStringLiteral(";profile_version#null"));

        const auto install = GameModInstallCompleteEvent{name, name, {}, {}, name}.toMap();
        EXPECT_EQ(text(install, "install_result"), utf8);
        EXPECT_EQ(text(install, "profile_version"), utf8);
        const auto uninstall = GameModUninstallCompleteEvent{name, name, 3, {}, {}}.toMap();
        EXPECT_EQ(text(uninstall, "uninstall_result"), utf8);
        EXPECT_EQ(
            ReportManagerTestPeer::_formatEventParams(VideoPlayCompleteEvent{name, 5}.toMap()),
            QStringLiteral("video_content_type#") + cleaned + QStringLiteral(";play_duration#5"));
    }
}

// Every field but the parameters is cleaned, and empty fields keep their place: the line still has
// 19 fields.
TEST(ReportManager, LineCleansEveryFieldButTheParametersAndKeepsEmptyOnes) {
    ReportCommonFields f;
    f.clientVariant = QStringLiteral("Fu|ll");
    f.appVersion = QStringLiteral("1.2");
    f.aiDriverStatus = -3;
    f.monitorSn = QStringLiteral("S#N");
    f.osVersion = QString();
    f.cpuModel = QStringLiteral("cpu;x");
    f.deviceMcu = QStringLiteral("游|");
    f.env = QStringLiteral("rel;ease");
    // ipAddress is held in the common fields but never written into the line.
    f.ipAddress = QStringLiteral("10.1.2.3");  // not a field of the line
    f.reportTime = QStringLiteral("2026#1");
    // The parameter argument "a#b;c#d" is passed through untouched, while "ev|1" as the event name
    // becomes "ev_1".
    EXPECT_EQ(f.toCsvString(QStringLiteral("ev|1"), QStringLiteral("a#b;c#d")),
              QStringLiteral("Fu_ll|1.2|0|-3||S_N|Certified|||cpu_x|||||游_|rel_ease|ev_1|a#b;c#d|"
                             "2026_1"));
    // Defaults give zeros in fields 3 and 4 and the constant "Certified" in field 7, with
    // everything else empty.
    EXPECT_EQ(ReportCommonFields{}.toCsvString(QString(), QString()),
              QStringLiteral("||0|0|||Certified||||||||||||"));
}

TEST(ReportManager, FormFieldsArriveUnchanged) {
    ReportFixture f;
    f.backend.answer("POST", kPath, Answer{.body = R"({"code":0})"});
    auto m = f.make();
    nlohmann::ordered_json p = {{"game_name", "a&b=c+d 游戏"}};
    EXPECT_TRUE(runTask(m.reportEvent(QStringLiteral("game_launch"), p)));
    const auto r = f.backend.requests().at(0);
    EXPECT_EQ(r.header("Content-Type"), "application/x-www-form-urlencoded");
    // rfind at position 0 is a prefix test: groupId, then streamId, then body, in that order.
    EXPECT_EQ(r.body.rfind("groupId=examplegroupid&streamId=examplestream1&body=", 0), 0u)
        << r.body;
    // "&", "=" and "+" survive because the form encoding escapes them and bodies() decodes them
    // back.
    EXPECT_TRUE(f.bodies().at(0).contains(QStringLiteral("game_name#a&b=c+d 游戏")));
}

TEST(ReportManager, FormBodyIsEachFieldPercentEncodedAsQtDoesIt) {
    // Codes 1 to 0x7F, then NUL appended last, so the encoder is checked on a trailing NUL too.
    QString every;  // every ASCII code but NUL, then NUL
    for (char16_t c = 1; c < 0x80; ++c) every += QChar(c);
    every += QChar(u'\0');
    const QString texts[] = {
        QString(),
        QStringLiteral("examplegroupid"),
        every,
        QStringLiteral("a&b=c+d 游戏|game_name#x;y"),
        QStringLiteral("ü é ß \u00A0 \u07FF \u0800 \uFFFD \uFFFF"),
        QString::fromUtf16(u"emoji \U0001F600 and \U0010FFFF"),
        QString(QChar(0xD800)) + QStringLiteral("lone high, lone low") + QChar(0xDC00),
        QString(QChar(0xDBFF)) + QChar(u'x') + QChar(0xDFFF) + QChar(0xD83D),
        // A line as the writer gives it, ending in an escaped byte after multi-byte ones.
        QStringLiteral("Full|1.2.3.4|0|0|||Certified|Box 1|game_launch|game_name#游戏 三维版;"
                       "mod_version#null|20260304050607 ;"),
        QStringLiteral("游"),
    };
    for (const QString& t : texts) {
        SCOPED_TRACE(t.toStdString());
        // Each field gets a different text, so swapped fields or a shared encoding step would show
        // up as a mismatch.
        const QByteArray expected = "groupId=" + QUrl::toPercentEncoding(t) +
                                    "&streamId=" + QUrl::toPercentEncoding(t + u'~') +
                                    "&body=" + QUrl::toPercentEncoding(u'%' + t);
        EXPECT_EQ(reportFormBody(t, t + u'~', u'%' + t), expected);
    }
}

TEST(ReportManager, CollectorAnswers) {
    struct Case {
        const char* name;
        Answer answer;
        bool ok;
        QString level, line;
        std::chrono::milliseconds receive{3000};
    };
    // Builds a msg of depth opening brackets followed by as many closing ones, for example depth 2
    // gives "[[]]".
    const auto deepMsg = [](std::size_t depth) {
        return R"({"code":"1","msg":)" + std::string(depth, '[') + std::string(depth, ']') + "}";
    };
    // Only text "0" and integer 0 count as success; 0.0 fails and an absent msg is logged as null;
    // 1,000 levels still parse, while 100,000 exceed the 1024-level limit and are logged as not
    // JSON.
    const Case cases[] = {
        {"code text 0", Answer{.body = R"({"code":"0"})"}, true, QStringLiteral("DEBUG"),
         QStringLiteral(R"(Report success: {"code":"0"})")},
        {"1,000 levels in msg", Answer{.body = deepMsg(1000)}, false, QStringLiteral("WARNING"),
         QStringLiteral("Report failed with code: 1, msg: [[[[")},
        {"100,000 levels in msg", Answer{.body = deepMsg(100000)}, false, QStringLiteral("ERROR"),
         QStringLiteral(
             "Report exception: the answer is not JSON: nested deeper than 1024 levels")},

        {"code number 0", Answer{.body = R"({"code":0})"}, true, QStringLiteral("DEBUG"),
         QStringLiteral(R"(Report success: {"code":0})")},
        {"code 0.0", Answer{.body = R"({"code":0.0})"}, false, QStringLiteral("WARNING"),
         QStringLiteral("Report failed with code: 0.0, msg: null")},
        {"code 1", Answer{.body = R"({"code":"1","msg":"x"})"}, false, QStringLiteral("WARNING"),
         QStringLiteral("Report failed with code: 1, msg: x")},
        {"status 500", Answer{.status = 500, .body = "{}"}, false, QStringLiteral("WARNING"),
         QStringLiteral("Report HTTP error: 500")},
        {"not JSON", Answer{.contentType = "text/plain", .body = "nope"}, false,
         QStringLiteral("ERROR"), QStringLiteral("Report exception: ")},
        {"held", Answer{.body = "{}", .hold = true}, false, QStringLiteral("ERROR"),
         QStringLiteral("Report exception: TransportError(receiveTimeout)"),
         std::chrono::milliseconds(300)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ReportFixture f;
        f.backend.answer("POST", kPath, c.answer);
        auto m = f.make(c.receive);
        EXPECT_EQ(runTask(m.sendToCollector(QStringLiteral("line"))), c.ok);
        bool found = false;
        for (const auto& l : f.log.messages(c.level, QStringLiteral("ReportManager")))
            found |= l.startsWith(c.line);
        EXPECT_TRUE(found) << f.log.lines().join(u'\n').left(4000).toStdString();
        // No log line may carry 2100 opening brackets, so the deep msg must be shortened before it
        // is logged.
        for (const QString& l : f.log.lines()) EXPECT_FALSE(l.contains(QString(2100, u'[')));

        // Frees the held request before the fixture and its backend are destroyed.
        f.backend.releaseHeld();
    }
}

TEST(ReportManager, RegionFnLogsAndSendsNothing) {
    // Region "fn": the line is still built and logged at DEBUG, but no request reaches the backend
    // and reportEvent returns false.
    Dimension::getInstance().initDimension({"fn", "pelm", "tavrel", "production", "official"});
    {
        ReportFixture f;
        auto m = f.make();
        EXPECT_FALSE(runTask(m.reportEvent(QStringLiteral("start_app"))));
        EXPECT_EQ(f.backend.requestCount(), 0u);
        bool logged = false;
        for (const auto& l :
             f.log.messages(QStringLiteral("DEBUG"), QStringLiteral("ReportManager")))
            logged |= l.startsWith(QStringLiteral("reportEvent body=Full|"));
        EXPECT_TRUE(logged);
    }
    // Restores the default dimension so later tests do not inherit region "fn".
    Dimension::getInstance().initDimension();
}

TEST(ReportManager, EarlyEventAndInitShareOneInitialisationAndEmptyWmiStaysEmpty) {
    ReportFixture f;
    f.backend.answer("POST", kPath, Answer{.body = R"({"code":"0"})"});
    auto m = f.make();
    // The event is created before init() and only awaited afterwards, so both have to share one
    // initialisation.
    auto early = m.reportEvent(QStringLiteral("game_launch"), nullptr);
    runTask(m.init());
    EXPECT_TRUE(runTask(std::move(early)));
    // Waits for both posts to arrive instead of assuming they have landed when the tasks return.
    ASSERT_TRUE(test::spinUntil([&] { return f.bodies().size() == 2; }));
    // Four WMI getters asked once each; an empty answer leaves fields 11 to 14 empty.
    EXPECT_EQ(f.fakes.com.queries.size(), 4u);
    for (const QString& b : f.bodies()) {
        const auto fields = b.split(u'|');
        // Indexes 10 to 13 are fields 11 to 14, which stay empty when WMI answers with nothing.
        for (int i = 10; i <= 13; ++i) EXPECT_EQ(fields[i], QString()) << i;
    }
    // The address comes from the fixture's list: the one entry that is not loopback.
    EXPECT_EQ(m.commonFields()->ipAddress, QStringLiteral("10.1.2.3"));
}

}  // namespace
}  // namespace tavrel
