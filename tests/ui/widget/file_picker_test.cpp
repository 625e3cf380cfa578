#include "ui/widget/file_picker.h"

#include <gtest/gtest.h>

#include <QAbstractItemView>
#include <QFileDialog>
#include <QListView>
#include <QTemporaryDir>

#include "support/machine_fixture.h"
#include "support/qt_test_util.h"
#include "ui/page/full/video/video_page_view_model.h"

namespace tavrel {
namespace {

TEST(FilePicker, FilterIsReadAsSpaceSeparatedPatterns) {
    EXPECT_EQ(
        fileDialogFilter(QStringLiteral("Files"), {QStringLiteral("avi"), QStringLiteral("mp4")}),
        QStringLiteral("Files (*.avi *.mp4)"));
    EXPECT_EQ(fileDialogFilter(VideoPageViewModel::fileFilterLabel(),
                               VideoPageViewModel::fileExtensions()),
              QStringLiteral("Files (*.avi *.flv *.mkv *.mov *.mp4 *.mpeg *.webm *.wmv)"));
}

// What the dialog lists under the filter: every video whatever the case of its extension,
// nothing else.
TEST(FilePicker, DialogOffersEveryCaseOfTheExtensions) {
    QTemporaryDir dir;
    for (const char* name : {"CLIP.MP4", "clip.mp4", "Movie.Mkv", "notes.txt", "mp4"}) {
        test::writeNative((dir.path() + QLatin1Char('/') + QLatin1String(name)).toStdString(), "x");
    }
    QFileDialog dialog;
    dialog.setOption(QFileDialog::DontUseNativeDialog);
    dialog.setFileMode(QFileDialog::ExistingFile);
    dialog.setNameFilter(fileDialogFilter(VideoPageViewModel::fileFilterLabel(),
                                          VideoPageViewModel::fileExtensions()));
    dialog.setDirectory(dir.path());
    auto* view = dialog.findChild<QListView*>(QStringLiteral("listView"));
    ASSERT_NE(view, nullptr);
    auto listed = [&] {
        QStringList names;
        const auto root = view->rootIndex();
        for (int r = 0; r < view->model()->rowCount(root); ++r) {
            names << view->model()->index(r, 0, root).data().toString();
        }
        names.sort();
        return names;
    };
    const QStringList expected = {QStringLiteral("CLIP.MP4"), QStringLiteral("Movie.Mkv"),
                                  QStringLiteral("clip.mp4")};
    EXPECT_TRUE(test::spinUntil([&] { return listed().size() >= 3; }, 10000));
    test::drainEvents();
    EXPECT_EQ(listed(), expected);
}

}  // namespace
}  // namespace tavrel
