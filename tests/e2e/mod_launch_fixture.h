/*
 * Builds one machine and one HTTPS backend for the end-to-end tests, then starts the real managers
 * against them. SetUp writes a scanned Steam layout with game 101, its folder, a fake executable
 * and the user's config. It also points the backend's answers at a catalogue, a mod zip, a cover
 * and a config, and wires the game monitor and a fake shell into the global seams. Tests call
 * startManagers after any extra backend answers, then drive repo and gaming; TearDown stops the
 * game and unhooks those seams before destroying the managers. The three virtual hooks let a
 * subclass change the catalogue's name and tag and the second game.
 */
#pragma once

#include <gtest/gtest.h>
#include <signal.h>

#include <QBuffer>
#include <QCryptographicHash>
#include <QImage>
#include <QProcess>
#include <filesystem>
#include <fstream>

#include "../app/manager/local_apps/scanner_machine_fixture.h"
#include "../app/manager/mod/catalogue_chain_fixture.h"
#include "../app/manager/mod/mod_files_fixture.h"
#include "e2e/ready_manager.h"
#include "edition/flavors.h"
#include "engine/binary_messenger.h"
#include "facility/download/download_manager.h"
#include "manager/business/business.h"
#include "manager/business/environment.h"
#include "manager/database/database_mgr.h"
#include "manager/database/sp.h"
#include "manager/gaming/gaming_manager.h"
#include "manager/init_mgr.h"
#include "manager/local_apps/local_apps_repo.h"
#include "manager/local_apps/windows_default_games.h"
#include "manager/local_apps/windows_steam_games.h"
#include "manager/locale/language_region_repo.h"
#include "manager/mod/windows_3d_mod_repo.h"
#include "platform/seam/shell.h"
#include "standins/ravost/ravost_plugin.h"
#include "support/app_preferences_fixture.h"
#include "support/log_capture.h"
#include "support/loopback_backend.h"
#include "support/qt_test_util.h"
#include "ui/channel/method_channel_ravost.h"

namespace tavrel::test {

// The launcher: a game's launch command starts the game's executable.
class LaunchingShell final : public platform::ShellApi {
public:
    // Compared whole against the shell request's file, after the UTF-16 file is converted to a
    // std::string; a request for any other string starts nothing.
    std::string command;  // what the launcher answers to
    std::string exe;      // the native path it starts
    QProcess game;

    // Returns 1 only when the file matches command and the process reports started within 10
    // seconds; a null info, a null file or another command returns 0 without touching the process.
    std::int32_t shellExecuteExW(platform::ShellExecuteInfo* info) override {
        if (!info || !info->lpFile ||
            QString::fromStdU16String(info->lpFile).toStdString() != command)
            return 0;
        game.setProgram(QString::fromStdString(exe));
        game.start();
        return game.waitForStarted(10'000) ? 1 : 0;
    }
};

// The cover the catalogue names: a plain green picture.
inline std::string coverPng() {
    // Encodes the filled image into an in-memory buffer and returns the PNG bytes, which SetUp
    // serves at /cover.png.
    QImage image(228, 342, QImage::Format_ARGB32);
    image.fill(QColor(20, 200, 60));
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes.toStdString();
}

// Lowercase hex MD5 of the file's bytes; the catalogue uses it for the mod archive, while the
// config's MD5 in SetUp is uppercased.
inline std::string md5Of(const std::string& native) {
    return QCryptographicHash::hash(QByteArray::fromStdString(readNative(native)),
                                    QCryptographicHash::Md5)
        .toHex()
        .toStdString();
}

// Every entry below the machine root except the listed folders (relative, '/'-separated).
inline Tree treeExcept(const std::string& root, const std::vector<std::string>& skipped) {
    // A name is dropped when it equals a skipped entry or starts with that entry plus '/':
    // skipping "served" drops "served" and "served/mod.zip" but keeps "served2/x".
    Tree all = treeOf(root), out;
    for (const auto& [name, what] : all) {
        bool skip = false;
        for (const auto& s : skipped)
            if (name == s || name.rfind(s + "/", 0) == 0) skip = true;
        if (!skip) out[name] = what;
    }
    return out;
}

// The names whose entries differ between two trees.
inline std::vector<std::string> changedNames(const Tree& a, const Tree& b) {
    // Names from a come first, flagged when b lacks them or holds another value, then names only
    // in b: a={x:1,y:2}, b={y:3,z:4} gives x, y, z. An empty result means both trees are equal.
    std::vector<std::string> out;
    for (const auto& [name, what] : a)
        if (!b.count(name) || b.at(name) != what) out.push_back(name);
    for (const auto& [name, what] : b)
        if (!a.count(name)) out.push_back(name);
    return out;
}

// One machine and backend for the core path: a Steam game with its own proxy library, the
// catalogue naming it (catalogueGameName()), the mod archive and a config file kept in the
// user's documents, the game monitor on its channels and a launcher that starts the game.
class ModLaunchEndToEnd : public ::testing::Test {
protected:
    // Read inside SetUp, which runs on the finished test object, so a subclass override shapes the
    // machine and catalogue built below.
    virtual std::string catalogueGameName() const { return "Game One"; }
    // Whether the machine also holds an installed game the catalogue lacks.
    virtual bool withUncataloguedGame() const { return true; }
    // The catalogue's "show_tag" for the game.
    virtual int showTag() const { return 1; }

