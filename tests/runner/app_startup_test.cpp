// Both editions with the real app library, each in a throw-away machine and runtime folder
// on a private X server: the managers' start-up order in the day's main log, the full
// window rule after the environment, and the language the page shows for a stored choice
// and for the system's locale. While a child runs, the day log and the X server are looked
// at only to know when start-up is over; every check reads the child's output and the day
// log after the child ended.
#include <gtest/gtest.h>

#include <QDirIterator>
#include <QRegularExpression>
#include <map>

#include "host_process_fixture.h"
#include "platform/linux/machine.h"
#include "runner/host_version_data.h"
#include "support/budget.h"

namespace {

using namespace tavrel::host::testing;

struct Edition {
    QString name;   // folder of the host copy
    QString brand;  // application-support folder: brand and window title
    QString title;
    QString pageName;  // the first page's object name
};

const Edition kLite{QStringLiteral("lite"), QStringLiteral("ulvex"), QStringLiteral("TavrelLite"),
                    QStringLiteral("LiteMainPage")};
const Edition kFull{QStringLiteral("full"), QStringLiteral("pelm"), QStringLiteral("3D Vantoria"),
                    QStringLiteral("GamePage")};

class AppStartup : public HostProcesses {
protected:
    AppStartup() { mergedOutputPipe = true; }

    void SetUp() override {
        HostProcesses::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        // The app's fonts beside its library, as the build lays them out: the first page
        // draws with them.
        for (const QString& edition : {kLite.name, kFull.name})
            ASSERT_TRUE(QFile::link(kBin + QStringLiteral("/bin/data/fonts"),
                                    dir.filePath(edition + QStringLiteral("/data/fonts"))));
    }

    QString appLibrary(const QString& edition) const override {
        return kBin + QStringLiteral("/bin/data/libtavrel_app_") + edition + QStringLiteral(".so");
    }

    QString supportDir(const Edition& e) const {
        return dir.filePath(QStringLiteral("machine/drive_c/users/")) +
               QString::fromStdString(tavrel::platform::linuxdev::linuxUserName()) +
               QStringLiteral("/AppData/Roaming/") + e.brand + QLatin1Char('/') + e.title;
    }

    void storeLanguage(const Edition& e, const QString& value) {
        ASSERT_TRUE(QDir().mkpath(supportDir(e)));
        QFile f(supportDir(e) + QStringLiteral("/preferences.json"));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(QStringLiteral("{\"tavrel::key_language\": \"%1\"}").arg(value).toUtf8());
    }

    // Whether the X server shows a mapped window of that name.
    bool windowViewable(const QString& title) const {
        QProcess q;
        q.start(QStringLiteral("xwininfo"),
                {QStringLiteral("-display"), display, QStringLiteral("-name"), title});
        if (!q.waitForFinished(tavrel::test::budgetMs(5000))) {
            q.kill();
            q.waitForFinished(tavrel::test::budgetMs(2000));
            return false;
        }
        return q.readAllStandardOutput().contains("IsViewable");
    }

    // Starts the edition and waits (at most 60 s) until its page is shown, the last manager
    // has started and, in the full edition, its window is on screen; then ends it. The day
    // log is looked at meanwhile only as a wake-up signal. Returns the child's whole output,
    // collected after it ended; empty on a time-out.
    QString runUntilStarted(const Edition& e, const QStringList& env = {}) {
        QProcess* p = start(e.name, e.name, env);
        if (!p->waitForStarted(10000)) return {};
        const QString shown = QStringLiteral("%1 shows ").arg(e.pageName);
        auto done = [&] {
            const QString log = dayLog(e);
            return log.contains(shown) && log.contains(QStringLiteral("/ReportManager][")) &&
                   (e.name == kLite.name || windowViewable(e.title));
        };
        QByteArray out;
        const bool started = waitFor(
                                 [&] {
                                     p->waitForReadyRead(100);
                                     out += p->readAll();  // keeps the pipe from filling up
                                     return p->state() != QProcess::Running || done();
                                 },
                                 60000) &&
                             p->state() == QProcess::Running;
        p->terminate();
        if (!p->waitForFinished(tavrel::test::budgetMs(10000))) {
            p->kill();
            p->waitForFinished(tavrel::test::budgetMs(5000));
        }
        out += p->readAll();
        if (!started) {
            ADD_FAILURE() << e.name.toStdString() << " did not finish starting:\n"
                          << out.toStdString() << dayLog(e).toStdString();
            return {};
        }
        return QString::fromUtf8(out);
    }

