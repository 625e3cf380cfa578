// Shots of the game blocks, offscreen: the status block in every view, the 3D information
// and basic information blocks in every case, the uninstall link, the open mode menu, the
// open tips and a failure toast, for one edition and brand theme.
// Usage: blocks_gallery lite|full official|corvel|maruk OUTDIR
// Files: blocks_<edition>_<theme>_<case>.png. Not a test: scripts/screenshots runs it.

#include <QApplication>
#include <QDir>
#include <QEnterEvent>
#include <QPainter>
#include <QVBoxLayout>
#include <QVariantAnimation>
#include <cstdio>

#include "edition/dimension.h"
#include "generated/l10n.h"
#include "manager/auto_task/windows_auto_task.h"
#include "manager/business/environment.h"
#include "manager/database/sp.h"
#include "manager/gaming/gaming_manager.h"
#include "manager/local_apps/local_apps_repo.h"
#include "manager/mod/windows_3d_mod_repo.h"
#include "manager/ota/tavrel_ota.h"
#include "ui/page/game/game_actions.h"
#include "ui/page/game/game_basic_info_widget.h"
#include "ui/page/game/game_tavrel_info_widget.h"
#include "ui/page/game/game_tavrel_status_widget.h"
#include "ui/page/game/game_vo_builder.h"
#include "ui/tavrel_widgets_binding.h"
#include "ui/theme/brand_theme.h"
#include "ui/widget/base_button.h"
#include "ui/widget/kit_timers.h"
#include "ui/widget/marquee_text.h"
#include "ui/widget/units.h"

using namespace tavrel;

