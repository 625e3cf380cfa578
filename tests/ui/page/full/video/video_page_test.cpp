#include "ui/page/full/video/video_page.h"

#include <gtest/gtest.h>

#include <QBuffer>
#include <QGraphicsOpacityEffect>
#include <QImageWriter>
#include <QScrollArea>
#include <QScrollBar>
#include <coroutine>
#include <filesystem>

#include "generated/l10n.h"
#include "support/fake_media_info.h"
#include "support/log_capture.h"
#include "support/media_repo_fixture.h"
#include "support/video_page_fakes.h"
#include "ui/image/video_thumbnail_cache.h"
#include "ui/kit/kit_fixture.h"
#include "ui/page/full/video/video_body.h"
#include "ui/page/full/video/video_section.h"
#include "ui/widget/dialog/alert_dialog.h"
#include "ui/widget/dialog/base_dialog.h"
#include "ui/widget/fixed_size_grid.h"
#include "ui/widget/icon_box.h"
#include "ui/widget/marquee_text.h"
#include "ui/widget/search_bar.h"
#include "ui/widget/toast.h"
#include "ui/widget/x_label.h"

namespace tavrel {
namespace {

namespace fs = std::filesystem;
using test::runTask;

QByteArray jpegBytes(QSize size, QColor colour) {
    QImage image(size, QImage::Format_RGB32);
    image.fill(colour);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, "jpeg");
    writer.write(image);
    return bytes;
}

void writeBytes(const std::string& path, const QByteArray& bytes) {
    fs::create_directories(fs::path(path).parent_path());
    std::ofstream out(path, std::ios::binary);
    out.write(bytes.constData(), bytes.size());
}

class VideoPageTest : public ::testing::Test {
protected:
    struct Push {
        QString location;
        std::vector<Windows3DMedia> playlist;
    };

    VideoPageTest()
        : f([] { return std::make_unique<test::FakeMediaInfo>(); },
            std::make_shared<test::AlwaysThumbnail>()),
          cache(64LL * 1024 * 1024, 2) {
        test::useEdition(true);
        S::load(QStringLiteral("en_US"));
        VideoSection::setFadesPausedForTesting(true);
        runTask(f.repo->init());
    }
    ~VideoPageTest() override {
        VideoSection::setFadesPausedForTesting(false);
        cache.waitForIdle();
        test::drainEvents();
    }

    VideoPage* makePage() {
        VideoPage::Deps d;
        d.repo = f.repo.get();
        d.filePicker = &picker;
        d.thumbnails = &cache;
        d.singleShot = singleShots.singleShot();
        d.push = [this](const QString& location, std::any extra) {
            Push p{location, {}};
            if (auto* list = std::any_cast<std::vector<Windows3DMedia>>(&extra)) p.playlist = *list;
            pushes.push_back(std::move(p));
            return true;
        };
        page = window.add(new VideoPage(std::move(d), nullptr), Qt::Alignment());
        settle();
        return page;
    }

    // Lets queued layout, fills and decodes run.
    void settle() {
        for (int i = 0; i < 3; ++i) {
            test::drainEvents();
            cache.waitForIdle();
        }
        test::drainEvents();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }

    // A stored record of a file below C:\videos (the file written unless `present` is false).
    Windows3DMedia import(const QString& name, std::optional<bool> is3D, bool present = true) {
        const auto file = f.writeVideo(name);
        if (!is3D) {
            test::FakeMediaInfo::Script s;
            s.opens = false;
            static_cast<test::FakeMediaInfo*>(f.repo->mi())
                ->script(test::MediaRepoFixture::native(file.path), s);
        }
        runTask(f.repo->addLocalMedia({file}, is3D.value_or(false)));
        if (!present) fs::remove(f.nativeVideo(name));
        return f.records().back();
    }

    VideoBody* body() const { return page->body(); }
    VideoSection* section(VideoPageTab tab) const { return body()->section(tab); }
    QWidget* chip(VideoPageTab tab) const { return body() ? body()->chip(tab) : nullptr; }
    QString chipText(VideoPageTab tab) const {
        auto* label = chip(tab) ? chip(tab)->findChild<XLabel*>() : nullptr;
        return label ? label->text() : QString();
    }
    // Which chips and sections show.
    QStringList shownChips() const {
        QStringList out;
        for (auto tab : {VideoPageTab::all, VideoPageTab::video3D, VideoPageTab::video2D,
                         VideoPageTab::videoUndefined}) {
            if (chip(tab) && chip(tab)->isVisible()) out << toString(tab);
        }
        return out;
    }
    QStringList shownSections() const {
        QStringList out;
        if (!body()) return out;
        for (auto tab :
             {VideoPageTab::video3D, VideoPageTab::video2D, VideoPageTab::videoUndefined}) {
            if (section(tab)->isVisible()) out << toString(tab);
        }
        return out;
    }
    static QString objectNameOf(QWidget* w) { return w ? w->objectName() : QString(); }
    QWidget* tileOf(VideoPageTab tab, int index) const {
        return section(tab)->grid()->tileAt(index);
    }
    void finishFades() {
        for (auto tab :
             {VideoPageTab::video3D, VideoPageTab::video2D, VideoPageTab::videoUndefined}) {
            auto* fade = section(tab)->fade();
            if (fade->state() != QAbstractAnimation::Stopped)
                fade->setCurrentTime(fade->duration());
        }
        settle();
    }

