/*
 * Tests how a file dialog's type filter is built and how an open dialog is set up from it. The
 * first test checks the two filter strings. It then checks the single entry the non-native
 * dialog's type box shows, and that the dialog picks one existing file. The second test writes a
 * few files to a temporary directory and reads the dialog's own list view to see which names get
 * through the filter.
 */
#include "ui/widget/file_picker.h"

#include <gtest/gtest.h>

#include <QAbstractItemView>
#include <QComboBox>
#include <QFileDialog>
#include <QListView>
#include <QTemporaryDir>

#include "support/machine_fixture.h"
#include "support/qt_test_util.h"
#include "ui/page/full/video/video_page_view_model.h"

namespace tavrel {
namespace {

// The user reads the patterns joined by commas; the dialog reads them from a second pair of
// parentheses, separated by spaces, which it hides.
TEST(FilePicker, FilterReadsWithCommasAndMatchesBySpaceSeparatedPatterns) {
    // The label alone: each extension becomes "*.ext", and these are joined by commas with no
    // spaces.
    EXPECT_EQ(fileDialogFilterText(QStringLiteral("Files"),
                                   {QStringLiteral("avi"), QStringLiteral("mp4")}),
              QStringLiteral("Files (*.avi,*.mp4)"));
    // The full filter repeats the same patterns in a second group, separated by spaces, after the
    // readable one.
    EXPECT_EQ(
        fileDialogFilter(QStringLiteral("Files"), {QStringLiteral("avi"), QStringLiteral("mp4")}),
        QStringLiteral("Files (*.avi,*.mp4) (*.avi *.mp4)"));
    QFileDialog dialog;
    // The widget-based dialog is needed so that its type box and list view exist and can be found
    // by object name.
    dialog.setOption(QFileDialog::DontUseNativeDialog);
    configureOpenDialog(dialog, VideoPageViewModel::fileFilterLabel(),
                        VideoPageViewModel::fileExtensions());
    auto* types = dialog.findChild<QComboBox*>(QStringLiteral("fileTypeCombo"));
    ASSERT_NE(types, nullptr);
    ASSERT_EQ(types->count(), 1);
    // The whole list is pinned: eight extensions, in the order the view model gives them.
    EXPECT_EQ(types->itemText(0),
              QStringLiteral("Files (*.avi,*.flv,*.mkv,*.mov,*.mp4,*.mpeg,*.webm,*.wmv)"));
    EXPECT_EQ(dialog.fileMode(), QFileDialog::ExistingFile);
}

// What the dialog lists under the filter: every video whatever the case of its extension,
// nothing else.
TEST(FilePicker, DialogOffersEveryCaseOfTheExtensions) {
    QTemporaryDir dir;
    // "notes.txt" has another extension, and "mp4" has no dot, so "*.mp4" fails on it. The
    // uppercase and mixed-case names must still match.
    for (const char* name : {"CLIP.MP4", "clip.mp4", "Movie.Mkv", "notes.txt", "mp4"}) {
        test::writeNative((dir.path() + QLatin1Char('/') + QLatin1String(name)).toStdString(), "x");
    }
    QFileDialog dialog;
    dialog.setOption(QFileDialog::DontUseNativeDialog);
    configureOpenDialog(dialog, VideoPageViewModel::fileFilterLabel(),
                        VideoPageViewModel::fileExtensions());
    // The directory is set after the filter, so the listing is filtered from the start.
    dialog.setDirectory(dir.path());
    auto* view = dialog.findChild<QListView*>(QStringLiteral("listView"));
    ASSERT_NE(view, nullptr);
    auto listed = [&] {
        QStringList names;
        // Rows are read under the view's root index, the directory shown, not under the model's
        // top level.
        const auto root = view->rootIndex();
        for (int r = 0; r < view->model()->rowCount(root); ++r) {
            names << view->model()->index(r, 0, root).data().toString();
        }
        // The sort is case-sensitive, so the names come out as "CLIP.MP4", "Movie.Mkv",
        // "clip.mp4", which is the order of the expected list.
        names.sort();
        return names;
    };
    const QStringList expected = {QStringLiteral("CLIP.MP4"), QStringLiteral("Movie.Mkv"),
                                  QStringLiteral("clip.mp4")};
    // The model fills in asynchronously, so the test waits up to 10 s for three rows. It then
    // drains events so that any wrongly listed extra row shows up in the exact comparison.
    EXPECT_TRUE(test::spinUntil([&] { return listed().size() >= 3; }, 10000));
    test::drainEvents();
    EXPECT_EQ(listed(), expected);
}

}  // namespace
}  // namespace tavrel