    // The day's main log (every day the run touched, in date order), read after the end.
    QString dayLog(const Edition& e) const {
        QStringList files;
        QDirIterator it(supportDir(e) + QStringLiteral("/log"), {QStringLiteral("*.main.log")},
                        QDir::Files);
        while (it.hasNext()) files << it.next();
        files.sort();
        QString text;
        for (const QString& f : files) text += readAll(f);
        return text;
    }

    static int lineOf(const QStringList& lines, const QString& needle, int from = 0) {
        for (int i = from; i < lines.size(); ++i)
            if (lines[i].contains(needle)) return i;
        return -1;
    }

    // The start-up lines in the order written: "Dimension", "preInit" and each manager's "init".
    static QStringList startupSequence(const QString& log) {
        static const QRegularExpression record(
            QStringLiteral("\\[[A-Z]+/([^\\]]+)\\]\\[[^\\]]*\\]: (.*?)( \\([^()]*\\))?$"));
        QStringList seq;
        for (const QString& line : log.split(u'\n')) {
            const auto m = record.match(line);
            if (!m.hasMatch()) continue;
            const QString tag = m.captured(1), message = m.captured(2).trimmed();
            if (tag == QStringLiteral("Dimension"))
                seq << tag;
            else if (message == QStringLiteral("preInit"))
                seq << message;
            else if (message == QStringLiteral("init"))
                seq << tag;
        }
        return seq;
    }

    void expectStartupOrder(const Edition& e) {
        const QString out =
            runUntilStarted(e, {QStringLiteral("LANG=C.UTF-8"), QStringLiteral("LC_ALL=C.UTF-8")});
        ASSERT_FALSE(out.isEmpty());
        const QString log = dayLog(e);
        const QStringList expected{
            QStringLiteral("Dimension"),          QStringLiteral("preInit"),
            QStringLiteral("Dimension"),          QStringLiteral("SpUtil"),
            QStringLiteral("LanguageRegionRepo"), QStringLiteral("Environment"),
            QStringLiteral("Business"),           QStringLiteral("DatabaseManager"),
            QStringLiteral("LocalAppsRepo"),      QStringLiteral("Windows3DModRepo"),
            QStringLiteral("GamingManager"),      QStringLiteral("WindowsAutoTask"),
            QStringLiteral("Windows3DMediaRepo"), QStringLiteral("WindowsVideoShaderRepo"),
            QStringLiteral("TavrelOta"),          QStringLiteral("ReportManager")};
        EXPECT_EQ(startupSequence(log).join(u','), expected.join(u',')) << log.toStdString();
        // The system's locale here is C: English.
        EXPECT_TRUE(log.contains(e.pageName + QStringLiteral(" shows Search for games...")))
            << log.toStdString();
    }
};

TEST_F(AppStartup, LiteManagersStartInOrder) { expectStartupOrder(kLite); }

TEST_F(AppStartup, FullManagersStartInOrder) { expectStartupOrder(kFull); }

// The console log reaches the pipe from the log's writer thread, so its lines cannot tell
// what came first; the start marks and the kit's lines are written at once by the thread
// that does the step, into the same pipe.
TEST_F(AppStartup, FullWindowRuleAfterEnvironmentMinimumBeforeSize) {
    const QString out = runUntilStarted(kFull, {QStringLiteral("TAVREL_START_MARKS=1")});
    ASSERT_FALSE(out.isEmpty());
    const QStringList lines = out.split(u'\n');
    ASSERT_GE(lineOf(lines, QStringLiteral("/Environment][")), 0) << out.toStdString();
    const int environment = lineOf(lines, QStringLiteral(" environment ready"));
    const int minimum = lineOf(lines, QStringLiteral("window kit: minimum size 880x600"));
    const int size = lineOf(lines, QStringLiteral("window kit: size 960x600"));
    const int show = lineOf(lines, QStringLiteral("window kit: show"));
    ASSERT_GE(environment, 0) << out.toStdString();
    EXPECT_GT(minimum, environment) << out.toStdString();
    EXPECT_GT(size, minimum) << out.toStdString();
    EXPECT_GT(show, size) << out.toStdString();
    EXPECT_EQ(lineOf(lines, QStringLiteral("window kit: "), show + 1), -1)
        << out.toStdString();  // once
}

TEST_F(AppStartup, LiteSetsNoWindowGeometry) {
    const QString out = runUntilStarted(kLite);
    ASSERT_FALSE(out.isEmpty());
    EXPECT_FALSE(out.contains(QStringLiteral("window kit: "))) << out.toStdString();
}

// The app library links a platform layer of its own: the version its Environment reads is
// the version data its host carries, in both editions, and the folder needs no fallback.
TEST_F(AppStartup, TheAppLibraryReadsItsHostsVersion) {
    struct Case {
        const Edition* edition;
        const tavrel::host::generated::HostVersionData* data;
    };
    const Case cases[] = {{&kLite, &tavrel::host::generated::kLITEHostVersion},
                          {&kFull, &tavrel::host::generated::kFULLHostVersion}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.edition->name.toStdString());
        const auto& v = c.data->fileVersion;
        const QString text = QStringLiteral("%1.%2.%3.%4").arg(v[0]).arg(v[1]).arg(v[2]).arg(v[3]);
        const qint64 code = v[0] * 1000000LL + v[1] * 10000LL + v[2] * 1000LL + v[3];
        ASSERT_EQ(text, QString::fromStdU16String(c.data->version));
        const QString out = runUntilStarted(*c.edition);
        ASSERT_FALSE(out.isEmpty());
        const QString log = dayLog(*c.edition);
        EXPECT_TRUE(log.contains(
            QStringLiteral("buildNumber %1, versionName %2, versionCode ").arg(code).arg(text)))
            << log.toStdString();
        EXPECT_FALSE(log.contains(QStringLiteral("no version data from the host")));
    }
}

