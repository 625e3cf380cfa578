// The page frame and its update controls over the real managers, started as the app starts
// them, on a tiny machine against the HTTPS backend. The backend offers an update of the
// edition's own program and serves its installer in slow pieces; the shell records what it
// is asked to start and the process's exit is a hook. Lite: the update bar downloads,
// asks, and installs. Full: the update centre opens by itself once, a tab round trip keeps
// the frame, and the centre's line downloads and installs the same way. Each run is a
// process of its own (edition settings and managers are set once per process).
#include <gtest/gtest.h>

#include <QFile>
#include <QTemporaryDir>
#include <QVBoxLayout>
#include <atomic>
#include <filesystem>
#include <nlohmann/json.hpp>

#include "../app/manager/mod/catalogue_chain_fixture.h"
#include "../ui/kit/kit_fixture.h"
#include "e2e/ready_manager.h"
#include "edition/dimension.h"
#include "edition/flavors.h"
#include "facility/download/download_manager.h"
#include "generated/l10n.h"
#include "manager/auto_task/windows_auto_task.h"
#include "manager/business/business.h"
#include "manager/business/business_api.h"
#include "manager/business/cache_manager.h"
#include "manager/business/environment.h"
#include "manager/database/database_mgr.h"
#include "manager/database/sp.h"
#include "manager/gaming/gaming_manager.h"
#include "manager/init_mgr.h"
#include "manager/local_apps/local_apps_repo.h"
#include "manager/local_apps/windows_default_games.h"
#include "manager/local_apps/windows_steam_games.h"
#include "manager/locale/language_region_repo.h"
#include "manager/locale/string_locale.h"
#include "manager/mod/windows_3d_mod_repo.h"
#include "manager/ota/ota_download_ops.h"
#include "manager/ota/tavrel_ota.h"
#include "platform/linux/machine.h"
#include "platform/seam/process_exit.h"
#include "platform/seam/shell.h"
#include "support/fake_tray.h"
#include "support/fresh_process.h"
#include "support/loopback_backend.h"
#include "support/machine_fixture.h"
#include "support/seam_guard.h"
#include "support/test_ca.h"
#include "ui/app_root.h"
#include "ui/page/common/action_bar.h"
#include "ui/page/full/full_main_page.h"
#include "ui/page/game/game_managers.h"
#include "ui/router/tavrel_router.h"
#include "ui/tavrel_widgets_binding.h"
#include "ui/theme/brand_theme.h"
#include "ui/widget/dialog/base_dialog.h"
#include "ui/widget/icon_box.h"
#include "ui/widget/ota/ota_bar.h"
#include "ui/widget/ota/ota_dialog_content.h"
#include "ui/widget/ota/ota_item_control.h"
#include "ui/widget/ota/ota_ui.h"
#include "ui/widget/progress_button.h"
#include "ui/widget/x_label.h"
#include "utils/windows_api.h"
#include "utils/windows_utils.h"

namespace tavrel::test {
namespace {

// What leaves the process: programs started through the shell, and the exit.
struct Outside : platform::ShellApi, platform::ProcessExitApi {
    QStringList events;  // "launch <file>", "exit"
    std::function<void()> atExit;

