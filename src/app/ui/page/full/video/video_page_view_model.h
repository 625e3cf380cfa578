#pragma once

#include <QCoroTask>
#include <QString>
#include <chrono>
#include <functional>
#include <optional>
#include <set>
#include <vector>

#include "manager/media/windows_3d_media_repo.h"
#include "ui/mvvm/base_view_model.h"
#include "ui/widget/file_picker.h"
#include "utils/observable.h"
#include "utils/struct/picked_file.h"

class QObject;

namespace tavrel {

enum class VideoSort { date, alphabetical };
QString toString(VideoSort sort);  // "VideoSort.date"

enum class VideoPageTab { all, video3D, video2D, videoUndefined };
QString toString(VideoPageTab tab);  // "VideoPageTab.all"

namespace VideoPageTabExt {
// The tab's chip and section title in the current language.
QString title(VideoPageTab tab);
// Whether the record belongs to the tab.
bool contains(VideoPageTab tab, const Windows3DMedia& media);
}  // namespace VideoPageTabExt

namespace Windows3DMediaSort {
// Strict "less" of the order: newest import first, or by the name's sort key.
std::function<bool(const Windows3DMedia&, const Windows3DMedia&)> sorter(VideoSort sort);
}  // namespace Windows3DMediaSort

// The video library page's view model: a copy of the store's records, the search text and
// the records matching it, the chosen tab, order and collapsed sections. The page state
// follows the shown list (the matching records while a search is set) after every store
// change and every search. UI thread only.
class VideoPageViewModel : public BaseViewModel {
    Q_OBJECT

public:
    // Starts a one-shot timer calling `fire` after `delay`; the callback is tied to
    // `context` and never runs once it is gone.
    using SingleShot = std::function<void(std::chrono::milliseconds delay, QObject* context,
                                          std::function<void()> fire)>;

    struct Deps {
        Windows3DMediaRepo* repo = nullptr;
        IFilePicker* filePicker = nullptr;
        SingleShot singleShot;  // default: QTimer::singleShot
    };

    explicit VideoPageViewModel(Deps deps, QObject* parent = nullptr);
    ~VideoPageViewModel() override;

    // Reads the store's list and follows it from now on.
    void init();
    // The reaction to a store change.
    void loadWindows3DMedias();

    // The tab's records in the current order, worked out at every call.
    std::vector<Windows3DMedia> getVideo(VideoPageTab tab) const;

    QCoro::Task<> filter(QString text);
    // The picked file, or nothing (cancelled, or a dialog was asked for within 3 s).
    QCoro::Task<std::optional<std::vector<PickedFile>>> selectLocalFile();
    // Whether the store holds the first picked file's path already.
    bool checkVideoAlreadyExist(const std::vector<PickedFile>& files) const;
    QCoro::Task<> addLocalVideo(std::vector<PickedFile> files, bool is3D);
    QCoro::Task<> removeFromAlbum(Windows3DMedia media);
    void expandOrCollapseTab(VideoPageTab tab);

    VideoPageTab selectTab() const { return _selectTab; }
    // The tab the page shows: the selected one while its chip is shown (it has records),
    // else the overview. The selection itself is kept, so its chip is selected again once
    // it has records again.
    VideoPageTab shownTab() const;
    // Stores the tab and opens every section (also for the tab already selected).
    void setSelectTab(VideoPageTab tab);
    VideoSort videoSort() const { return _videoSort; }
    void setVideoSort(VideoSort sort);
    const std::set<VideoPageTab>& collapsedTabs() const { return _collapsedTabs; }

    const std::optional<std::vector<Windows3DMedia>>& medias() const { return _medias; }
    const std::optional<std::vector<Windows3DMedia>>& filteredMedias() const {
        return _filteredMedias;
    }
    const QString& keyword() const { return _keyword; }
    bool picking() const { return _picking; }

    // Stops following the store first, then the notifier.
    void dispose() override;

    // The label and extensions the file dialog gets.
    static QString fileFilterLabel();
    static QStringList fileExtensions();

    static constexpr std::chrono::milliseconds kPickGuard{3000};

private:
    std::vector<Windows3DMedia> matching(const std::vector<Windows3DMedia>& list) const;
    void followShownList();

    Deps _deps;
    Subscription _storeSubscription;
    std::optional<std::vector<Windows3DMedia>> _medias;
    std::optional<std::vector<Windows3DMedia>> _filteredMedias;
    VideoSort _videoSort = VideoSort::date;
    VideoPageTab _selectTab = VideoPageTab::all;
    std::set<VideoPageTab> _collapsedTabs;
    QString _keyword;
    bool _picking = false;
};

}  // namespace tavrel