struct LanguageCase {
    const char* name;
    const Edition* edition;
    const char* stored;  // nullptr: no preference file
    const char* systemLocale;
    const char* shown;
};

TEST_F(AppStartup, PageShowsTheStoredOrTheSystemLanguage) {
    const LanguageCase cases[] = {
        {"LiteStoredGerman", &kLite, "de", "fr_FR.UTF-8", "Spiele suchen..."},
        {"FullStoredGerman", &kFull, "de", "fr_FR.UTF-8", "Spiele suchen..."},
        {"LiteSystemFrench", &kLite, "system", "fr_FR.UTF-8", "Rechercher des jeux..."},
        {"FullNoChoiceFrench", &kFull, nullptr, "fr_FR.UTF-8", "Rechercher des jeux..."},
        // Drawn with the simplified-Chinese face the app ships (AppFonts tests its glyphs).
        {"FullStoredChinese", &kFull, "zh_CN", "fr_FR.UTF-8", "\u641c\u7d22\u6e38\u620f..."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh machine and runtime folder for each start.
        QDir(dir.filePath(QStringLiteral("machine"))).removeRecursively();
        QDir(dir.filePath(QStringLiteral("runtime"))).removeRecursively();
        if (c.stored) storeLanguage(*c.edition, QString::fromUtf8(c.stored));
        const QString locale = QString::fromUtf8(c.systemLocale);
        const QString out = runUntilStarted(
            *c.edition, {QStringLiteral("LANG=") + locale, QStringLiteral("LC_ALL=") + locale});
        ASSERT_FALSE(out.isEmpty());
        const QString log = dayLog(*c.edition);
        EXPECT_TRUE(log.contains(c.edition->pageName + QStringLiteral(" shows ") +
                                 QString::fromUtf8(c.shown)))
            << log.toStdString();
        EXPECT_FALSE(log.contains(QStringLiteral(" shows Search for games...")))
            << log.toStdString();
        // Its fonts were registered before the page, from the files beside the app.
        EXPECT_TRUE(log.contains(QStringLiteral("fonts registered: Noto Sans CJK SC")))
            << log.toStdString();
    }
}

}  // namespace