    void SetUp() override {
        // The locale lives on a singleton, so the value before the test is kept here and put back
        // in TearDown.
        savedLocale = LanguageRegionRepo::getInstance().appLocale;
        LanguageRegionRepo::getInstance().appLocale =
            AppLocale{QStringLiteral("en"), QStringLiteral(""), QStringLiteral("US")};

        // One Steam game with its own proxy library and add-on folder.
        layout.steamInstalled();
        // The library list names apps 101 and 202 in the Steam folder; a manifest for 202 exists
        // only when withUncataloguedGame is true.
        layout.libraryList(
            "\"libraryfolders\"\n{\n\t\"0\"\n\t{\n\t\t\"path\"\t\t\"c:\\\\program files "
            "(x86)\\\\steam\"\n\t\t\"apps\"\n\t\t{"
            "\n\t\t\t\"101\"\t\t\"1\"\n\t\t\t\"202\"\t\t\"1\"\n\t\t}\n\t}\n}\n");
        layout.manifest(layout.steamRoot(), "appmanifest_101.acf", "101", "Game One", "game one");
        if (withUncataloguedGame()) {
            // An installed game the catalogue lacks.
            layout.manifest(layout.steamRoot(), "appmanifest_202.acf", "202", "Other Game",
                            "other game");
            writeNative(layout.steamRoot() + "/steamapps/common/other game/other.exe", "OTHER");
        }
        // The mod is placed into this folder; its own dxgi.dll and own.addon exist beforehand so
        // the tests can see the mod's files replace them and the originals return.
        game = layout.steamRoot() + "/steamapps/common/game one";
        writeNative(game + "/dxgi.dll", "GAME-DXGI");
        writeNative(game + "/addon/own.addon", "own addon");
        // The helper binary becomes game.exe, the process the shell starts and whose run and exit
        // the monitor reports.
        fs::copy_file(TAVREL_TEST_HELPER_DIR "/fake_game", game + "/game.exe");
        // The user's own config file where the catalogue's belongs.
        userConfig = machine.profile() + "/Documents/Game One/settings.ini";
        writeNative(userConfig, "USER SETTINGS");
        // Excluded from outsideTheApp as "drive_c/db", since the database manager started below is
        // given C:\db.
        fs::create_directories(machine.driveC() + "/db");
        writeStoredPreferences(machine, "{}");

        // The backend: the catalogue's address, the catalogue, the mod archive, the config.
        const std::string zip = machine.root() + "/served/mod.zip";
        // The directory entry is flagged by the third field; the file texts are exactly what the
        // tests later read back from the game folder.
        makeZip(zip, {{"dxgi.dll", "MOD-DXGI"},
                      {"reshade-shaders/", "", true},
                      {"reshade-shaders/a.fx", "shader a"},
                      {"addon/x.addon", "addon x"}});
        const std::string config = "CATALOGUE SETTINGS";
        const std::string base = backend.baseUrl().toStdString();
        // steam_id 101 ties this entry to the manifest above and mod_relative_path matches its
        // install folder "game one"; the catalogue's own id is 1, the id shownGame looks for.
        Json catalogue = {
            {"games",
             Json::array({Json{
                 {"id", 1},
                 {"name", catalogueGameName()},
                 {"platforms", Json::array({1})},
                 {"game_type", 1},
                 {"game_source", 1},
                 {"cover_image_url", base + "/cover.png"},
                 {"use_config_file", true},
                 {"mod_file", {{"version", 3}, {"md5", md5Of(zip)}, {"url", base + "/mod.zip"}}},
                 {"config_file",
                  {{"version", 2},
                   {"md5", QCryptographicHash::hash(QByteArray::fromStdString(config),
                                                    QCryptographicHash::Md5)
                               .toHex()
                               .toUpper()
                               .toStdString()},
                   {"url", base + "/settings.ini"}}},
                 {"steam_config",
                  {{"steam_id", "101"},
                   {"show_tag", showTag()},
                   {"mod_relative_path", "game one"},
                   {"config_path_type", 4},
                   {"config_relative_path", "Game One/settings.ini"}}}}})},
            {"update_time", 1700000000}};
        // The catalogue address is answered by the API's POST, so the catalogue's URL comes from
        // the backend, not from local settings.
        backend.answer("POST", kGameFileUrlPath,
                       Answer{.body = urlAnswer(base + "/catalogue.json")});
        backend.answer("GET", "/catalogue.json", Answer{.body = catalogue.dump()});
        backend.answer("GET", "/mod.zip",
                       Answer{.contentType = "application/zip", .bodyFile = zip});
        backend.answer("GET", "/cover.png", Answer{.contentType = "image/png", .body = coverPng()});
        backend.answer("GET", "/settings.ini",
                       Answer{.contentType = "application/octet-stream", .body = config});

        // The game monitor on its channels, as the host registers it.
        monitor = std::make_unique<ravost::RavostPlugin>(
            messenger.platformEnd(),
            ravost::MonitorOptions{
                std::chrono::milliseconds(20), std::chrono::milliseconds(120000), {}, nullptr, {}});
        // The plugin sits on the messenger's platform end and this channel on its app end, so game
        // status crosses the same in-process messenger the host uses; RavostPlatform is pointed at
        // the channel.
        channel = std::make_unique<MethodChannelRavost>(messenger.appEnd());
        RavostPlatform::setInstance(channel.get());
        // The Steam run URL for app 101; only a shell request for exactly this string starts
        // game.exe.
        shell.command = "steam://rungameid/101";
        shell.exe = game + "/game.exe";
        platform::setShellApiForTest(&shell);
    }