    std::int32_t shellExecuteExW(platform::ShellExecuteInfo* info) override {
        events << QStringLiteral("launch ") +
                      (info && info->lpFile ? QString::fromStdU16String(info->lpFile) : QString());
        return 1;
    }
    void exit(int) override {
        if (atExit) atExit();
        events << QStringLiteral("exit");
    }
    void exitProcess(unsigned) override { events << QStringLiteral("exitProcess"); }
    int count(const QString& prefix) const {
        int n = 0;
        for (const auto& e : events) n += e.startsWith(prefix) ? 1 : 0;
        return n;
    }
};

constexpr const char* kInstallerPath = "/files/setup_9.0.0.0.exe";

std::string envelope(const std::string& body) {
    return R"({"head":{"ret":0},"body":)" + body + "}";
}

// The managers of the start-up on the current machine: the update manager with the real
// download side, the database and the game repositories the pages load from (their catalogue
// is served too), and the game monitor's manager; the others this path does not touch are
// ready at once.
struct FrameManagers {
    LoopbackBackend backend;
    std::string installer;          // the bytes served
    std::atomic<bool> offer{true};  // whether the backend offers the update
    ReadyManager autoTaskStep{QStringLiteral("WindowsAutoTask")};
    ReadyManager media{QStringLiteral("Windows3DMediaRepo")};
    ReadyManager shader{QStringLiteral("WindowsVideoShaderRepo")};
    ReadyManager report{QStringLiteral("ReportManager")};
    Environment* environment = nullptr;
    std::unique_ptr<Business> business;
    CacheManager cache;
    std::unique_ptr<download::DownloadManager> downloadManager;
    std::unique_ptr<OtaDownloads> downloads;
    std::unique_ptr<TavrelOta> ota;
    std::unique_ptr<DatabaseManager> db;
    WindowsSteamGames steam;
    std::unique_ptr<LocalAppsRepo> apps;
    std::unique_ptr<Windows3DModRepo> mods;
    std::unique_ptr<GamingManager> gaming;
    // The page's copy of the periodic task's flag; the task itself is not part of this path.
    WindowsAutoTask autoTask{WindowsAutoTask::Deps{}};
    std::unique_ptr<InitMgr> init;

    // The managers the game pages take.
    GameManagers pages() { return GameManagers{*mods, *apps, *gaming, *ota, autoTask}; }

