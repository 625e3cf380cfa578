// The UI root over the real managers, started as the app starts them, on a tiny machine
// against the HTTPS backend. Full edition: a fresh machine asks for the agreement after the
// first frame, and accepting it (both rows, then Enter) stores the flag in the preference
// file, so a new process on that machine asks no more. Lite edition: no agreement, and the
// root scales its controls in place when the window shrinks. Each run is a process of its
// own (edition settings and managers are set once per process).
#include <gtest/gtest.h>

#include <QFile>
#include <QLabel>
#include <QPointer>
#include <QTemporaryDir>
#include <QVBoxLayout>
#include <filesystem>
#include <nlohmann/json.hpp>

#include "../app/manager/business/device_sources_fixture.h"
#include "../app/manager/mod/catalogue_chain_fixture.h"
#include "../ui/kit/kit_fixture.h"
#include "e2e/ready_manager.h"
#include "edition/dimension.h"
#include "edition/flavors.h"
#include "engine/engine.h"
#include "facility/download/download_manager.h"
#include "generated/l10n.h"
#include "manager/business/business.h"
#include "manager/business/environment.h"
#include "manager/database/database_mgr.h"
#include "manager/database/sp.h"
#include "manager/gaming/gaming_manager.h"
#include "manager/init_mgr.h"
#include "manager/local_apps/local_apps_repo.h"
#include "manager/local_apps/windows_default_games.h"
#include "manager/locale/language_region_repo.h"
#include "manager/locale/string_locale.h"
#include "manager/mod/windows_3d_mod_repo.h"
#include "platform/linux/machine.h"
#include "support/fresh_process.h"
#include "support/loopback_backend.h"
#include "support/test_ca.h"
#include "ui/app_root.h"
#include "ui/page/lite/lite_app.h"
#include "ui/tavrel_widgets_binding.h"
#include "ui/theme/brand_theme.h"
#include "ui/widget/base_button.h"
#include "ui/widget/dialog/base_dialog.h"
#include "ui/widget/x_label.h"

namespace tavrel::test {
namespace {

// The managers of the start-up on the current machine, the app's own singletons where the
// screens reach them (preferences, language).
struct KitManagers {
    LoopbackBackend backend;
    ReadyManager autoTask{QStringLiteral("WindowsAutoTask")};
    ReadyManager media{QStringLiteral("Windows3DMediaRepo")};
    ReadyManager shader{QStringLiteral("WindowsVideoShaderRepo")};
    ReadyManager ota{QStringLiteral("TavrelOta")};
    ReadyManager report{QStringLiteral("ReportManager")};
    std::unique_ptr<Environment> environment;
    std::unique_ptr<Business> business;
    std::unique_ptr<DatabaseManager> db;
    std::unique_ptr<LocalAppsRepo> apps;
    std::unique_ptr<download::DownloadManager> downloads;
    std::unique_ptr<Windows3DModRepo> repo;
    std::unique_ptr<GamingManager> gaming;

