#include "ui/page/full/video/video_page_view_model.h"

#include <gtest/gtest.h>

#include <QTimer>
#include <coroutine>

#include "support/fake_media_info.h"
#include "support/media_repo_fixture.h"
#include "support/qt_test_util.h"
#include "support/video_page_fakes.h"

namespace tavrel {
namespace {

using test::AlwaysThumbnail;
using test::FakeFilePicker;
using ManualShots = test::ManualSingleShots;
using test::runTask;

class VideoViewModelTest : public ::testing::Test {
protected:
    VideoViewModelTest()
        : f([] { return std::make_unique<test::FakeMediaInfo>(); },
            std::make_shared<AlwaysThumbnail>()) {
        runTask(f.repo->init());
    }

    std::unique_ptr<VideoPageViewModel> makeViewModel() {
        VideoPageViewModel::Deps d;
        d.repo = f.repo.get();
        d.filePicker = &picker;
        d.singleShot = timers.singleShot();
        auto vm = std::make_unique<VideoPageViewModel>(std::move(d));
        QObject::connect(vm.get(), &BaseViewModel::changed, [this, v = vm.get()] {
            ++notifications;
            states.push_back(v->pageState());
        });
        return vm;
    }
    void import(const QString& name, std::optional<bool> is3D) {
        const auto file = f.writeVideo(name);
        if (!is3D) {
            test::FakeMediaInfo::Script s;
            s.opens = false;
            static_cast<test::FakeMediaInfo*>(f.repo->mi())
                ->script(test::MediaRepoFixture::native(file.path), s);
        }
        runTask(f.repo->addLocalMedia({file}, is3D.value_or(false)));
    }
    static QStringList names(const std::vector<Windows3DMedia>& list) {
        QStringList out;
        for (const auto& m : list) out << m.name;
        return out;
    }

