// Shots of the video library page, offscreen, for one brand theme: the empty view, the
// body with its chips, sections and pictures, a closed section, the 2D chip, the sort
// menu, the context menu and the format dialog.
// Usage: video_gallery official|corvel|maruk OUTDIR

#include <QApplication>
#include <QDir>
#include <QImage>
#include <QPainter>
#include <QScrollArea>
#include <QVBoxLayout>
#include <cstdio>
#include <filesystem>

#include "edition/dimension.h"
#include "generated/l10n.h"
#include "manager/database/database_mgr.h"
#include "manager/media/windows_3d_media_repo.h"
#include "support/machine_fixture.h"
#include "support/qt_test_util.h"
#include "ui/image/video_thumbnail_cache.h"
#include "ui/page/full/video/video_body.h"
#include "ui/page/full/video/video_page.h"
#include "ui/page/full/video/video_section.h"
#include "ui/tavrel_widgets_binding.h"
#include "ui/theme/brand_theme.h"
#include "ui/widget/dialog/base_dialog.h"
#include "ui/widget/fixed_size_grid.h"
#include "ui/widget/icon_box.h"
#include "ui/widget/kit_timers.h"
#include "ui/widget/units.h"

using namespace tavrel;
namespace fs = std::filesystem;

namespace {

QString g_out, g_prefix;
int g_failures = 0;

// Three rounds of events and deferred deletes, each followed by waiting for the cache's work when
// a cache is given. Six more passes then deliver what the last wait left posted. Without a cache,
// only event passes run.
void drain(ui::VideoThumbnailCache* cache = nullptr) {
    for (int round = 0; round < 3; ++round) {
        for (int i = 0; i < 6; ++i) QCoreApplication::processEvents();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        if (cache) cache->waitForIdle();
    }
    for (int i = 0; i < 6; ++i) QCoreApplication::processEvents();
}

// This save does not drain, so every caller drains before calling it.
void save(QWidget* w, QStringView subject, QStringView state) {
    const QPixmap shot = w->grab();
    const QString file =
        QDir(g_out).filePath(QStringLiteral("%1%2_%3.png").arg(g_prefix, subject, state));
    if (shot.isNull() || !shot.save(file)) {
        std::fprintf(stderr, "shot failed: %s\n", qPrintable(file));
        ++g_failures;
    }
}

// The window with a pop-up drawn over it where it stands on the screen.
void saveWithPopup(QWidget* window, QWidget* popup, QStringView subject, QStringView state) {
    QPixmap shot = window->grab();
    // The pop-up's top-left is mapped to screen coordinates and back into the window's, and the
    // pop-up's own grab is painted there. A null or hidden pop-up leaves the window shot alone.
    if (popup && popup->isVisible()) {
        QPainter p(&shot);
        p.drawPixmap(window->mapFromGlobal(popup->mapToGlobal(QPoint(0, 0))), popup->grab());
    }
    const QString file =
        QDir(g_out).filePath(QStringLiteral("%1%2_%3.png").arg(g_prefix, subject, state));
    if (shot.isNull() || !shot.save(file)) {
        std::fprintf(stderr, "shot failed: %s\n", qPrintable(file));
        ++g_failures;
    }
}

// A picture like a video's first frame: a gradient, two halves for side by side.
QImage frameFor(int i, bool sideBySide) {
    // A 300 x 169 picture. Hues step by 47 degrees per index: i = 5 runs from hue 235 to 355.
    QImage image(300, 169, QImage::Format_RGB32);
    QPainter p(&image);
    QLinearGradient g(0, 0, 300, 169);
    g.setColorAt(0, QColor::fromHsv((i * 47) % 360, 140, 220));
    g.setColorAt(1, QColor::fromHsv((i * 47 + 120) % 360, 180, 90));
    p.fillRect(image.rect(), g);
    p.setPen(QColor(255, 255, 255, 170));
    p.setBrush(QColor(255, 255, 255, 60));
    // Side by side draws one ellipse centred in each 150-wide half, at x 75 and 225 with radii 30
    // by 40. Otherwise one ellipse sits at x 150 with radii 60 by 40.
    const int halves = sideBySide ? 2 : 1;
    for (int h = 0; h < halves; ++h) {
        const int w = 300 / halves;
        p.drawEllipse(QPoint(h * w + w / 2, 84), w / 5, 40);
    }
    return image;
}

}  // namespace