    test::MediaRepoFixture f;
    ui::VideoThumbnailCache cache;
    test::FakeFilePicker picker;
    test::ManualSingleShots singleShots;
    test::KitWindow window{QSize(1400, 900), 0.6};
    std::vector<Push> pushes;
    VideoPage* page = nullptr;
};

// An empty library shows the empty view; so does a search matching nothing, while the top
// row stays.
TEST_F(VideoPageTest, EmptyLibraryAndSearchesThatMatchNothing) {
    makePage();
    EXPECT_EQ(page->pageStateView()->shownState(), PageState::empty);
    EXPECT_EQ(objectNameOf(page->pageStateView()->currentView()), QStringLiteral("VideoEmpty"));
    EXPECT_EQ(body(), nullptr);

    import(QStringLiteral("apple.mp4"), true);
    settle();
    ASSERT_NE(body(), nullptr);
    EXPECT_EQ(shownChips(), (QStringList{QStringLiteral("VideoPageTab.all"),
                                         QStringLiteral("VideoPageTab.video3D")}));
    page->searchBar()->field()->setText(QStringLiteral("zzz"));
    settle();
    EXPECT_EQ(page->pageStateView()->shownState(), PageState::empty);
    EXPECT_EQ(objectNameOf(page->pageStateView()->currentView()), QStringLiteral("VideoEmpty"));
    EXPECT_TRUE(page->searchBar()->isVisible());
    EXPECT_TRUE(page->addButton()->isVisible());
    page->searchBar()->field()->setText(QStringLiteral("APP"));
    settle();
    EXPECT_EQ(page->pageStateView()->shownState(), PageState::normal);
    EXPECT_EQ(shownSections(), QStringList{QStringLiteral("VideoPageTab.video3D")});
}

// A search for one record, that record removed, the search cleared: the rest of the library
// shows, not the empty view. A selected chip hidden by a search gives the overview: its chip
// selected and every section with records shown.
TEST_F(VideoPageTest, ClearingASearchShowsTheLibraryAndAHiddenChipGivesTheOverview) {
    const auto apple = import(QStringLiteral("apple.mp4"), true);
    import(QStringLiteral("pear.mp4"), false);
    makePage();
    page->searchBar()->field()->setText(QStringLiteral("apple"));
    settle();
    runTask(f.repo->removeFromDB(apple.id));
    settle();
    EXPECT_EQ(page->pageStateView()->shownState(), PageState::empty);
    page->searchBar()->field()->setText(QString());
    settle();
    EXPECT_EQ(page->pageStateView()->shownState(), PageState::normal);
    ASSERT_NE(body(), nullptr);
    EXPECT_EQ(shownSections(), QStringList{QStringLiteral("VideoPageTab.video2D")});

    import(QStringLiteral("plum.mp4"), true);
    settle();
    test::clickAt(chip(VideoPageTab::video3D));
    settle();
    EXPECT_EQ(shownSections(), QStringList{QStringLiteral("VideoPageTab.video3D")});
    page->searchBar()->field()->setText(QStringLiteral("pear"));
    settle();
    EXPECT_EQ(shownChips(), (QStringList{QStringLiteral("VideoPageTab.all"),
                                         QStringLiteral("VideoPageTab.video2D")}));
    EXPECT_EQ(shownSections(), QStringList{QStringLiteral("VideoPageTab.video2D")});
    const QImage shot = chip(VideoPageTab::all)->grab().toImage();
    EXPECT_EQ(shot.pixelColor(4, shot.height() / 2).rgb() & 0xFFFFFF,
              XColors::primary() & 0xFFFFFF);
    // The choice is kept: with its records back, the 3D chip is the selected one again.
    page->searchBar()->field()->setText(QString());
    settle();
    EXPECT_EQ(shownSections(), QStringList{QStringLiteral("VideoPageTab.video3D")});
}

// The loading picture's animation stops with the loading view: a page left open, with its
// list or its empty view, has nothing turning.
TEST_F(VideoPageTest, TheLoadingPictureTurnsOnlyWhileItIsShown) {
    makePage();
    ASSERT_EQ(page->pageStateView()->shownState(), PageState::empty);
    EXPECT_NE(page->turn()->state(), QAbstractAnimation::Running);
    import(QStringLiteral("apple.mp4"), true);
    settle();
    ASSERT_NE(body(), nullptr);
    EXPECT_NE(page->turn()->state(), QAbstractAnimation::Running);
}

// Chips: texts with counts (the overview's without), shown only with records; the row is
// built again only when the selected tab changes; a chip shows only its section.
TEST_F(VideoPageTest, ChipsFollowTheTabsAndSections) {
    import(QStringLiteral("a3d.mp4"), true);
    import(QStringLiteral("b3d.mp4"), true);
    import(QStringLiteral("c2d.mp4"), false);
    makePage();
    EXPECT_EQ(chipText(VideoPageTab::all), QStringLiteral("Overview"));
    EXPECT_EQ(chipText(VideoPageTab::video3D), QStringLiteral("3D Video (2)"));
    EXPECT_EQ(chipText(VideoPageTab::video2D), QStringLiteral("2D Video (1)"));
    EXPECT_EQ(shownChips(), (QStringList{QStringLiteral("VideoPageTab.all"),
                                         QStringLiteral("VideoPageTab.video3D"),
                                         QStringLiteral("VideoPageTab.video2D")}));
    EXPECT_EQ(shownSections(), (QStringList{QStringLiteral("VideoPageTab.video3D"),
                                            QStringLiteral("VideoPageTab.video2D")}));
    EXPECT_EQ(section(VideoPageTab::video3D)->headerText(), QStringLiteral("3D Video (2)"));
    const int builds = body()->chipRowBuilds();

    // Counts change in place: an import and a search rebuild nothing.
    import(QStringLiteral("d.avi"), std::nullopt);
    page->searchBar()->field()->setText(QStringLiteral("a"));
    settle();
    EXPECT_EQ(body()->chipRowBuilds(), builds);
    EXPECT_EQ(chipText(VideoPageTab::video3D), QStringLiteral("3D Video (1)"));
    EXPECT_FALSE(chip(VideoPageTab::video2D)->isVisible());
    page->searchBar()->field()->setText(QString());
    settle();
    EXPECT_EQ(chipText(VideoPageTab::videoUndefined), QStringLiteral("Undefined format (1)"));

    struct Case {
        VideoPageTab tab;
        QStringList sections;
    } cases[] = {
        {VideoPageTab::video2D, {QStringLiteral("VideoPageTab.video2D")}},
        {VideoPageTab::videoUndefined, {QStringLiteral("VideoPageTab.videoUndefined")}},
        {VideoPageTab::all,
         {QStringLiteral("VideoPageTab.video3D"), QStringLiteral("VideoPageTab.video2D"),
          QStringLiteral("VideoPageTab.videoUndefined")}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(toString(c.tab).toStdString());
        test::clickAt(chip(c.tab));
        settle();
        EXPECT_EQ(page->viewModel()->selectTab(), c.tab);
        EXPECT_EQ(shownSections(), c.sections);
        // The selected chip is filled with the brand's colour.
        const QImage shot = chip(c.tab)->grab().toImage();
        EXPECT_EQ(shot.pixelColor(4, shot.height() / 2).rgb() & 0xFFFFFF,
                  XColors::primary() & 0xFFFFFF);
    }
    EXPECT_EQ(body()->chipRowBuilds(), builds + 3);
}

// A closed section shows its "Expand" text and a turned triangle; its grid fades out over
// 100 ms; choosing any chip opens it again.
TEST_F(VideoPageTest, CollapsingFadesAndAChipOpensAgain) {
    import(QStringLiteral("a.mp4"), true);
    import(QStringLiteral("b.mp4"), false);
    makePage();
    auto* s = section(VideoPageTab::video3D);
    EXPECT_EQ(s->toggleText(), QStringLiteral("Collapse"));
    test::clickAt(s->header());
    settle();
    EXPECT_TRUE(s->collapsed());
    EXPECT_EQ(s->toggleText(), QStringLiteral("Expand"));
    EXPECT_EQ(s->fade()->duration(), 100);
    EXPECT_NE(s->fade()->state(), QAbstractAnimation::Stopped);
    EXPECT_TRUE(s->content()->isVisible());  // fading, not yet gone
    s->fade()->setCurrentTime(50);
    auto* effect = qobject_cast<QGraphicsOpacityEffect*>(s->content()->graphicsEffect());
    ASSERT_NE(effect, nullptr);
    EXPECT_NEAR(effect->opacity(), 0.5, 0.01);
    finishFades();
    EXPECT_FALSE(s->content()->isVisible());
    EXPECT_EQ(s->grid()->liveTileCount(), 0);
    EXPECT_TRUE(section(VideoPageTab::video2D)->content()->isVisible());

    test::clickAt(chip(VideoPageTab::all));  // the chip already selected
    settle();
    EXPECT_FALSE(s->collapsed());
    finishFades();
    EXPECT_TRUE(s->content()->isVisible());
    EXPECT_EQ(s->grid()->liveTileCount(), 1);
}

// Opening: the playlist is the section less the records whose file is gone, the index counts
// within it; the exact log line and route.
TEST_F(VideoPageTest, OpeningPushesThePlaylistWithoutMissingFiles) {
    const auto first = import(QStringLiteral("one.mp4"), true);
    const auto gone = import(QStringLiteral("two gone.mp4"), true, false);
    const auto third = import(QStringLiteral("three.mp4"), true);
    import(QStringLiteral("flat.mp4"), false);
    makePage();
    // Newest first: three, two gone, one.
    auto* s = section(VideoPageTab::video3D);
    ASSERT_EQ(s->records().size(), 3u);
    ASSERT_EQ(s->records()[2].id, first.id);

    test::LogCapture log;
    runTask(page->openVideo(s->records()[2], s->records()));
    ASSERT_EQ(pushes.size(), 1u);
    EXPECT_EQ(pushes[0].location, QStringLiteral("/video_player?index=1"));
    ASSERT_EQ(pushes[0].playlist.size(), 2u);
    EXPECT_EQ(pushes[0].playlist[0].id, third.id);
    EXPECT_EQ(pushes[0].playlist[1].id, first.id);
    EXPECT_TRUE(log.messages(QStringLiteral("DEBUG"), QStringLiteral("VideoPage"))
                    .contains(QStringLiteral("open video C%3A%5Cvideos%5Cone.mp4 list size=2 "
                                             "index=1")))
        << log.lines().join(u'\n').toStdString();

    // A tap on a tile does the same.
    auto* tile = tileOf(VideoPageTab::video3D, 0);
    ASSERT_NE(tile, nullptr);
    test::clickAt(tile);
    ASSERT_TRUE(test::spinUntil([&] { return pushes.size() == 2; }));
    EXPECT_EQ(pushes[1].location, QStringLiteral("/video_player?index=0"));
    (void)gone;
}

// A record whose file is gone is not played: the warning, then the alert; confirming
// removes the record (the page waits, then closes the alert), cancelling only closes it. A
// record of undefined format is not played and nothing is shown.
TEST_F(VideoPageTest, MissingFilesAskAndUndefinedFormatsAreNotPlayed) {
    const auto gone = import(QStringLiteral("it's gone (1).mp4"), true, false);
    const auto odd = import(QStringLiteral("odd.mp4"), std::nullopt);
    makePage();
    test::LogCapture log;
    runTask(page->openVideo(odd, {odd}));
    EXPECT_TRUE(pushes.empty());
    EXPECT_EQ(DialogLayer::countOf(window.window.get()), 0);
    EXPECT_TRUE(log.messages(QStringLiteral("WARNING"), QStringLiteral("VideoPage"))
                    .contains(QStringLiteral("file C%3A%5Cvideos%5Codd.mp4 3d flag null.")));

    for (const bool confirm : {false, true}) {
        SCOPED_TRACE(confirm ? "confirm" : "cancel");
        runTask(page->openVideo(gone, {gone}));
        EXPECT_TRUE(pushes.empty());
        EXPECT_TRUE(log.messages(QStringLiteral("WARNING"), QStringLiteral("VideoPage"))
                        .contains(QStringLiteral(
                            "file C%3A%5Cvideos%5Cit's%20gone%20(1).mp4 has be delete.")));
        ASSERT_EQ(DialogLayer::countOf(window.window.get()), 1);
        auto* layer = DialogLayer::topOf(window.window.get());
        auto* message = layer->findChild<XLabel*>(QStringLiteral("AlertMessage"));
        ASSERT_NE(message, nullptr);
        EXPECT_EQ(message->text(), S::current.str_video_delete_tips());
        test::clickAt(layer->findChild<QWidget*>(confirm ? QStringLiteral("AlertConfirm")
                                                         : QStringLiteral("AlertCancel")));
        ASSERT_TRUE(test::spinUntil([&] {
            test::drainEvents();
            return DialogLayer::countOf(window.window.get()) == 0;
        }));
        const auto records = f.records();
        EXPECT_EQ(records.size(), confirm ? 1u : 2u);
    }
}

// The context menu acts on the record it was opened for: "Set to 3D" moves an undefined
// video to the 3D section, "Remove from list" drops the record and keeps the file, which
// can be imported again.
TEST_F(VideoPageTest, ContextMenuSetsTheFormatAndRemoves) {
    const auto odd = import(QStringLiteral("odd.mp4"), std::nullopt);
    makePage();
    auto* tile = tileOf(VideoPageTab::videoUndefined, 0);
    ASSERT_NE(tile, nullptr);
    test::LogCapture log;
    test::clickAt(tile, QPointF(40, 40), Qt::RightButton);
    settle();
    QPointer<PopupMenu> menu = page->contextMenu();
    ASSERT_NE(menu, nullptr);
    EXPECT_TRUE(menu->isVisible());
    EXPECT_TRUE(menu->windowFlags().testFlag(Qt::Popup));
    const QPoint expected =
        (tile->mapToGlobal(QPointF(40, 40)) - QPointF(358 * 0.6, 74 * 0.6)).toPoint();
    EXPECT_LE((menu->pos() - expected).manhattanLength(), 1);
    auto* setFormat = menu->entry(QStringLiteral("setFormat"));
    ASSERT_NE(setFormat, nullptr);
    EXPECT_EQ(setFormat->findChild<XLabel*>()->text(), QStringLiteral("Set to 3D"));
    test::clickAt(setFormat);
    ASSERT_TRUE(test::spinUntil([&] { return f.records().at(0).is3D == true; }));
    settle();
    EXPECT_FALSE(menu);  // closed and gone
    EXPECT_EQ(shownSections(), QStringList{QStringLiteral("VideoPageTab.video3D")});
    EXPECT_TRUE(log.messages(QStringLiteral("DEBUG"), QStringLiteral("VideoPage"))
                    .contains(QStringLiteral("rightMouse menu select: setFormat")));

    // A menu opened for the record, then the record changed: the menu's copy is what acts.
    tile = tileOf(VideoPageTab::video3D, 0);
    test::clickAt(tile, QPointF(40, 40), Qt::RightButton);
    settle();
    menu = page->contextMenu();
    ASSERT_NE(menu, nullptr);
    EXPECT_EQ(menu->entry(QStringLiteral("setFormat"))->findChild<XLabel*>()->text(),
              QStringLiteral("Set to 2D"));
    test::clickAt(menu->entry(QStringLiteral("delete")));
    ASSERT_TRUE(test::spinUntil([&] { return f.records().empty(); }));
    settle();
    EXPECT_TRUE(fs::exists(f.nativeVideo(odd.name)));
    EXPECT_EQ(page->pageStateView()->shownState(), PageState::empty);
    import(odd.name, true);
    EXPECT_GT(f.records().at(0).id, odd.id);
}

// The add button: a file already stored gives the toast and no dialog; a new one opens the
// format dialog, whose 3D tile imports it as 3D and closes the dialog at once.
TEST_F(VideoPageTest, AddingAskForTheFormatOfNewFilesOnly) {
    test::ManualTimers kitTimers;  // the toast's own timers
    const auto stored = import(QStringLiteral("stored.mp4"), true);
    makePage();
    picker.answers.push_back(
        std::vector<PickedFile>{PickedFile{stored.name, stored.path, stored.fileSize}});
    runTask(page->addVideo());
    EXPECT_EQ(DialogLayer::countOf(window.window.get()), 0);
    auto* toast = ToastOverlay::of(page)->current();
    ASSERT_NE(toast, nullptr);
    ASSERT_NE(toast->findChild<XLabel*>(), nullptr);
    EXPECT_EQ(toast->findChild<XLabel*>()->text(), QStringLiteral("Video already exists"));

    // Within 3 s a second tap opens no dialog.
    runTask(page->addVideo());
    EXPECT_EQ(picker.dialogs, 1);
    singleShots.fireAll();

    const auto fresh = f.writeVideo(QStringLiteral("fresh.mp4"));
    picker.answers.push_back(std::vector<PickedFile>{fresh});
    runTask(page->addVideo());
    ASSERT_NE(page->formatDialog(), nullptr);
    auto* layer = DialogLayer::topOf(window.window.get());
    ASSERT_NE(layer, nullptr);
    auto* panel = layer->findChild<QWidget*>(QStringLiteral("FormatPanel"));
    ASSERT_NE(panel, nullptr);
    EXPECT_EQ(panel->width(), int(std::round(860 * 0.6)));
    auto* tile3d = layer->findChild<QWidget*>(QStringLiteral("FormatTile3D"));
    ASSERT_NE(tile3d, nullptr);
    EXPECT_EQ(tile3d->size(), QSize(int(std::round(330 * 0.6)), int(std::round(240 * 0.6))));
    test::clickAt(tile3d);
    test::drainEvents();
    EXPECT_EQ(DialogLayer::countOf(window.window.get()), 0);
    ASSERT_TRUE(test::spinUntil([&] { return f.records().size() == 2; }));
    EXPECT_EQ(f.records().back().name, QStringLiteral("fresh.mp4"));
    EXPECT_EQ(f.records().back().is3D, true);

    // The close icon closes without an import.
    const auto other = f.writeVideo(QStringLiteral("other.mp4"));
    singleShots.fireAll();
    picker.answers.push_back(std::vector<PickedFile>{other});
    runTask(page->addVideo());
    layer = DialogLayer::topOf(window.window.get());
    ASSERT_NE(layer, nullptr);
    test::clickAt(layer->findChild<QWidget*>(QStringLiteral("FormatClose")));
    test::drainEvents();
    EXPECT_EQ(DialogLayer::countOf(window.window.get()), 0);
    EXPECT_EQ(f.records().size(), 2u);
}

// What is no file (a named pipe, a folder) is refused at once with a toast: no format
// dialog, no import.
TEST_F(VideoPageTest, APickedPipeOrFolderIsRefused) {
    test::ManualTimers kitTimers;  // the toast's own timers
    makePage();
    picker.answers.push_back(std::vector<PickedFile>{
        PickedFile{QStringLiteral("pipe.mp4"), f.winVideo(QStringLiteral("pipe.mp4")), 0,
                   PickedFileKind::notAFile}});
    runTask(page->addVideo());
    EXPECT_EQ(page->formatDialog(), nullptr);
    EXPECT_EQ(DialogLayer::countOf(window.window.get()), 0);
    auto* toast = ToastOverlay::of(page)->current();
    ASSERT_NE(toast, nullptr);
    ASSERT_NE(toast->findChild<XLabel*>(), nullptr);
    EXPECT_EQ(toast->findChild<XLabel*>()->text(), QStringLiteral("Only video files can be added"));
    EXPECT_TRUE(f.records().empty());
}

// The sort button opens its menu below it (160 to the left, 10 down) with the current order
// marked, a tap on an entry sorts and closes it; a tap on the button closes an open menu.
TEST_F(VideoPageTest, SortMenuMarksAndSetsTheOrder) {
    import(QStringLiteral("zoo.mp4"), true);
    import(QStringLiteral("apple.mp4"), true);
    makePage();
    auto names = [&] {
        QStringList out;
        for (const auto& m : section(VideoPageTab::video3D)->records()) out << m.name;
        return out;
    };
    EXPECT_EQ(names(), (QStringList{QStringLiteral("apple.mp4"),
                                    QStringLiteral("zoo.mp4")}));  // newest first
    body()->toggleSortMenu();
    settle();
    QPointer<PopupMenu> menu = body()->sortMenu();
    ASSERT_NE(menu, nullptr);
    // 213 wide with entries of 194 x 48, wider only for a text that needs it.
    EXPECT_GE(menu->width(), int(std::round(213 * 0.6)));
    auto* date = menu->entry(QStringLiteral("date"));
    EXPECT_GE(date->width(), int(std::round(194 * 0.6)));
    EXPECT_EQ(date->height(), int(std::round(48 * 0.6)));
    EXPECT_GE(date->width(), date->findChild<XLabel*>()->sizeHint().width());
    const QPoint expected =
        body()->sortButton()->mapToGlobal(QPoint(0, body()->sortButton()->height())) +
        QPoint(-int(160 * 0.6), int(10 * 0.6));
    EXPECT_LE((menu->pos() - expected).manhattanLength(), 1);
    EXPECT_TRUE(menu->options().entries[0].marked);
    EXPECT_FALSE(menu->options().entries[1].marked);
    test::clickAt(menu->entry(QStringLiteral("alphabetical")));
    settle();
    EXPECT_EQ(page->viewModel()->videoSort(), VideoSort::alphabetical);
    EXPECT_FALSE(menu);
    EXPECT_EQ(names(), (QStringList{QStringLiteral("apple.mp4"), QStringLiteral("zoo.mp4")}));
    body()->toggleSortMenu();
    settle();
    menu = body()->sortMenu();
    ASSERT_NE(menu, nullptr);
    EXPECT_TRUE(menu->options().entries[1].marked);
    body()->toggleSortMenu();
    settle();
    EXPECT_FALSE(menu && menu->isVisible());
}

// Tiles: a record without a picture shows the placeholder, one whose picture file has gone
// shows nothing, one with a picture shows it; each build logs its two lines.
TEST_F(VideoPageTest, TilePicturesAndPlaceholders) {
    auto noPicture = import(QStringLiteral("none.mp4"), true);
    noPicture.videoThumbnailPath.reset();
    runTask(f.repo->update(noPicture));
    const auto gone = import(QStringLiteral("gone picture.mp4"), true);  // path set, no file
    const auto shown = import(QStringLiteral("shown.mp4"), true);
    writeBytes(test::MediaRepoFixture::native(*shown.videoThumbnailPath).toStdString(),
               jpegBytes(QSize(300, 169), Qt::red));
    test::LogCapture log;
    makePage();
    std::map<QString, QString> pictures;
    for (int i = 0; i < 3; ++i) {
        auto* tile = tileOf(VideoPageTab::video3D, i);
        ASSERT_NE(tile, nullptr);
        pictures[tile->objectName()] = tile->property("picture").toString();
    }
    EXPECT_EQ(pictures[QStringLiteral("VideoTile:none.mp4")], QStringLiteral("placeholder"));
    EXPECT_EQ(pictures[QStringLiteral("VideoTile:gone picture.mp4")], QStringLiteral("none"));
    EXPECT_EQ(pictures[QStringLiteral("VideoTile:shown.mp4")], QStringLiteral("shown"));
    EXPECT_TRUE(log.messages(QStringLiteral("DEBUG"), QStringLiteral("VideoPage"))
                    .contains(QStringLiteral("_buildImageWidget shown.mp4, is3D: true")));
    EXPECT_TRUE(log.messages(QStringLiteral("TRACE"), QStringLiteral("VideoPage"))
                    .contains(QStringLiteral("_buildNativeGameWithImage app:shown.mp4 image:") +
                              *shown.videoThumbnailPath))
        << log.lines().join(u'\n').toStdString();
    // The shown picture fills the area (red in its middle).
    auto* tile = page->findChild<QWidget*>(QStringLiteral("VideoTile:shown.mp4"));
    const QImage shot = tile->grab().toImage();
    const QColor middle = shot.pixelColor(shot.width() / 2, int(shot.height() * 0.4));
    EXPECT_GT(middle.red(), 200);
    EXPECT_LT(middle.green(), 60);
    (void)gone;
}

// The tiles' list lies over the page's own background (a pattern in the window): where no
// tile is, the list paints nothing of its own.
TEST_F(VideoPageTest, TheListLetsThePageBackgroundShowWhereNoTileIs) {
    import(QStringLiteral("one.mp4"), true);
    makePage();
    QScrollArea* scroll = body()->scroll();
    ASSERT_NE(scroll, nullptr);
    const QColor marker(255, 0, 255);
    QImage shot(scroll->size(), QImage::Format_ARGB32_Premultiplied);
    shot.fill(marker);
    // Without the window's background: what the widgets paint themselves lies over the marker.
    scroll->render(&shot, QPoint(), QRegion(), QWidget::DrawChildren);
    const QPoint belowTiles(scroll->width() / 2, scroll->height() - 10);
    EXPECT_EQ(shot.pixelColor(belowTiles).name(), marker.name());
}

// 1,000 records: tiles exist only for the rows in view while scrolling to the end, and a
// scroll back to the top decodes no picture again.
TEST_F(VideoPageTest, AThousandRecordsKeepTilesBoundedAndScrollBackDecodesNothing) {
    std::vector<Windows3DMedia> list;
    const QByteArray jpeg = jpegBytes(QSize(64, 36), Qt::blue);
    for (int i = 0; i < 1000; ++i) {
        Windows3DMedia m(QStringLiteral("clip %1.mp4").arg(i),
                         QStringLiteral("C:\\videos\\clip %1.mp4").arg(i), 100, 1000 + i);
        m.id = i + 1;
        m.is3D = i % 2 == 0;
        m.videoThumbnailPath = QStringLiteral("C:\\thumbs\\%1.jpeg").arg(i);
        writeBytes(f.nativeThumbs() + "/" + std::to_string(i) + ".jpeg", jpeg);
        list.push_back(std::move(m));
    }
    f.repo->mediaList.set(std::make_shared<const std::vector<Windows3DMedia>>(std::move(list)));
    makePage();
    QScrollBar* bar = body()->scroll()->verticalScrollBar();
    auto* grid3d = section(VideoPageTab::video3D)->grid();
    auto* grid2d = section(VideoPageTab::video2D)->grid();
    ASSERT_EQ(grid3d->itemCount(), 500);
    const auto l = grid3d->currentLayout();
    const int viewRows = int(std::ceil(body()->scroll()->viewport()->height() / l.rowStride)) + 1;
    const int bound = viewRows * l.crossAxisCount;
    ASSERT_GT(bar->maximum(), 0);
    EXPECT_GT(grid3d->liveTileCount(), 0);

    // Three screens down and back: every picture seen once is kept.
    const int screen = body()->scroll()->viewport()->height();
    for (int y = 0; y <= 3 * screen; y += screen / 3) {
        bar->setValue(y);
        settle();
        EXPECT_LE(grid3d->liveTileCount() + grid2d->liveTileCount(), bound);
    }
    const int decodes = cache.decodes();
    EXPECT_GT(decodes, 0);
    for (int y = 3 * screen; y >= 0; y -= screen / 3) {
        bar->setValue(y);
        settle();
    }
    EXPECT_EQ(cache.decodes(), decodes);
    EXPECT_EQ(tileOf(VideoPageTab::video3D, 0)->property("picture").toString(),
              QStringLiteral("shown"));

    // To the end: the live tiles stay bounded all the way.
    int most = 0;
    for (int y = 0; y <= bar->maximum(); y += screen) {
        bar->setValue(y);
        settle();
        most = std::max(most, grid3d->liveTileCount() + grid2d->liveTileCount());
    }
    bar->setValue(bar->maximum());
    settle();
    EXPECT_LE(most, bound);
    EXPECT_GT(grid2d->liveTileCount(), 0);
    EXPECT_EQ(grid3d->liveTileCount(), 0);
    EXPECT_LE(cache.keptCount(), 1000);
}

// Scrolled down, the tiles in view are tiles of the screens before shown for other records:
// each shows its own record's name and picture, and a tap opens its own record.
TEST_F(VideoPageTest, ARecycledTileShowsAndOpensItsOwnRecord) {
    std::vector<Windows3DMedia> list;
    const QByteArray red = jpegBytes(QSize(64, 36), Qt::red);
    const QByteArray green = jpegBytes(QSize(64, 36), Qt::green);
    for (int i = 0; i < 300; ++i) {
        const QString name = QStringLiteral("clip %1.mp4").arg(i);
        Windows3DMedia m(name, f.writeVideo(name).path, 100, 1000 + i);
        m.id = i + 1;
        m.is3D = true;
        m.videoThumbnailPath = QStringLiteral("C:\\thumbs\\%1.jpeg").arg(i);
        writeBytes(f.nativeThumbs() + "/" + std::to_string(i) + ".jpeg", i % 2 ? green : red);
        list.push_back(std::move(m));
    }
    f.repo->mediaList.set(std::make_shared<const std::vector<Windows3DMedia>>(std::move(list)));
    makePage();
    auto* s = section(VideoPageTab::video3D);
    FixedSizeSliverGrid* grid = s->grid();
    QScrollBar* bar = body()->scroll()->verticalScrollBar();
    std::vector<QPointer<QWidget>> made;  // every tile seen on the way
    const auto scrollTo = [&](int to) {
        for (int v = bar->value(); v <= to; v += 100) {
            bar->setValue(v);
            settle();
            for (int i = 0; i < grid->itemCount(); ++i)
                if (QWidget* t = grid->tileAt(i);
                    t && std::find(made.begin(), made.end(), t) == made.end())
                    made.emplace_back(t);
        }
    };
    // Over the first quarter the view has held as many rows as it can; from there on no tile
    // is made.
    scrollTo(bar->maximum() / 4);
    const std::vector<QPointer<QWidget>> quarter = made;
    scrollTo(bar->maximum() / 2);
    QWidget* tapped = nullptr;
    int tappedAt = -1;
    for (int i = 0; i < grid->itemCount(); ++i) {
        QWidget* tile = grid->tileAt(i);
        if (!tile) continue;
        SCOPED_TRACE(i);
        const Windows3DMedia& record = s->records()[std::size_t(i)];
        EXPECT_TRUE(std::find(quarter.begin(), quarter.end(), tile) != quarter.end())
            << "no tile is made while scrolling once the view was full";
        EXPECT_EQ(tile->objectName(), QStringLiteral("VideoTile:") + record.name);
        EXPECT_EQ(tile->findChild<MaybeMarqueeText*>()->text(), record.name.toUpper());
        ASSERT_EQ(tile->property("picture").toString(), QStringLiteral("shown"));
        const QImage shot = tile->grab().toImage();
        const QColor middle = shot.pixelColor(shot.width() / 2, int(shot.height() * 0.4));
        const bool greenRecord = (record.id - 1) % 2 == 1;
        EXPECT_EQ(middle.green() > 150, greenRecord);
        EXPECT_EQ(middle.red() > 150, !greenRecord);
        QWidget* port = body()->scroll()->viewport();
        if (!tapped && port->rect().contains(tile->mapTo(port, tile->rect().center()))) {
            tapped = tile;
            tappedAt = i;
        }
    }
    ASSERT_NE(tapped, nullptr);
    test::clickAt(tapped);
    ASSERT_TRUE(test::spinUntil([&] { return pushes.size() == 1; }));
    EXPECT_EQ(pushes[0].location, QStringLiteral("/video_player?index=%1").arg(tappedAt));
    ASSERT_GT(pushes[0].playlist.size(), std::size_t(tappedAt));
    EXPECT_EQ(pushes[0].playlist[std::size_t(tappedAt)].id, s->records()[std::size_t(tappedAt)].id);
}

// A waiting tile shows the dark area until its picture is decoded.
TEST(VideoThumbnailCache, KeysByFileStateAndDecodesAtTheTileSize) {
    test::MachineBuilder machine;
    const std::string native = machine.driveC() + "/thumbs/a.jpeg";
    writeBytes(native, jpegBytes(QSize(300, 169), Qt::green));
    ui::VideoThumbnailCache cache(8LL * 1024 * 1024, 1);
    QObject owner;
    std::vector<QPixmap> applied;
    const QString path = QStringLiteral("C:\\thumbs\\a.jpeg");
    cache.load(&owner, path, [&](const QPixmap& p) { applied.push_back(p); });
    EXPECT_TRUE(applied.empty());  // nothing yet: the tile waits
    ASSERT_TRUE(test::spinUntil([&] { return applied.size() == 1; }));
    EXPECT_EQ(applied[0].size(), QSize(354, 199));
    EXPECT_EQ(cache.decodes(), 1);

    // Seen before: at once, and the check finds it unchanged.
    cache.load(&owner, path, [&](const QPixmap& p) { applied.push_back(p); });
    EXPECT_EQ(applied.size(), 2u);
    cache.waitForIdle();
    test::drainEvents();
    EXPECT_EQ(cache.decodes(), 1);
    EXPECT_EQ(applied.size(), 2u);

    // Rewritten in place (another size): decoded again; gone: a null picture.
    writeBytes(native, jpegBytes(QSize(200, 100), Qt::green));
    cache.load(&owner, path, [&](const QPixmap& p) { applied.push_back(p); });
    ASSERT_TRUE(test::spinUntil([&] { return applied.size() == 4; }));
    EXPECT_EQ(cache.decodes(), 2);
    fs::remove(native);
    cache.load(&owner, path, [&](const QPixmap& p) { applied.push_back(p); });
    ASSERT_TRUE(test::spinUntil([&] { return applied.size() == 6; }));
    EXPECT_TRUE(applied.back().isNull());

    // No picture at all: null, and the owner gone before the worker ran: never applied.
    writeBytes(native, QByteArray("not a picture"));
    cache.load(&owner, path, [&](const QPixmap& p) { applied.push_back(p); });
    ASSERT_TRUE(test::spinUntil([&] { return applied.size() == 7; }));
    EXPECT_TRUE(applied.back().isNull());
    {
        QObject shortLived;
        cache.load(&shortLived, path, [&](const QPixmap& p) { applied.push_back(p); });
    }
    cache.waitForIdle();
    test::drainEvents();
    std::string seen;
    for (const QPixmap& p : applied)
        seen += p.isNull() ? "null "
                           : std::to_string(p.width()) + "x" + std::to_string(p.height()) + " ";
    EXPECT_EQ(applied.size(), 7u) << seen;
}

}  // namespace
}  // namespace tavrel