    test::MediaRepoFixture f;
    FakeFilePicker picker;
    ManualShots timers;
    int notifications = 0;
    std::vector<PageState> states;
};

// The page state follows the shown list after every store change and every search: a
// search that matches nothing shows the empty view, and clearing it shows the library again,
// also after the one record it matched was removed meanwhile.
TEST_F(VideoViewModelTest, PageStateFollowsTheShownList) {
    auto vm = makeViewModel();
    EXPECT_EQ(vm->pageState(), PageState::notInit);
    runTask(vm->filter(QStringLiteral("x")));  // before init nothing is known yet
    EXPECT_EQ(vm->pageState(), PageState::notInit);
    runTask(vm->filter(QString()));
    EXPECT_FALSE(vm->medias().has_value());
    vm->init();
    EXPECT_EQ(vm->pageState(), PageState::empty);
    import(QStringLiteral("apple.mp4"), true);
    import(QStringLiteral("pear.mp4"), true);
    EXPECT_EQ(vm->pageState(), PageState::normal);
    runTask(vm->filter(QStringLiteral("nothing")));
    EXPECT_EQ(vm->pageState(), PageState::empty);
    EXPECT_TRUE(vm->getVideo(VideoPageTab::all).empty());
    runTask(vm->filter(QStringLiteral("app")));
    EXPECT_EQ(vm->pageState(), PageState::normal);
    // The one matching record goes: nothing is shown.
    for (const auto& r : f.records())
        if (r.name == QLatin1String("apple.mp4")) runTask(f.repo->removeFromDB(r.id));
    EXPECT_EQ(vm->pageState(), PageState::empty);
    // The search cleared: the rest of the library is shown again.
    runTask(vm->filter(QString()));
    EXPECT_EQ(vm->pageState(), PageState::normal);
    EXPECT_EQ(names(vm->getVideo(VideoPageTab::all)), QStringList{QStringLiteral("pear.mp4")});
    runTask(f.repo->removeFromDB(f.records().at(0).id));
    EXPECT_EQ(vm->pageState(), PageState::empty);
    // Every state the page saw, in order (a state change notifies, then the load does).
    std::vector<PageState> seen;
    for (auto s : states)
        if (s != PageState::notInit && (seen.empty() || seen.back() != s)) seen.push_back(s);
    EXPECT_EQ(seen, (std::vector<PageState>{PageState::empty, PageState::normal, PageState::empty,
                                            PageState::normal, PageState::empty, PageState::normal,
                                            PageState::empty}));
}

// The page shows the overview while the selected tab has no record to show (its chip is
// hidden), and the selected tab again once it has.
TEST_F(VideoViewModelTest, AHiddenSelectedTabFallsBackToTheOverview) {
    import(QStringLiteral("flat.mp4"), false);
    import(QStringLiteral("deep.mp4"), true);
    auto vm = makeViewModel();
    vm->init();
    vm->setSelectTab(VideoPageTab::video2D);
    EXPECT_EQ(vm->shownTab(), VideoPageTab::video2D);
    runTask(vm->filter(QStringLiteral("deep")));
    EXPECT_EQ(vm->selectTab(), VideoPageTab::video2D);
    EXPECT_EQ(vm->shownTab(), VideoPageTab::all);
    runTask(vm->filter(QString()));
    EXPECT_EQ(vm->shownTab(), VideoPageTab::video2D);
    // The last 2D record removed: the overview too.
    for (const auto& r : f.records())
        if (r.name == QLatin1String("flat.mp4")) runTask(f.repo->removeFromDB(r.id));
    EXPECT_EQ(vm->shownTab(), VideoPageTab::all);
}

TEST_F(VideoViewModelTest, KeywordsAndTabs) {
    import(QString::fromUtf8("视频.mp4"), true);
    import(QStringLiteral("Abc Movie.mkv"), false);
    import(QStringLiteral("odd.avi"), std::nullopt);
    auto vm = makeViewModel();
    vm->init();
    EXPECT_EQ(names(vm->getVideo(VideoPageTab::video3D)),
              QStringList{QString::fromUtf8("视频.mp4")});
    EXPECT_EQ(names(vm->getVideo(VideoPageTab::video2D)),
              QStringList{QStringLiteral("Abc Movie.mkv")});
    EXPECT_EQ(names(vm->getVideo(VideoPageTab::videoUndefined)),
              QStringList{QStringLiteral("odd.avi")});
    EXPECT_EQ(vm->getVideo(VideoPageTab::all).size(), 3u);

    struct Case {
        const char* keyword;
        QStringList all;
    } cases[] = {
        {"  ABC", {QStringLiteral("Abc Movie.mkv")}},
        {"abc ", {QStringLiteral("Abc Movie.mkv")}},  // "abc movie" holds "abc "
        {"movie ", {}},
        {"SHIPIN", {QString::fromUtf8("视频.mp4")}},
        {"sp", {QString::fromUtf8("视频.mp4")}},
        {".a", {QStringLiteral("odd.avi")}},
        {"",
         {QStringLiteral("odd.avi"), QStringLiteral("Abc Movie.mkv"),
          QString::fromUtf8("视频.mp4")}},
    };
    for (const auto& c : cases) {
        const int before = notifications;
        const PageState state = vm->pageState();
        runTask(vm->filter(QString::fromUtf8(c.keyword)));
        EXPECT_EQ(vm->keyword(), QString::fromUtf8(c.keyword));
        EXPECT_EQ(names(vm->getVideo(VideoPageTab::all)), c.all) << c.keyword;
        // One notification, and one more when the page state changed with it.
        EXPECT_EQ(notifications, before + 1 + (vm->pageState() != state ? 1 : 0));
        EXPECT_EQ(vm->pageState(), c.all.isEmpty() ? PageState::empty : PageState::normal);
    }
    // A new record that matches the keyword shows at once; a removed one goes at once.
    runTask(vm->filter(QStringLiteral("abc")));
    import(QStringLiteral("abc2.mp4"), true);
    EXPECT_EQ(names(vm->getVideo(VideoPageTab::video3D)), QStringList{QStringLiteral("abc2.mp4")});
    runTask(f.repo->removeFromDB(f.records().back().id));
    EXPECT_TRUE(vm->getVideo(VideoPageTab::video3D).empty());
}

TEST_F(VideoViewModelTest, SortOrders) {
    for (const char* n : {"1.mp4", "Zoo.mp4", "重庆.mp4", "apple.mp4", "阿.mp4"}) {
        import(QString::fromUtf8(n), true);
    }
    auto vm = makeViewModel();
    vm->init();
    // Newest first.
    EXPECT_EQ(names(vm->getVideo(VideoPageTab::all)),
              (QStringList{QString::fromUtf8("阿.mp4"), QStringLiteral("apple.mp4"),
                           QString::fromUtf8("重庆.mp4"), QStringLiteral("Zoo.mp4"),
                           QStringLiteral("1.mp4")}));
    vm->setVideoSort(VideoSort::alphabetical);
    EXPECT_EQ(names(vm->getVideo(VideoPageTab::all)),
              (QStringList{QStringLiteral("apple.mp4"), QStringLiteral("Zoo.mp4"),
                           QString::fromUtf8("阿.mp4"), QString::fromUtf8("重庆.mp4"),
                           QStringLiteral("1.mp4")}));
}

TEST_F(VideoViewModelTest, TabsAndSections) {
    auto vm = makeViewModel();
    vm->init();
    vm->expandOrCollapseTab(VideoPageTab::video3D);
    vm->expandOrCollapseTab(VideoPageTab::video2D);
    EXPECT_EQ(vm->collapsedTabs(),
              (std::set<VideoPageTab>{VideoPageTab::video3D, VideoPageTab::video2D}));
    vm->expandOrCollapseTab(VideoPageTab::video3D);
    EXPECT_EQ(vm->collapsedTabs(), std::set<VideoPageTab>{VideoPageTab::video2D});
    // Choosing a tab, the selected one too, opens every section and notifies.
    const int before = notifications;
    vm->setSelectTab(VideoPageTab::all);
    EXPECT_TRUE(vm->collapsedTabs().empty());
    EXPECT_EQ(notifications, before + 1);
    EXPECT_EQ(VideoPageTabExt::title(VideoPageTab::videoUndefined),
              QStringLiteral("Undefined format"));
    EXPECT_EQ(toString(VideoPageTab::video3D), QStringLiteral("VideoPageTab.video3D"));
    EXPECT_EQ(toString(VideoSort::alphabetical), QStringLiteral("VideoSort.alphabetical"));
}

// Only the 3 s timer clears the guard, whatever the dialog did; the guard notifies nobody.
TEST_F(VideoViewModelTest, TwoPicksWithinTheGuardOpenOneDialog) {
    auto vm = makeViewModel();
    vm->init();
    const PickedFile file = f.writeVideo(QStringLiteral("a.mp4"));
    picker.answers = {std::vector<PickedFile>{file}, std::nullopt};
    const int before = notifications;
    const auto first = runTask(vm->selectLocalFile());
    ASSERT_TRUE(first.has_value());
    EXPECT_EQ(first->at(0), file);
    EXPECT_TRUE(vm->picking());
    EXPECT_FALSE(runTask(vm->selectLocalFile()).has_value());
    EXPECT_EQ(picker.dialogs, 1);
    EXPECT_EQ(notifications, before);
    ASSERT_EQ(timers.pending.size(), 1u);
    EXPECT_EQ(timers.pending[0].delay, std::chrono::milliseconds(3000));
    EXPECT_EQ(picker.lastLabel, QStringLiteral("Files"));
    EXPECT_EQ(picker.lastExtensions, Windows3DMediaRepo::videoSuffix);
    timers.fireAll();
    EXPECT_FALSE(vm->picking());
    EXPECT_FALSE(runTask(vm->selectLocalFile()).has_value());  // cancelled
    EXPECT_EQ(picker.dialogs, 2);
}

TEST_F(VideoViewModelTest, AlreadyStoredComparesThePathOnly) {
    import(QStringLiteral("a.mp4"), true);
    auto vm = makeViewModel();
    vm->init();
    const auto stored = f.records().at(0);
    EXPECT_TRUE(vm->checkVideoAlreadyExist({PickedFile{QStringLiteral("x"), stored.path, 0}}));
    EXPECT_FALSE(
        vm->checkVideoAlreadyExist({PickedFile{stored.name, QStringLiteral("C:\\b.mp4"), 0}}));
    EXPECT_FALSE(vm->checkVideoAlreadyExist({}));
    runTask(vm->addLocalVideo({f.writeVideo(QStringLiteral("b.mp4"))}, false));
    EXPECT_EQ(vm->getVideo(VideoPageTab::video2D).size(), 1u);
    runTask(vm->removeFromAlbum(stored));
    EXPECT_TRUE(vm->getVideo(VideoPageTab::video3D).empty());
}

// After dispose the store's changes reach nothing; the import started before goes on.
TEST_F(VideoViewModelTest, DisposeStopsFollowingTheStore) {
    auto vm = makeViewModel();
    vm->init();
    const auto listeners = f.repo->mediaList.listenerCount();
    vm->dispose();
    EXPECT_EQ(f.repo->mediaList.listenerCount(), listeners - 1);
    const int before = notifications;
    import(QStringLiteral("a.mp4"), true);
    EXPECT_EQ(notifications, before);
    // A view model gone while its import runs: the import still completes.
    auto other = makeViewModel();
    other->init();
    auto task = other->addLocalVideo({f.writeVideo(QStringLiteral("b.mp4"))}, true);
    other.reset();
    ASSERT_TRUE(test::spinUntil([&] { return f.records().size() == 2; }));
}

}  // namespace
}  // namespace tavrel