int main(int argc, char** argv) {
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() < 3) {
        std::fprintf(stderr, "usage: video_gallery official|corvel|maruk OUTDIR\n");
        return 2;
    }
    const QString theme = args[1];
    g_out = args[2];
    QDir().mkpath(g_out);
    g_prefix = QStringLiteral("video_full_") + theme + u'_';
    Dimension::getInstance().initDimension(
        {"fn", "ulvex", "tavrel", "production", theme.toStdString()});
    BrandThemeManager::getInstance().setCurrentThemeByIndex(
        static_cast<int>(Dimension::getInstance().themeColor()));
    TavrelWidgetsBinding::ensureInitialized();
    S::load(QStringLiteral("en_US"));
    KitTimers::setSingleShotForTesting([](int, QObject*, std::function<void()>) {});

    test::MachineBuilder machine;
    fs::create_directories(machine.driveC() + "/db");
    fs::create_directories(machine.driveC() + "/videos");
    fs::create_directories(machine.driveC() + "/thumbs");
    DatabaseManager db([] { return std::optional<QString>(QStringLiteral("C:\\db")); });
    // The database finishes initialising before the repo is given it.
    test::runTask(db.init());
    Windows3DMediaRepo::Deps d;
    d.databaseManager = &db;
    Windows3DMediaRepo repo(std::move(d));

    const char* names[] = {"Harbour lights.mp4", "Mountain pass SBS.mkv", "视频 3D.mp4",
                           "city at night.mov",  "Ocean drift.mp4",       "garden tour.webm",
                           "holiday 2024.avi",   "Unknown source.flv"};
    std::vector<Windows3DMedia> list;
    for (int i = 0; i < 8; ++i) {
        const QString name = QString::fromUtf8(names[i]);
        // Times differ by one per index, so each video's time is distinct.
        Windows3DMedia m(name, QStringLiteral("C:\\videos\\") + name, 1000, 1700000000000 + i);
        m.id = i + 1;
        // Indexes 0, 1, 2 and 4 are 3D, 3, 5 and 6 are 2D, and 7 keeps is3D unset.
        if (i < 3 || i == 4)
            m.is3D = true;
        else if (i < 7)
            m.is3D = false;
        // Every video but index 6 gets a picture, saved as JPEG at quality 90 and named after its
        // index (for example 3.jpeg). An unset is3D draws a single picture.
        if (i != 6) {
            const QString picture = QStringLiteral("%1.jpeg").arg(i);
            frameFor(i, m.is3D.value_or(false))
                .save(QString::fromStdString(machine.driveC() + "/thumbs/") + picture, "jpeg", 90);
            m.videoThumbnailPath = QStringLiteral("C:\\thumbs\\") + picture;
        }
        list.push_back(std::move(m));
    }

    QWidget window;
    window.resize(1200, 760);
    auto* outer = new QVBoxLayout(&window);
    outer->setContentsMargins(0, 0, 0, 0);
    // The same shape as the library gallery's stage, with factor 0.6 and a darker fill.
    auto* root = new UnitsScope(0.6, &window);
    root->setAutoFillBackground(true);
    QPalette pal = root->palette();
    pal.setColor(QPalette::Window, QColor(0x16, 0x16, 0x1A));
    root->setPalette(pal);
    outer->addWidget(root);
    auto* rootLayout = new QVBoxLayout(root);
    rootLayout->setContentsMargins(0, 0, 0, 0);
    window.show();

    ui::VideoThumbnailCache cache;
    VideoPage::Deps deps;
    deps.repo = &repo;
    deps.thumbnails = &cache;
    // Navigation requests are accepted and otherwise ignored.
    deps.push = [](const QString&, std::any) { return true; };
    auto* page = new VideoPage(std::move(deps), root);
    rootLayout->addWidget(page);
    // The empty shot is taken before the repo has any list.
    drain();
    save(&window, u"page", u"empty");

    // Publishing the list fills the page. Draining with the cache lets the pictures load before
    // the shot.
    repo.mediaList.set(std::make_shared<const std::vector<Windows3DMedia>>(list));
    drain(&cache);
    save(&window, u"page", u"body");

    page->viewModel()->expandOrCollapseTab(VideoPageTab::video3D);
    drain(&cache);
    // The 3D section is collapsed and its fade forced to its end, so no waiting on kFadeMs.
    page->body()->section(VideoPageTab::video3D)->fade()->setCurrentTime(VideoPage::kFadeMs);
    drain(&cache);
    save(&window, u"page", u"collapsed");

    page->viewModel()->setSelectTab(VideoPageTab::video2D);
    drain(&cache);
    save(&window, u"page", u"chip_2d");
    // Back to all, so the menus below act on the full body.
    page->viewModel()->setSelectTab(VideoPageTab::all);
    drain(&cache);

    page->body()->toggleSortMenu();
    drain(&cache);
    saveWithPopup(&window, page->body()->sortMenu(), u"page", u"sort_menu");
    // Closed if it exists, so the next shot starts without it.
    if (page->body()->sortMenu()) page->body()->sortMenu()->close();
    drain();

    auto* grid = page->body()->section(VideoPageTab::video3D)->grid();
    // Runs only when a second 3D tile exists. The menu opens for the section's second record, at
    // 90 % across and halfway down that tile.
    if (QWidget* tile = grid->tileAt(1)) {
        page->showContextMenu(
            page->body()->section(VideoPageTab::video3D)->records()[1],
            tile->mapToGlobal(QPointF(tile->width() * 0.9, tile->height() * 0.5)));
        drain();
        saveWithPopup(&window, page->contextMenu(), u"page", u"context_menu");
        if (page->contextMenu()) page->contextMenu()->close();
        drain();
    }

    // One picked file. The dialog is dismissed after its shot if it still exists.
    page->showFormatDialog(
        {PickedFile{QStringLiteral("new.mp4"), QStringLiteral("C:\\videos\\new.mp4"), 1}});
    drain();
    save(&window, u"format_dialog", u"shown");
    if (page->formatDialog()) page->formatDialog()->dismiss();
    drain();

    // cache is declared after window, so it is destroyed before window. The page was given a
    // pointer to it, so the page is deleted here and outstanding cache work is waited on first.
    delete page;
    cache.waitForIdle();
    drain();
    return g_failures == 0 ? 0 : 1;
}
