/*
 * Keeps a copy of the store's records, the search keyword with the records matching it, and the
 * chosen tab, sort and collapsed sections, notifying listeners after each change. init reads the
 * store once and then reloads on every store change. Both a reload and filter recompute the
 * matching list and, once the store has been read, switch the page state between empty and normal
 * by what is shown. getVideo derives a tab's records from the shown list on each call. File picks
 * go through a three-second guard, while imports and removals are handed to the store.
 */
#include "ui/page/full/video/video_page_view_model.h"

#include <QPointer>
#include <QTimer>
#include <algorithm>

#include "generated/l10n.h"
#include "utils/log/xlog.h"
#include "utils/pinyin_matcher.h"
#include "utils/sort_utils.h"

namespace tavrel {

namespace {
const QString kTag = QStringLiteral("Windows3DMediaViewModel");
}  // namespace

QString toString(VideoSort sort) {
    return sort == VideoSort::date ? QStringLiteral("VideoSort.date")
                                   : QStringLiteral("VideoSort.alphabetical");
}

QString toString(VideoPageTab tab) {
    switch (tab) {
    case VideoPageTab::all:
        return QStringLiteral("VideoPageTab.all");
    case VideoPageTab::video3D:
        return QStringLiteral("VideoPageTab.video3D");
    case VideoPageTab::video2D:
        return QStringLiteral("VideoPageTab.video2D");
    case VideoPageTab::videoUndefined:
        return QStringLiteral("VideoPageTab.videoUndefined");
    }
    // Reached only for a value outside the four enumerators the switch covers.
    return {};
}

QString VideoPageTabExt::title(VideoPageTab tab) {
    switch (tab) {
    case VideoPageTab::all:
        return S::current.str_overview();
    case VideoPageTab::video3D:
        return S::current.str_3d_video();
    case VideoPageTab::video2D:
        return S::current.str_2d_video();
    case VideoPageTab::videoUndefined:
        return S::current.str_undefined_format();
    }
    return {};
}

bool VideoPageTabExt::contains(VideoPageTab tab, const Windows3DMedia& media) {
    switch (tab) {
    case VideoPageTab::all:
        return true;
    case VideoPageTab::video3D:
        // is3D is an optional; comparing an empty one with true or false gives false, so a record
        // of unknown format belongs only to videoUndefined and all.
        return media.is3D == true;
    case VideoPageTab::video2D:
        return media.is3D == false;
    case VideoPageTab::videoUndefined:
        return !media.is3D.has_value();
    }
    return false;
}

std::function<bool(const Windows3DMedia&, const Windows3DMedia&)> Windows3DMediaSort::sorter(
    VideoSort sort) {
    if (sort == VideoSort::date) {
        return [](const Windows3DMedia& a, const Windows3DMedia& b) {
            // A larger timestamp sorts first, so the newest import leads; equal timestamps keep
            // their store order because getVideo sorts stably.
            return a.addTimestamp > b.addTimestamp;
        };
    }
    return [](const Windows3DMedia& a, const Windows3DMedia& b) {
        return sortInfoLess(getSortInfo(a.name), getSortInfo(b.name));
    };
}

VideoPageViewModel::VideoPageViewModel(Deps deps, QObject* parent)
    : BaseViewModel(parent), _deps(std::move(deps)) {
    // Without an injected timer the guard uses QTimer::singleShot, whose callback is dropped once
    // the context object is destroyed.
    if (!_deps.singleShot) {
        _deps.singleShot = [](std::chrono::milliseconds delay, QObject* context,
                              std::function<void()> fire) {
            QTimer::singleShot(delay, context, std::move(fire));
        };
    }
}

VideoPageViewModel::~VideoPageViewModel() = default;

QString VideoPageViewModel::fileFilterLabel() { return QStringLiteral("Files"); }

QStringList VideoPageViewModel::fileExtensions() {
    return Windows3DMediaRepo::videoSuffix + Windows3DMediaRepo::imageSuffix;
}

void VideoPageViewModel::init() {
    loadWindows3DMedias();
    // The listener ignores the list it is passed and rereads the store's current value through
    // loadWindows3DMedias; the subscription is kept so dispose can end it.
    _storeSubscription =
        _deps.repo->mediaList.listen([this](const Windows3DMediaList&) { loadWindows3DMedias(); });
}

std::vector<Windows3DMedia> VideoPageViewModel::matching(
    const std::vector<Windows3DMedia>& list) const {
    // The query is normalised once per call, not once per record.
    const QString query = PinyinMatcher::normalizeQuery(_keyword);
    auto& matcher = PinyinMatcher::shared();
    std::vector<Windows3DMedia> out;
    for (const auto& m : list) {
        if (matcher.matches(m.name, query)) out.push_back(m);
    }
    return out;
}

void VideoPageViewModel::loadWindows3DMedias() {
    const auto list = _deps.repo->mediaList.value();
    // A store that has no list yet counts as an empty one, so after the first load _medias is
    // always set and the state is decided.
    _medias = list ? *list : std::vector<Windows3DMedia>{};
    _filteredMedias = _keyword.isEmpty() ? *_medias : matching(*_medias);
    followShownList();
    notifyListeners();
}

void VideoPageViewModel::followShownList() {
    // A search and a store change both change what is shown: the state follows the shown
    // list after either, so clearing a search over a library whose shown records were all
    // removed brings the body back.
    const auto& shown = _keyword.isEmpty() ? _medias : _filteredMedias;
    // Example: keyword "ab" matches none of 5 records, so the state is empty; clearing the keyword
    // makes shown the 5-record copy, and the state turns normal.
    changeState(!shown || shown->empty() ? PageState::empty : PageState::normal);
}

QCoro::Task<> VideoPageViewModel::filter(QString text) {
    _keyword = std::move(text);
    // Before init _medias is unset, so the filtered list becomes an empty vector rather than
    // staying unset.
    const auto medias = _medias.value_or(std::vector<Windows3DMedia>{});
    _filteredMedias = _keyword.isEmpty() ? medias : matching(medias);
    // Before init the state is still unknown, and stays so.
    if (_medias) followShownList();
    notifyListeners();
    co_return;
}

std::vector<Windows3DMedia> VideoPageViewModel::getVideo(VideoPageTab tab) const {
    const auto& source = _keyword.isEmpty() ? _medias : _filteredMedias;
    std::vector<Windows3DMedia> out;
    if (!source) return out;
    for (const auto& m : *source) {
        if (VideoPageTabExt::contains(tab, m)) out.push_back(m);
    }
    // stable_sort keeps the store order among records the sorter holds equal.
    std::stable_sort(out.begin(), out.end(), Windows3DMediaSort::sorter(_videoSort));
    return out;
}

VideoPageTab VideoPageViewModel::shownTab() const {
    // Example: with video3D selected and no 3D record, getVideo(video3D) is empty and the overview
    // is returned, while _selectTab still names video3D.
    if (_selectTab == VideoPageTab::all || !getVideo(_selectTab).empty()) return _selectTab;
    return VideoPageTab::all;
}

QCoro::Task<std::optional<std::vector<PickedFile>>> VideoPageViewModel::selectLocalFile() {
    TdLog::d(kTag, QStringLiteral("selectLocalFiles picking=") +
                       (_picking ? QStringLiteral("true") : QStringLiteral("false")));
    // _picking is cleared by the timer after kPickGuard, not when the dialog closes, so a second
    // call within 3 s of the first returns nothing and opens no dialog.
    if (_picking) co_return std::nullopt;
    _picking = true;
    _deps.singleShot(kPickGuard, this, [this] { _picking = false; });

    QPointer<VideoPageViewModel> self(this);
    auto result = co_await _deps.filePicker->pickFiles(fileFilterLabel(), fileExtensions());
    // The view model can be destroyed while the dialog is open; then nothing of it is touched
    // after the await.
    if (!self) co_return std::nullopt;
    QString printed = QStringLiteral("null");
    if (result) {
        QStringList parts;
        for (const auto& f : *result) {
            parts << QStringLiteral("%1 (%2, %3 bytes)").arg(f.name, f.path).arg(f.size);
        }
        printed = parts.join(QStringLiteral(", "));
    }
    TdLog::d(kTag, QStringLiteral("pickFiles result ") + printed);
    co_return result;
}

bool VideoPageViewModel::checkVideoAlreadyExist(const std::vector<PickedFile>& files) const {
    if (files.empty()) return false;
    const auto list = _deps.repo->mediaList.value();
    if (!list) return false;
    // Only the first picked file's path is compared; an empty pick or a store with no list yet
    // gives false.
    return std::any_of(list->begin(), list->end(),
                       [&](const Windows3DMedia& m) { return m.path == files.front().path; });
}

QCoro::Task<> VideoPageViewModel::addLocalVideo(std::vector<PickedFile> files, bool is3D) {
    if (files.empty()) co_return;
    // The store outlives the page: the import goes on after the view model is gone, and
    // nothing of it is touched afterwards.
    co_await _deps.repo->addLocalMedia(std::move(files), is3D);
}

QCoro::Task<> VideoPageViewModel::removeFromAlbum(Windows3DMedia media) {
    TdLog::d(kTag, QStringLiteral("removeFromAlbum ") + Windows3DMediaExt::printToString(media));
    co_await _deps.repo->removeFromDB(media.id);
}

void VideoPageViewModel::expandOrCollapseTab(VideoPageTab tab) {
    std::set<VideoPageTab> next = _collapsedTabs;
    // erase returns 0 when the tab was not collapsed, and then it is added: each call flips the
    // tab's section.
    if (!next.erase(tab)) next.insert(tab);
    _collapsedTabs = std::move(next);
    notifyListeners();
}

void VideoPageViewModel::setSelectTab(VideoPageTab tab) {
    _selectTab = tab;
    _collapsedTabs = {};
    notifyListeners();
}

void VideoPageViewModel::setVideoSort(VideoSort sort) {
    _videoSort = sort;
    notifyListeners();
}

void VideoPageViewModel::dispose() {
    // The store subscription ends before the base class disposes, so a store change arriving
    // during teardown cannot reload into a disposed notifier.
    _storeSubscription.reset();
    BaseViewModel::dispose();
}

}  // namespace tavrel