namespace {

// Output directory and file-name prefix, both set in main before the first save.
QString g_out, g_prefix;
// Counts shots that could not be taken or written; main turns the count into the exit status.
int g_failures = 0;

// Six rounds of event processing let events posted while handling earlier ones run too. Deferred
// deletions are then sent explicitly, since processEvents called outside a running loop does not
// handle them.
void drain() {
    for (int i = 0; i < 6; ++i) QCoreApplication::processEvents();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

// A null pixmap or a failed write is reported and counted but is not fatal, so the remaining shots
// are still taken.
void save(const QPixmap& shot, const QString& subject) {
    const QString file = QDir(g_out).filePath(g_prefix + subject + QStringLiteral(".png"));
    if (shot.isNull() || !shot.save(file)) {
        std::fprintf(stderr, "shot failed: %s\n", qPrintable(file));
        ++g_failures;
    }
}

struct Case {
    QString name;
    GameVO game;
};

// Every case starts from the builder's defaults plus a tutorial link; the "ready" case is this
// base unchanged.
GameVO base() {
    return test::GameVOBuilder().tutorial(QStringLiteral("https://help.example/guide"));
}

// Each case copies base() and applies one edit, and the list's order is the order the shots are
// taken in.
std::vector<Case> cases() {
    std::vector<Case> out;
    const auto add = [&out](const char* name, auto edit) {
        GameVO g = base();
        edit(g);
        out.push_back({QString::fromLatin1(name), g});
    };
    add("not_supported", [](GameVO& g) {
        g.isSupport = false;
        g.platform = GamePlatformType::unknown;
    });
    add("not_on_pc", [](GameVO& g) { g.tavrelState = TavrelState::appNotInstall; });
    add("native", [](GameVO& g) {
        g.gameType = GameType::origin3D;
        g.tavrelState = TavrelState::tavrelNotInstall;
        g.configState = ConfigState::needNotConfig;
    });
    add("install", [](GameVO& g) {
        g.tavrelState = TavrelState::tavrelNotInstall;
        g.configState = ConfigState::notInstall;
    });
    add("installing", [](GameVO& g) {
        g.tavrelState = TavrelState::tavrelInstalling;
        g.configState = ConfigState::installing;
    });
    add("ready", [](GameVO&) {});
    add("update_both", [](GameVO& g) {
        g.tavrelState = TavrelState::tavrelNeedUpdate;
        g.configState = ConfigState::needUpdate;
    });
    add("updating", [](GameVO& g) {
        g.tavrelState = TavrelState::tavrelUpdating;
        g.configState = ConfigState::updating;
    });
    add("reinstalling", [](GameVO& g) {
        g.tavrelState = TavrelState::tavrelReinstalling;
        g.configState = ConfigState::reinstalling;
    });
    add("config_failed_3d", [](GameVO& g) {
        g.configState = ConfigState::configError;
        g.configStateCode = 3;
    });
    add("config_failed_2d", [](GameVO& g) {
        g.configState = ConfigState::configError;
        g.configStateCode = 2;
        g.preferMode = PreferMode::mode2D;
    });
    add("manual_config", [](GameVO& g) { g.configState = ConfigState::manualInstall; });
    add("not_configured", [](GameVO& g) { g.configState = ConfigState::notInstall; });
    add("unknown_type", [](GameVO& g) { g.gameType = GameType::unknown; });
    add("epic", [](GameVO& g) {
        g.platform = GamePlatformType::epic;
        g.platformGameSubId = QStringLiteral("dark-reborn");
    });
    // Id 999 matches neither of the local apps that main selects, 101 and 102.
    add("plorix_no_record", [](GameVO& g) {
        g.platform = GamePlatformType::plorix;
        g.localAppId = QStringLiteral("999");
    });
    add("long_texts", [](GameVO& g) {
        // The name holds tag-like text and 80 wide letters, and local app 102 has a long install
        // path that also holds tag-like text.
        g.gameName = QStringLiteral("<img src=x> ") + QString(80, u'W');
        g.localAppId = QStringLiteral("102");
    });
    return out;
}

// The blocks of one game in a column, as a panel shows them.
struct Panel {
    QWidget window;
    UnitsScope* root;
    GameTavrelStatusWidget* status;
    UninstallGameModWidget* uninstall;
    GameBasicInfoWidget* basic;
    GameTavrelInfoWidget* info;

    // context is taken by value: page is set to root here, while main's copy keeps its null page.
    Panel(bool lite, GameBlockContext context) {
        // Never put on screen, but still shown to Qt, so layouts run and grab can render them.
        window.setAttribute(Qt::WA_DontShowOnScreen);
        window.resize(858, 900);
        auto* l = new QVBoxLayout(&window);
        l->setContentsMargins(0, 0, 0, 0);
        // The full edition's fixed factor; a Lite window of 858 × 780 has the same.
        root = new UnitsScope(0.6, &window);
        root->setAutoFillBackground(true);
        QPalette pal = root->palette();
        pal.setColor(QPalette::Window, QColor(0x1E, 0x1E, 0x1E));
        root->setPalette(pal);
        l->addWidget(root);
        auto* column = new QVBoxLayout(root);
        column->setContentsMargins(24, 24, 24, 24);
        context.page = root;
        status = new GameTavrelStatusWidget(context, root);
        uninstall = new UninstallGameModWidget(context, root);
        basic = new GameBasicInfoWidget(context, root);
        info = new GameTavrelInfoWidget(context, root);
        column->addWidget(status);
        column->addWidget(uninstall);
        column->addSpacing(16);
        column->addWidget(basic);
        column->addSpacing(16);
        column->addWidget(info);
        column->addStretch(1);
        window.show();
    }
    // Every block gets the same game before events run. The window's height then follows the
    // column's size hint, at least 300, and a second drain lays out that resize before any shot.
    void show(const GameVO& g) {
        status->setGame(g);
        uninstall->setGame(g);
        basic->setGame(g);
        info->setGame(g);
        drain();
        // Fit the height to what the blocks need.
        window.resize(window.width(), std::max(300, root->sizeHint().height()));
        drain();
    }
};

// Sends an enter event at the widget's centre straight to it, so hover styling applies without a
// real pointer.
void hover(QWidget* w) {
    const QPointF at(w->width() / 2.0, w->height() / 2.0);
    QCoreApplication::sendEvent(w, new QEnterEvent(at, at, w->mapToGlobal(at)));
    drain();
}

}  // namespace

int main(int argc, char** argv) {
    // Set before QApplication is built, since the platform plugin is chosen then; an existing
    // setting is kept.
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const QStringList args = app.arguments();
    // The program name plus edition, theme and output directory.
    if (args.size() < 4) {
        std::fprintf(stderr, "usage: blocks_gallery lite|full official|corvel|maruk OUTDIR\n");
        return 2;
    }
    const QString edition = args[1], theme = args[2];
    g_out = args[3];
    // mkpath creates any missing parent folders and succeeds if the folder already exists.
    QDir().mkpath(g_out);
    g_prefix = QStringLiteral("blocks_") + edition + u'_' + theme + u'_';
    // Any edition other than lite is treated as full.
    const bool lite = edition == QLatin1String("lite");
    // The edition and brand are set before any widget is built, and the brand theme index is taken
    // from the dimension's theme colour.
    Dimension::getInstance().initDimension(
        {"fn", "ulvex", lite ? "tavrelLite" : "tavrel", "production", theme.toStdString()});
    BrandThemeManager::getInstance().setCurrentThemeByIndex(
        static_cast<int>(Dimension::getInstance().themeColor()));
    TavrelWidgetsBinding::ensureInitialized();
    S::load(QStringLiteral("en_US"));
    // Timers never fire: tips stay open, toasts stay on screen.
    KitTimers::setSingleShotForTesting([](int, QObject*, std::function<void()>) {});
    // Scrolling texts stand at their start.
    MarqueeTicker::instance().setClockForTesting([] { return qint64(0); });

    // Managers are built with empty dependencies; GamingManager gets callbacks that always report
    // false and ignore their arguments.
    SpUtil sp;
    Windows3DModRepo modRepo{Windows3DModRepo::Deps{}};
    LocalAppsRepo localApps{LocalAppsRepo::Deps{}};
    GamingManager gaming{GamingManager::Deps{&modRepo,
                                             [](QString) -> QCoro::Task<bool> { co_return false; },
                                             [](QString, nlohmann::ordered_json) {}}};
    TavrelOta ota{TavrelOta::Deps{nullptr, nullptr, &sp, nullptr, &Environment::getInstance(), {}}};
    WindowsAutoTask autoTask{WindowsAutoTask::Deps{}};
    // Two installed apps, 101 and 102, are selected so that cases can refer to them by localAppId.
    auto steamApp = std::make_shared<LocalApp>(QStringLiteral("101"), QStringLiteral("Game 1"),
                                               QStringLiteral("1"));
    steamApp->platformType = 3;
    steamApp->select = true;
    steamApp->installPath =
        QStringLiteral("C:\\Program Files (x86)\\Steam\\steamapps\\common\\Game 1");
    auto longApp = std::make_shared<LocalApp>(QStringLiteral("102"), QStringLiteral("Long"),
                                              QStringLiteral("1"));
    longApp->platformType = 3;
    longApp->select = true;
    longApp->installPath = QStringLiteral("D:\\Games\\<b>not bold</b>\\") + QString(120, u'x');
    // The selection is replaced whole, as a shared const vector.
    localApps.selectedApps = std::make_shared<const std::vector<LocalAppPtr>>(
        std::vector<LocalAppPtr>{steamApp, longApp});
    auto actions =
        std::make_shared<GameActions>(GameManagers{modRepo, localApps, gaming, ota, autoTask});
    // The page is left null here and filled in by Panel.
    const GameBlockContext context{actions, lite ? GameBlockEdition::lite : GameBlockEdition::full,
                                   nullptr};

    {
        // One panel serves every shot, and the enclosing block destroys it before the final drain.
        Panel panel(lite, context);
        for (const Case& c : cases()) {
            panel.show(c.game);
            save(panel.window.grab(), c.name);
        }

        // The placement needs attention.
        auto map = std::make_shared<Windows3DModRepo::AttentionMap>();
        (*map)[1] = PlacementAttention::unknownPlacement;
        modRepo.placementsNeedingAttention =
            std::shared_ptr<const Windows3DModRepo::AttentionMap>(map);
        panel.show(base());
        save(panel.window.grab(), QStringLiteral("attention"));
        modRepo.placementsNeedingAttention =
            std::make_shared<const Windows3DModRepo::AttentionMap>();
        drain();

        // Hover on the launch button and a link.
        panel.show(base());
        hover(panel.status->launchButton());
        // The link may not exist in the current state, so it is hovered only when present.
        if (auto* link = panel.info->reinstallModLink()) hover(link);
        save(panel.window.grab(), QStringLiteral("ready_hover"));

        // The tips, open.
        GameVO failed = base();
        failed.configState = ConfigState::configError;
        failed.configStateCode = 3;
        panel.show(failed);
        // Each tip is opened, shot and closed again, so it does not appear in later shots; absent
        // tips are skipped.
        if (GameInfoTip* tip = panel.info->stateTip()) {
            tip->open();
            drain();
            save(panel.window.grab(), QStringLiteral("tip_state_open"));
            tip->close();
        }
        if (GameInfoTip* tip = panel.info->generalTip()) {
            tip->open();
            drain();
            save(panel.window.grab(), QStringLiteral("tip_general_open"));
            tip->close();
        }
        GameVO native = base();
        native.gameType = GameType::origin3D;
        native.configState = ConfigState::needNotConfig;
        panel.show(native);
        if (GameInfoTip* tip = panel.info->stateTip()) {
            tip->open();
            drain();
            save(panel.window.grab(), QStringLiteral("tip_native_open"));
            tip->close();
        }

        // The mode menu, open (full edition).
        if (!lite) {
            panel.show(base());
            panel.status->toggleModeMenu();
            drain();
            // If no menu exists after the drain, no shot is saved, but the menu is still closed
            // below.
            if (GameModeMenu* menu = panel.status->modeMenu()) {
                hover(menu->item2D());
                // The menu is a window of its own: the shot puts it over the panel.
                QPixmap shot = panel.window.grab();
                QPainter p(&shot);
                // menu->mapTo(menu, origin) is the origin itself, so the menu is drawn at its
                // global position mapped into window coordinates.
                p.drawPixmap(menu->mapTo(menu, QPoint(0, 0)) +
                                 panel.window.mapFromGlobal(menu->mapToGlobal(QPoint(0, 0))),
                             menu->grab());
                p.end();
                save(shot, QStringLiteral("mode_menu_open"));
            }
            panel.status->closeModeMenu();
        }

        // A failure toast over the page.
        panel.show(base());
        // The toast is hosted on root with the failure string and appears over the panel.
        showBlockToast(panel.root, &S::str_3d_component_uninstall_failed);
        drain();
        // Notices fade in over 500 ms: the shot shows this one faded in.
        for (auto* anim : panel.window.findChildren<QVariantAnimation*>())
            anim->setCurrentTime(anim->duration());
        drain();
        save(panel.window.grab(), QStringLiteral("toast"));
    }
    // Runs the deferred deletions left by the destroyed panel before the application exits.
    drain();
    // Exits with 1 if any shot failed and 0 otherwise; bad arguments already returned 2.
    return g_failures ? 1 : 0;
}