    // The managers are built in dependency order (environment, business, database, apps,
    // downloads, mod repository, gaming), then started through InitMgr, as the app does.
    KitManagers() {
        const std::string base = backend.baseUrl().toStdString();
        // The game-file request returns the URL of a catalogue with no games. The default mod JSON
        // URL points at that same catalogue.
        backend.answer("POST", kGameFileUrlPath,
                       Answer{.body = urlAnswer(base + "/catalogue.json")});
        backend.answer("GET", "/catalogue.json",
                       Answer{.body = R"({"games": [], "update_time": 1700000000})"});
        Environment::Sources s = deviceSources();
        const QString defaultUrl = backend.baseUrl() + QStringLiteral("/catalogue.json");
        s.defaultModJsonUrl = [defaultUrl] { return defaultUrl; };
        environment = std::make_unique<Environment>(std::move(s));
        BusinessOptions b;
        b.baseUrl = backend.baseUrl() + QStringLiteral("/api");
        b.tls = TestCa::shared().clientTls();
        b.environment = environment.get();
        business = std::make_unique<Business>(std::move(b));
        // The database path is fixed to C:\db. runKitCase creates drive_c/db under the machine
        // root before these managers are built.
        db = std::make_unique<DatabaseManager>(
            [] { return std::optional<QString>(QStringLiteral("C:\\db")); });
        apps = std::make_unique<LocalAppsRepo>(LocalAppsRepo::Deps{
            db.get(), environment.get(), {&WindowsDefaultGames::getInstance()}, {}, {}});
        download::DownloadOptions o = download::defaultDownloadOptions();
        o.tls = TestCa::shared().clientTls();
        downloads = std::make_unique<download::DownloadManager>(std::move(o));
        Windows3DModRepo::Deps d;
        d.databaseManager = db.get();
        d.selectedApps = &apps->selectedApps;
        d.environment = environment.get();
        d.business = business.get();
        d.spUtil = &SpUtil::getInstance();
        d.downloads = downloads.get();
        d.catalogueHttp.tls = TestCa::shared().clientTls();
        d.reportEvent = [](QString, Json) {};
        repo = std::make_unique<Windows3DModRepo>(std::move(d));
        GamingManager::Deps g;
        g.modRepo = repo.get();
        g.reportEvent = [](QString, Json) {};
        gaming = std::make_unique<GamingManager>(std::move(g));

        InitMgr::Steps steps;
        steps.printDimension = [] {};
        steps.spUtil = &SpUtil::getInstance();
        steps.languageRegionRepo = &LanguageRegionRepo::getInstance();
        steps.environment = environment.get();
        steps.business = business.get();
        steps.databaseManager = db.get();
        steps.localAppsRepo = apps.get();
        steps.windows3DModRepo = repo.get();
        steps.gamingManager = gaming.get();
        steps.windowsAutoTask = &autoTask;
        steps.windows3DMediaRepo = &media;
        steps.windowsVideoShaderRepo = &shader;
        steps.tavrelOta = &ota;
        steps.setUpPlayerCore = [] {};
        steps.reportManager = &report;
        InitMgr init(std::move(steps));
        // Start-up may take up to 60 s. Waiting for SpUtil's data afterwards means the stored
        // preferences, such as the agreement flag, can be read when the UI is built.
        runTask(init.init(), 60'000);
        runTask(SpUtil::getInstance().waitForDataReady());
    }
};

// One scenario: a display name, whether it runs the full or the Lite edition, and which checks
// follow the first frame.
struct KitRun {
    const char* name;
    bool full;
    enum What { firstStart, secondStart, liteResize } what;
};

// Marked noreturn, so check.finish() at the end must end the process. Each case runs in a child
// process and reports through ChildChecks.
[[noreturn]] void runKitCase(const KitRun& run) {
    ChildChecks check;
    {
        // The machine root comes from the variable that RunMachine sets in the parent process and
        // that each child inherits.
        const std::string root = std::getenv("TAVREL_KIT_E2E_MACHINE");
        platform::linuxdev::ensureMachineLayout(root);
        std::filesystem::create_directories(root + "/host");
        std::filesystem::create_directories(root + "/drive_c/db");
        // The machine root applies only inside this block. It closes before check.finish(), after
        // the managers, engine and widgets declared in it are destroyed.
        platform::linuxdev::ScopedMachineRoot scope(root);
        // Only the third field differs between runs; it selects the full ("tavrel") or Lite
        // ("tavrelLite") edition.
        Dimension::getInstance().initDimension(
            {"fn", "ulvex", run.full ? "tavrel" : "tavrelLite", "production", "official"});
        BrandThemeManager::getInstance().setCurrentThemeByIndex(0);
        TavrelWidgetsBinding::ensureInitialized();
        LanguageRegionRepo::setPlatformLocaleTextForTesting([] { return QStringLiteral("en_US"); });
        KitManagers managers;

        // The engine composes frames of its (hidden) view, as under the host.
        engine::Engine engine(run.full ? 960 : 1430, run.full ? 600 : 1300, QString());
        QWidget& view = *engine.view();
        if (!run.full) {
            // The Lite host shows its window; layouts then follow its size at once.
            view.setAttribute(Qt::WA_DontShowOnScreen);
            view.show();
        }
        auto* layout = new QVBoxLayout(&view);
        layout->setContentsMargins(0, 0, 0, 0);
        auto* appRoot = new AppRoot(StringLocale::getInstance(), &view);
        layout->addWidget(appRoot);
        // No dialog may exist before the first frame; the full edition's agreement has to wait for
        // it.
        check(DialogLayer::countOf(&view) == 0, QStringLiteral("a dialog before the first frame"));
        appRoot->show();
        check(spinUntil([&] { return engine.framesComposed() > 0; }), QStringLiteral("no frame"));

        if (run.what == KitRun::firstStart) {
            check(spinUntil([&] { return DialogLayer::countOf(&view) == 1; }),
                  QStringLiteral("no agreement after the first frame"));
            DialogLayer* layer = DialogLayer::topOf(&view);
            auto* user =
                layer ? layer->findChild<QWidget*>(QStringLiteral("AgreementUserRow")) : nullptr;
            auto* privacy =
                layer ? layer->findChild<QWidget*>(QStringLiteral("AgreementPrivacyRow")) : nullptr;
            check(user && privacy, QStringLiteral("the agreement's rows"));
            if (user && privacy) {
                // Clicking 4 px in, at mid-height, hits the start of each row. Both rows must be
                // clicked before Return accepts.
                clickAt(user, QPointF(4, user->height() / 2.0));
                clickAt(privacy, QPointF(4, privacy->height() / 2.0));
                key(layer->content(), Qt::Key_Return);
            }
            check(spinUntil([&] { return DialogLayer::countOf(&view) == 0; }),
                  QStringLiteral("the agreement stays after Enter"));
            // The preference file is looked for anywhere under drive_c/users, retrying until the
            // UI has written it.
            const std::string file = root + "/drive_c/users";
            std::string last;
            bool stored = spinUntil([&] {
                for (const auto& e : std::filesystem::recursive_directory_iterator(file)) {
                    if (e.path().filename() != PreferenceStore::kFileName) continue;
                    QFile f(QString::fromStdString(e.path().string()));
                    if (!f.open(QIODevice::ReadOnly)) continue;
                    // Parsing without exceptions yields a discarded value on bad JSON, which fails
                    // is_object(), so a half-written file is simply retried on the next pass.
                    const auto json =
                        nlohmann::json::parse(f.readAll().toStdString(), nullptr, false);
                    const auto it =
                        json.is_object() ? json.find("tavrel::_agreement_accepted") : json.end();
                    // The stored key carries the "tavrel::" prefix, and its value must be the JSON
                    // boolean true.
                    if (it != json.end() && *it == true) return true;
                    last = f.readAll().toStdString();
                }
                return false;
            });
            check(stored, QStringLiteral("_agreement_accepted is not true in the preference file"));
        } else if (run.what == KitRun::secondStart) {
            // Twenty event drains give start-up the chance to raise a dialog if it were going to.
            // The flag written by the first run must be read back here through SpUtil, in a new
            // process.
            for (int i = 0; i < 20; ++i) drainEvents();
            check(SpUtil::getInstance().getBool(QStringLiteral("_agreement_accepted")),
                  QStringLiteral("the stored flag"));
            check(DialogLayer::countOf(&view) == 0, QStringLiteral("the agreement again"));
        } else {
            for (int i = 0; i < 20; ++i) drainEvents();
            check(DialogLayer::countOf(&view) == 0, QStringLiteral("an agreement in Lite"));
            // QPointer turns null if the resize deletes and rebuilds these widgets, and the check
            // after the resize catches that.
            QPointer<LiteApp> lite = view.findChild<LiteApp*>();
            QPointer<XLabel> title =
                lite ? lite->findChild<XLabel*>(QStringLiteral("title")) : nullptr;
            check(lite && title, QStringLiteral("the Lite root and its title"));
            if (lite && title) {
                const double before = title->font().pointSizeF();
                const int heightBefore = title->sizeHint().height();
                // Halving both sides should halve the scale factor, the font's point size, and the
                // title's size-hint height to within one pixel. For example, a 40 px hint must
                // become 19 to 21.
                view.resize(715, 650);
                drainEvents();
                check(lite && title, QStringLiteral("widgets replaced by the resize"));
                if (lite && title) {
                    check(std::abs(lite->units().factor() - 0.5) < 1e-9,
                          QStringLiteral("factor ") + QString::number(lite->units().factor()));
                    check(std::abs(title->font().pointSizeF() - before / 2) < 1e-9,
                          QStringLiteral("font ") + QString::number(title->font().pointSizeF()));
                    check(std::abs(title->sizeHint().height() - heightBefore / 2.0) <= 1,
                          QStringLiteral("painted height ") +
                              QString::number(title->sizeHint().height()) + u'/' +
                              QString::number(heightBefore));
                }
            }
        }
        // A last drain runs pending work while the managers and engine still exist.
        drainEvents();
    }
    check.finish();
}

// A machine for the runs of one test: made by the test, inherited by its child processes.
class RunMachine {
public:
    // Only the outermost RunMachine creates the temporary directory and sets the variable. Child
    // processes find it already set and reuse the parent's machine, so one run's files are seen by
    // the next.
    RunMachine() {
        if (qEnvironmentVariableIsSet(kVariable)) return;
        _dir = std::make_unique<QTemporaryDir>();
        qputenv(kVariable, _dir->path().toUtf8());
    }
    ~RunMachine() {
        // The variable is cleared only by the object that set it, when that object also drops the
        // directory.
        if (_dir) qunsetenv(kVariable);
    }

private:
    static constexpr const char* kVariable = "TAVREL_KIT_E2E_MACHINE";
    std::unique_ptr<QTemporaryDir> _dir;
};

// The two runs share one machine in order. The first accepts the agreement and the second must
// start without it.
TEST(KitEndToEnd, FullAsksForTheAgreementOnceOnAMachine) {
    RunMachine machine;
    const KitRun runs[] = {{"first start", true, KitRun::firstStart},
                           {"second start", true, KitRun::secondStart}};
    runEachInFreshProcess(runs, runKitCase);
}

// A single Lite run on its own machine, which checks for no agreement and then the in-place
// rescale.
TEST(KitEndToEnd, LiteShowsNoAgreementAndScalesInPlace) {
    RunMachine machine;
    const KitRun runs[] = {{"lite", false, KitRun::liteResize}};
    runEachInFreshProcess(runs, runKitCase);
}

}  // namespace
}  // namespace tavrel::test