    explicit FrameManagers(const std::string& machineRoot) {
        // 256 KiB in pieces of 32 KiB, 150 ms apart: the progress moves several times.
        installer.resize(256 * 1024);
        for (std::size_t i = 0; i < installer.size(); ++i) installer[i] = char((i * 131) % 251);
        const std::string served = machineRoot + "/served/setup.exe";
        writeNative(served, installer);
        backend.answerWith("GET", kInstallerPath, [served](const RecordedRequest& r) {
            Answer a = fileAnswer(r, ServedFile{served, "\"e1\"", "", false});
            a.contentType = "application/octet-stream";
            a.tricklePiece = 32 * 1024;
            a.trickleGap = std::chrono::milliseconds(150);
            return a;
        });
        const int type = static_cast<int>(mainModuleType());
        backend.answer(
            "POST", RestClient::kQuerySupportOtaModulePath,
            Answer{.body = envelope(R"({"ret":0,"module_list":[)" + std::to_string(type) + "]}")});
        const std::string md5 =
            QCryptographicHash::hash(QByteArray::fromStdString(installer), QCryptographicHash::Md5)
                .toHex()
                .toStdString();
        const nlohmann::json record = {{"module_type", type},
                                       {"version", "9.0.0.0"},
                                       {"url", backend.baseUrl().toStdString() + kInstallerPath},
                                       {"md5", md5},
                                       {"size", installer.size()},
                                       {"is_force", false},
                                       {"file_name", "setup_9.0.0.0.exe"}};
        backend.answerWith(
            "POST", RestClient::kQueryOTAPath, [this, record](const RecordedRequest&) {
                const nlohmann::json infos =
                    offer ? nlohmann::json::array({record}) : nlohmann::json::array();
                return Answer{.body = envelope(R"({"ret":0,"ota_infos":)" + infos.dump() + "}")};
            });

        // The screens read the app's own environment, so the start-up reads that one.
        environment = &Environment::getInstance();
        BusinessOptions b;
        b.baseUrl = backend.baseUrl();
        b.tls = TestCa::shared().clientTls();
        b.environment = environment;
        business = std::make_unique<Business>(std::move(b));
        download::DownloadOptions o = download::defaultDownloadOptions();
        o.tls = TestCa::shared().clientTls();
        downloadManager = std::make_unique<download::DownloadManager>(std::move(o));
        downloads = std::make_unique<OtaDownloads>(
            *downloadManager, [] { return WindowsUtils::getOwnDataDir(QStringLiteral("ota")); });
        // The install's waits (2 s before the installer) pass at once, giving the loop a turn.
        ota = std::make_unique<TavrelOta>(TavrelOta::Deps{
            business.get(), &cache, &SpUtil::getInstance(), downloads.get(), environment,
            [](std::chrono::milliseconds) -> QCoro::Task<> { co_return; }});
        downloads->attach(ota.get());
        setOtaForUiTesting(ota.get());

        // The catalogue the repositories load: one game, not on this machine.
        const std::string base = backend.baseUrl().toStdString();
        backend.answer("POST", RestClient::kGetGameFileUrlPath,
                       Answer{.body = urlAnswer(base + "/catalogue.json")});
        backend.answer("GET", "/catalogue.json", Answer{.body = catalogueDoc({1})});
        db = std::make_unique<DatabaseManager>(
            [] { return std::optional<QString>(QStringLiteral("C:\\db")); });
        apps = std::make_unique<LocalAppsRepo>(LocalAppsRepo::Deps{
            db.get(), environment, {&WindowsDefaultGames::getInstance(), &steam}, {}, {}});
        Windows3DModRepo::Deps d;
        d.databaseManager = db.get();
        d.selectedApps = &apps->selectedApps;
        d.environment = environment;
        d.business = business.get();
        d.spUtil = &SpUtil::getInstance();
        d.downloads = downloadManager.get();
        d.catalogueHttp.tls = TestCa::shared().clientTls();
        d.reportEvent = [](QString, nlohmann::ordered_json) {};
        d.clearUse3D = [this](LocalApp app) {
            return apps->setWindowsLocalGameUse3D(std::move(app));
        };
        mods = std::make_unique<Windows3DModRepo>(std::move(d));
        GamingManager::Deps g;
        g.modRepo = mods.get();
        g.reportEvent = [](QString, nlohmann::ordered_json) {};
        gaming = std::make_unique<GamingManager>(std::move(g));

        InitMgr::Steps steps;
        steps.printDimension = [] {};
        steps.spUtil = &SpUtil::getInstance();
        steps.languageRegionRepo = &LanguageRegionRepo::getInstance();
        steps.environment = environment;
        steps.business = business.get();
        steps.databaseManager = db.get();
        steps.localAppsRepo = apps.get();
        steps.windows3DModRepo = mods.get();
        steps.gamingManager = gaming.get();
        steps.windowsAutoTask = &autoTaskStep;
        steps.windows3DMediaRepo = &media;
        steps.windowsVideoShaderRepo = &shader;
        steps.tavrelOta = ota.get();
        steps.setUpPlayerCore = [] {};
        steps.reportManager = &report;
        init = std::make_unique<InitMgr>(std::move(steps));
    }
    ~FrameManagers() {
        setGameManagersForUiTesting(nullptr);
        setOtaForUiTesting(nullptr);
    }
};

struct FrameRun {
    const char* name;
    bool full;
};

// The label the control shows now ("" when it is no progress button).
QString progressLabel(OtaItemControl* control) {
    auto* smooth = control ? qobject_cast<SmoothProgressButton*>(control->control()) : nullptr;
    return smooth ? smooth->button()->label()->text() : QString();
}

// Taps the control's download button, then follows its label through the download: the
// percentage rises (at least two different values, each above the last) and the control ends
// as "Install Update".
void downloadThroughTheControl(ChildChecks& check, OtaItemControl* control) {
    check(control && control->spec().label == S::current.str_download_update(),
          QStringLiteral("the control offers the download: ") +
              (control ? control->spec().label : QStringLiteral("none")));
    if (!control || !control->control()) return;
    clickAt(control->control());
    QStringList seen;
    const bool downloaded = spinUntil(
        [&] {
            const QString label = progressLabel(control);
            if (label.endsWith(u'%') && (seen.isEmpty() || seen.last() != label)) seen << label;
            return control->item() && control->item()->status == int(OtaStatus::downloaded);
        },
        60'000);
    check(downloaded, QStringLiteral("the download did not end; labels ") + seen.join(u' '));
    bool rising = seen.size() >= 2;
    for (qsizetype i = 1; i < seen.size(); ++i) {
        if (seen[i].chopped(1).toInt() <= seen[i - 1].chopped(1).toInt()) rising = false;
    }
    check(rising, QStringLiteral("the progress label did not rise: ") + seen.join(u' '));
    spinUntil([&] { return progressLabel(control) == S::current.str_install_update(); });
    check(progressLabel(control) == S::current.str_install_update(),
          QStringLiteral("after the download: ") + progressLabel(control));
}

// Taps "Install Update", waits for the confirmation (the file check runs on a worker) and
// confirms: the downloaded installer is started and then the app ends.
void installThroughTheControl(ChildChecks& check, QWidget& view, OtaItemControl* control,
                              Outside& outside) {
    if (!control || !control->control()) return;
    const int dialogsBefore = DialogLayer::countOf(&view);
    clickAt(control->control());
    check(
        spinUntil([&] { return view.findChild<QWidget*>(QStringLiteral("AlertConfirm")); }, 30'000),
        QStringLiteral("no install confirmation"));
    check(DialogLayer::countOf(&view) == dialogsBefore + 1, QStringLiteral("dialogs stacked"));
    check(outside.count(QStringLiteral("launch")) == 0, QStringLiteral("launched before Confirm"));
    auto* confirm = view.findChild<QWidget*>(QStringLiteral("AlertConfirm"));
    if (!confirm) return;
    clickAt(confirm);
    check(spinUntil([&] { return outside.count(QStringLiteral("exit")) > 0; }, 30'000),
          QStringLiteral("the app did not end"));
    const QString expected = QStringLiteral("launch ") +
                             WindowsUtils::getOwnDataDir(QStringLiteral("ota")) +
                             QStringLiteral("\\setup_9.0.0.0.exe");
    check(outside.events == QStringList({expected, QStringLiteral("exit")}),
          QStringLiteral("outside: ") + outside.events.join(QStringLiteral(", ")));
}

DialogLayer* layerOf(QWidget* w) {
    for (; w; w = w->parentWidget())
        if (auto* layer = qobject_cast<DialogLayer*>(w)) return layer;
    return nullptr;
}

// Ticks both rows of the agreement and presses Enter (the agreement is the top dialog).
void acceptAgreement(ChildChecks& check, QWidget& view) {
    auto* user = view.findChild<QWidget*>(QStringLiteral("AgreementUserRow"));
    auto* privacy = view.findChild<QWidget*>(QStringLiteral("AgreementPrivacyRow"));
    check(user && privacy, QStringLiteral("no agreement"));
    if (!user || !privacy) return;
    clickAt(user, QPointF(4, user->height() / 2.0));
    clickAt(privacy, QPointF(4, privacy->height() / 2.0));
    key(layerOf(user)->content(), Qt::Key_Return);
}

bool agreementOnDisk(const std::string& root) {
    for (const auto& e : std::filesystem::recursive_directory_iterator(root + "/drive_c/users")) {
        if (e.path().filename() != PreferenceStore::kFileName) continue;
        QFile f(QString::fromStdString(e.path().string()));
        if (!f.open(QIODevice::ReadOnly)) continue;
        const auto json = nlohmann::json::parse(f.readAll().toStdString(), nullptr, false);
        const auto it = json.is_object() ? json.find("tavrel::_agreement_accepted") : json.end();
        if (it != json.end() && *it == true) return true;
    }
    return false;
}

int dialogs(QWidget& view) {
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    return DialogLayer::countOf(&view);
}

int centres(QWidget& view) {
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    return int(view.findChildren<OtaDialogContent*>().size());
}

void runFull(ChildChecks& check, FrameManagers& m, QWidget& view, FakeTray& tray, Outside& outside,
             const std::string& root) {
    auto* page = view.findChild<FullMainPage*>();
    auto* bar = page ? page->findChild<ActionBar*>() : nullptr;
    check(page && bar, QStringLiteral("the full page and its title bar"));
    if (!page || !bar) return;

    // A fresh machine: the agreement after the first frame; the normal notice waits for it
    // and then opens the centre by itself, once.
    check(spinUntil([&] { return view.findChild<QWidget*>(QStringLiteral("AgreementUserRow")); },
                    30'000),
          QStringLiteral("the agreement did not open"));
    check(spinUntil([&] { return m.ota->updateType.value() == OtaUpdateType::normal; }, 30'000),
          QStringLiteral("no notice of the offered update"));
    for (int i = 0; i < 10; ++i) drainEvents();
    check(centres(view) == 0, QStringLiteral("the centre opened over the agreement"));

    // Quit right after the agreement: the exit comes after the flag is on disk.
    bool storedAtExit = false, iconGoneAtExit = false;
    outside.atExit = [&] {
        storedAtExit = agreementOnDisk(root);
        iconGoneAtExit = tray.destroyed;
    };
    acceptAgreement(check, view);
    tray.clickMenu(QStringLiteral("exit"));
    check(outside.events == QStringList{QStringLiteral("exit")},
          QStringLiteral("Quit: ") + outside.events.join(u' '));
    check(storedAtExit, QStringLiteral("the exit came before the agreement was stored"));
    check(iconGoneAtExit, QStringLiteral("the icon was still there at the exit"));
    outside.events.clear();
    outside.atExit = nullptr;

    // Entered: the waiting notice opens the centre.
    check(spinUntil([&] { return centres(view) == 1; }, 30'000),
          QStringLiteral("the centre did not open after the agreement"));
    auto* content = view.findChild<OtaDialogContent*>();
    if (!content) return;
    clickAt(content->closeIcon());
    check(spinUntil([&] { return centres(view) == 0; }), QStringLiteral("the centre stays"));
    QWidget* badge =
        bar->otaIcon() ? bar->otaIcon()->findChild<QWidget*>(QStringLiteral("badge")) : nullptr;
    check(badge && badge->isVisible(), QStringLiteral("no badge while the update is offered"));
    check(spinUntil([&] { return dialogs(view) == 0; }), QStringLiteral("a dialog stays"));

    // The offer goes and comes back: a second normal notice.
    m.offer = false;
    runTask(m.ota->checkAllOta(), 30'000);
    check(m.ota->updateType.value() == OtaUpdateType::none, QStringLiteral("still a notice"));
    check(badge && !badge->isVisible(), QStringLiteral("a badge without an update"));
    m.offer = true;
    runTask(m.ota->checkAllOta(), 30'000);
    check(m.ota->updateType.value() == OtaUpdateType::normal, QStringLiteral("no second notice"));
    for (int i = 0; i < 10; ++i) drainEvents();
    check(centres(view) == 0, QStringLiteral("the second normal notice opened the centre again"));
    check(badge && badge->isVisible(), QStringLiteral("the badge left"));

    // A tab round trip: the video tab's notice, then the game branch as it was.
    Router& router = TavrelRouterConfig::getConfig();
    QWidget* gamePage = router.shell()->currentNavigator()->top();
    clickAt(page->tabItem(FullPageTab::video3d));
    QWidget* videoPage = router.shell()->currentNavigator()->top();
    QWidget* library = videoPage && videoPage->objectName() != QStringLiteral("VideoPage")
                           ? videoPage->findChild<QWidget*>(QStringLiteral("VideoPage"))
                           : videoPage;
    check(library && library->isVisible(),
          QStringLiteral("the video tab's library page: ") +
              (library ? QStringLiteral("hidden") : QStringLiteral("none")));
    clickAt(page->tabItem(FullPageTab::game));
    check(router.shell()->currentNavigator()->top() == gamePage && gamePage->isVisible(),
          QStringLiteral("the game branch did not come back"));
    check(page->viewModel()->selectTab() == FullPageTab::game, QStringLiteral("selected tab"));

    // The centre from the icon; its line downloads and installs.
    auto* icon = bar->otaIcon() ? bar->otaIcon()->findChild<IconBox*>() : nullptr;
    check(icon != nullptr, QStringLiteral("no update icon"));
    if (!icon) return;
    clickAt(icon);
    check(centres(view) == 1, QStringLiteral("the icon opened no centre"));
    content = view.findChild<OtaDialogContent*>();
    OtaItemLineWidget* line = content ? content->lineOf(mainModuleType()) : nullptr;
    check(line != nullptr, QStringLiteral("no line of the program"));
    if (!line) return;
    check(line->tagText().startsWith(QStringLiteral("Updatable ")) &&
              line->tagText().endsWith(QStringLiteral("9.0.0.0")),
          QStringLiteral("tag ") + line->tagText());
    downloadThroughTheControl(check, line->control());
    installThroughTheControl(check, view, line->control(), outside);
}

void runLite(ChildChecks& check, QWidget& view, Outside& outside) {
    for (int i = 0; i < 10; ++i) drainEvents();
    check(DialogLayer::countOf(&view) == 0, QStringLiteral("a dialog in Lite"));
    // The update bar stands in the game list's column, shown once the page's first load ends.
    OtaBar* bar = nullptr;
    spinUntil([&] { return (bar = view.findChild<OtaBar*>()) != nullptr; }, 30'000);
    check(bar != nullptr, QStringLiteral("no update bar"));
    if (!bar) return;
    spinUntil([&] { return bar->control()->spec().label == S::current.str_download_update(); });
    downloadThroughTheControl(check, bar->control());
    installThroughTheControl(check, view, bar->control(), outside);
}

[[noreturn]] void runFrameCase(const FrameRun& run) {
    ChildChecks check;
    {
        MachineBuilder machine;
        std::filesystem::create_directories(machine.driveC() + "/db");
        Dimension::getInstance().initDimension(
            {"fn", "ulvex", run.full ? "tavrel" : "tavrelLite", "production", "official"});
        BrandThemeManager::getInstance().setCurrentThemeByIndex(0);
        TavrelWidgetsBinding::ensureInitialized();
        LanguageRegionRepo::setPlatformLocaleTextForTesting([] { return QStringLiteral("en_US"); });
        FakeTray tray;
        test::SeamGuard instanceSeam(&TrayFacility::setInstanceForTesting, &tray);
        Outside outside;
        test::SeamGuard shellSeam(&platform::setShellApiForTest, &outside);
        test::SeamGuard processExitSeam(&platform::setProcessExitApiForTest, &outside);
        test::SeamGuard delaySeam(&WindowsAPI::setDelayForTest,
                                  [](std::chrono::microseconds) -> QCoro::Task<> { co_return; });

        FrameManagers m(machine.root());
        // The Lite page loads from these managers; the full run's update road needs no game
        // page, and its library keeps the process's (never started, so it stays loading).
        const GameManagers pages = m.pages();
        if (!run.full) setGameManagersForUiTesting(&pages);
        // As the app entry: the start-up runs while the window is built once the environment
        // and the language are ready.
        QCoro::Task<> started = m.init->init();
        check(spinUntil(
                  [&] {
                      return m.environment->dataReady.value() &&
                             LanguageRegionRepo::getInstance().dataReady.value();
                  },
                  30'000),
              QStringLiteral("environment and language not ready"));
        QWidget view;
        view.resize(run.full ? 960 : 715, run.full ? 600 : 650);
        auto* layout = new QVBoxLayout(&view);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->addWidget(new AppRoot(StringLocale::getInstance(), &view));
        view.show();
        runTask(std::move(started), 60'000);

        if (run.full) {
            runFull(check, m, view, tray, outside, machine.root());
        } else {
            runLite(check, view, outside);
        }
        drainEvents();
    }
    check.finish();
}

TEST(FrameEndToEnd, LiteUpdateBarDownloadsAsksAndInstalls) {
    const FrameRun runs[] = {{"lite", false}};
    runEachInFreshProcess(runs, runFrameCase);
}

TEST(FrameEndToEnd, FullCentreOpensOnceTheTabsKeepTheFrameAndTheLineInstalls) {
    const FrameRun runs[] = {{"full", true}};
    runEachInFreshProcess(runs, runFrameCase);
}

}  // namespace
}  // namespace tavrel::test