    // Stops a still-running game first, then unhooks the global seams, then destroys gaming before
    // repo and repo before business because each holds the later one's pointer; posted and
    // deferred deletes are flushed after the messenger shuts down.
    void TearDown() override {
        if (shell.game.state() != QProcess::NotRunning) {
            shell.game.kill();
            shell.game.waitForFinished();
        }
        platform::setShellApiForTest(nullptr);
        RavostPlatform::setInstance(nullptr);
        gaming.reset();
        repo.reset();
        business.reset();
        monitor.reset();
        messenger.shutdown();
        drainEvents();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        LanguageRegionRepo::getInstance().appLocale = savedLocale;
    }

    // The managers of the start-up, with the usage reports recorded.
    void startManagers() {
        // lastModUrl reads the preference on every call, while defaultModJsonUrl always returns
        // the backend's catalogue URL.
        Environment::Sources s = deviceSources();
        s.lastModUrl = [this] { return sp.getString(QStringLiteral("_last_mod_url"), QString()); };
        const QString defaultUrl = backend.baseUrl() + QStringLiteral("/catalogue.json");
        s.defaultModJsonUrl = [defaultUrl] { return defaultUrl; };
        environment = std::make_unique<Environment>(std::move(s));

        BusinessOptions b;
        b.baseUrl = backend.baseUrl() + QStringLiteral("/api");
        // The shared test CA's client TLS is given to the business client, the downloads and the
        // catalogue fetch alike, so each HTTPS request to the loopback backend uses the same
        // trust.
        b.tls = TestCa::shared().clientTls();
        b.environment = environment.get();
        business = std::make_unique<Business>(std::move(b));

        dbMgr = std::make_unique<DatabaseManager>(
            [] { return std::optional<QString>(QStringLiteral("C:\\db")); });
        // The scanners are the default games and this fixture's Steam scanner, so game 101 is
        // found from the layout written in SetUp.
        apps = std::make_unique<LocalAppsRepo>(LocalAppsRepo::Deps{
            dbMgr.get(), environment.get(), {&WindowsDefaultGames::getInstance(), &steam}, {}, {}});

        download::DownloadOptions o = download::defaultDownloadOptions();
        o.tls = TestCa::shared().clientTls();
        downloads = std::make_unique<download::DownloadManager>(std::move(o));

        Windows3DModRepo::Deps d;
        d.databaseManager = dbMgr.get();
        d.selectedApps = &apps->selectedApps;
        d.environment = environment.get();
        d.business = business.get();
        d.spUtil = &sp;
        d.downloads = downloads.get();
        d.catalogueHttp.tls = TestCa::shared().clientTls();
        // The repo and the gaming manager append to the same vector in call order: the install
        // report lands at index 0 and the launch report at index 1.
        d.reportEvent = [this](QString name, Json params) { reports.push_back({name, params}); };
        // An uninstall clears the game's 3D mark in this machine's records, not the process's.
        d.clearUse3D = [this](LocalApp app) {
            return apps->setWindowsLocalGameUse3D(std::move(app));
        };
        repo = std::make_unique<Windows3DModRepo>(std::move(d));

        GamingManager::Deps g;
        g.modRepo = repo.get();
        g.reportEvent = [this](QString name, Json params) { reports.push_back({name, params}); };
        gaming = std::make_unique<GamingManager>(std::move(g));

        // Real managers take their steps; the other steps are ReadyManager stubs, and printing the
        // dimension and setting up the player core do nothing.
        InitMgr::Steps steps;
        steps.printDimension = [] {};
        steps.spUtil = &sp;
        steps.languageRegionRepo = &languageStub;
        steps.environment = environment.get();
        steps.business = business.get();
        steps.databaseManager = dbMgr.get();
        steps.localAppsRepo = apps.get();
        steps.windows3DModRepo = repo.get();
        steps.gamingManager = gaming.get();
        steps.windowsAutoTask = &autoTaskStub;
        steps.windows3DMediaRepo = &mediaStub;
        steps.windowsVideoShaderRepo = &shaderStub;
        steps.tavrelOta = &otaStub;
        steps.setUpPlayerCore = [] {};
        steps.reportManager = &reportStub;
        InitMgr init(std::move(steps));
        // The init result is not checked here; tests assert on manager state afterwards, for
        // example a loaded modList.
        runTask(init.init(), 60'000);
    }

    // Dereferences allSupportGames, so it needs startManagers to have loaded it; returns a copy of
    // catalogue game 1 or nullopt.
    std::optional<GameVO> shownGame() const {
        for (const auto& vo : *repo->allSupportGames.value())
            if (vo.gameId == 1) return vo;
        return std::nullopt;
    }

    // The edition's own documents folder; the config backup is searched for there.
    std::string ownData() const {
        return machine.profile() + "/Documents/" + F::windowsDocSubPath().toStdString();
    }

    // What the app may change on the machine: its own data, the placement records both
    // editions share, database and preferences.
    Tree outsideTheApp() const {
        // Each path is made relative with '/' separators so it matches treeOf's names and
        // treeExcept's prefix test.
        const std::string ownRel = fs::relative(ownData(), machine.root()).generic_string();
        const std::string prefsRel =
            fs::relative(machine.profile() + "/AppData/Roaming", machine.root()).generic_string();
        const std::string sharedRel =
            fs::relative(machine.profile() + "/AppData/Local/Tavrel", machine.root())
                .generic_string();
        return treeExcept(machine.root(), {ownRel, prefsRel, sharedRel, "drive_c/db",
                                           "drive_c/test-logs", "served", "host"});
    }

    // Declaration order matters: layout is built from machine, so machine must come first.
    std::optional<AppLocale> savedLocale;
    MachineBuilder machine;
    ScannerMachine layout{machine};
    std::string game, userConfig;
    LoopbackBackend backend;
    engine::Messenger messenger;
    std::unique_ptr<ravost::RavostPlugin> monitor;
    std::unique_ptr<MethodChannelRavost> channel;
    LaunchingShell shell;

    // One preferences object is shared by Environment's lastModUrl, the mod repo and InitMgr.
    SpUtil sp;
    ReadyManager languageStub{QStringLiteral("LanguageRegionRepo")};
    ReadyManager autoTaskStub{QStringLiteral("WindowsAutoTask")};
    ReadyManager mediaStub{QStringLiteral("Windows3DMediaRepo")};
    ReadyManager shaderStub{QStringLiteral("WindowsVideoShaderRepo")};
    ReadyManager otaStub{QStringLiteral("TavrelOta")};
    ReadyManager reportStub{QStringLiteral("ReportManager")};
    WindowsSteamGames steam;
    std::unique_ptr<Environment> environment;
    std::unique_ptr<Business> business;
    std::unique_ptr<DatabaseManager> dbMgr;
    std::unique_ptr<LocalAppsRepo> apps;
    std::unique_ptr<download::DownloadManager> downloads;
    std::unique_ptr<Windows3DModRepo> repo;
    std::unique_ptr<GamingManager> gaming;
    // Pairs of event name and parameters, filled by both reportEvent callbacks.
    std::vector<std::pair<QString, Json>> reports;
};

}  // namespace tavrel::test
