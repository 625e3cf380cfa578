/*
 * One section of the video page: a tappable header with a triangle, a title carrying the record
 * count and an expand or collapse label, above a content widget holding a fixed-size grid of
 * tiles. A header tap only asks the view model to flip the section; the page then calls setState
 * with the records and the collapsed flag. setState updates the labels, resets the grid's item
 * count only when the records differ, and cross-fades the content when the flag changes. The grid
 * builds tiles through buildTile and rebinds recycled ones through bindTile, both indexing
 * _records.
 */
#include "ui/page/full/video/video_section.h"

#include <QGraphicsOpacityEffect>
#include <QHBoxLayout>
#include <QPointer>
#include <QVBoxLayout>

#include "generated/l10n.h"
#include "ui/page/full/video/video_metrics.h"
#include "ui/page/full/video/video_page.h"
#include "ui/page/full/video/video_tile.h"
#include "ui/theme/font.h"
#include "ui/widget/fixed_size_grid.h"
#include "ui/widget/mouse_gesture_detector.h"
#include "ui/widget/turned_svg.h"
#include "ui/widget/x_label.h"
#include "utils/async/async.h"

namespace tavrel {

using video::bindUnits;
using video::kGlow;
using video::kTag;
using video::upx;

namespace {
// Shared by every section in the process and set only through setFadesPausedForTesting.
bool g_fadesPaused = false;
}  // namespace

VideoSection::VideoSection(VideoPage* page, VideoPageViewModel* viewModel, VideoPageTab tab,
                           QWidget* parent)
    : QWidget(parent), _page(page), _tab(tab) {
    setObjectName(QStringLiteral("VideoSection:") + toString(tab));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    _header = new MouseGestureDetector(this);
    _header->setObjectName(QStringLiteral("VideoSectionHeader"));
    auto* headerContent = new QWidget;
    // The header's visible content lets mouse events through, so hover and taps reach the gesture
    // detector behind it.
    headerContent->setAttribute(Qt::WA_TransparentForMouseEvents);
    auto* row = new QHBoxLayout(headerContent);
    row->setContentsMargins(0, 0, 0, 0);
    _triangle = new TurnedSvg(QStringLiteral("images/ic_triangle_4.svg"), 16, headerContent);
    row->addWidget(_triangle);
    _title = new XLabel(XTheme::fontSubTitle(), headerContent);
    row->addWidget(_title);
    row->addStretch(1);
    _toggle = new XLabel(XTheme::fontMinorInfo(XTheme::kWhite60), headerContent);
    row->addWidget(_toggle);
    _header->setChild(headerContent);
    // The tap checks the guarded pointer, so a tap after the view model is gone does nothing.
    QPointer<VideoPageViewModel> vm(viewModel);
    _header->setOnTap([vm, tab] {
        if (vm) vm->expandOrCollapseTab(tab);
    });
    // The toggle label's colour follows the header's hover and press state.
    connect(&_header->provider(), &MouseStateProvider::changed, this, [this] {
        _toggle->setStyle(XTheme::fontMinorInfo(
            MouseStateColorExt::getColor(_header->state(), XTheme::kWhite60, 1)));
    });
    column->addWidget(_header);

    _content = new QWidget(this);
    auto* contentLayout = new QVBoxLayout(_content);
    contentLayout->setContentsMargins(0, 0, 0, 0);
    _grid = new FixedSizeSliverGrid(
        SliverGridDelegateWithFixedSize{video::kTileWidth, video::kTileHeight, 16, 24},
        [this](int index, QWidget* tileParent) { return buildTile(index, tileParent); }, kGlow,
        _content);
    _grid->setBinder([this](QWidget* tile, int index) { bindTile(tile, index); });
    contentLayout->addWidget(_grid);
    column->addWidget(_content);

    _fade.setDuration(VideoPage::kFadeMs);
    connect(&_fade, &QVariantAnimation::valueChanged, this, [this](const QVariant& v) {
        // The cast fails once the fade has finished and the effect has been removed, so late
        // values change nothing.
        if (auto* e = qobject_cast<QGraphicsOpacityEffect*>(_content->graphicsEffect()))
            e->setOpacity(v.toDouble());
    });
    connect(&_fade, &QVariantAnimation::finished, this, [this] {
        _content->setGraphicsEffect(nullptr);
        // During a closing fade the content stays visible and is hidden here, at the end of the
        // fade.
        _content->setVisible(!_collapsed);
    });
    bindUnits(this, [column, row](const UnitsBinding& u) {
        // 16 between the header and the cells, which start kGlow into the grid.
        column->setSpacing(upx(u, 16 - kGlow));
        row->setContentsMargins(upx(u, kGlow), 0, upx(u, kGlow), 0);
        row->setSpacing(upx(u, 8));
    });
}

QString VideoSection::headerText() const { return _title->text(); }
QString VideoSection::toggleText() const { return _toggle->text(); }

void VideoSection::setState(std::vector<Windows3DMedia> records, bool collapsed) {
    _title->setFixedText(VideoPageTabExt::title(_tab) + QStringLiteral(" (") +
                         QString::number(records.size()) + QStringLiteral(")"));
    _toggle->setFixedText(collapsed ? S::current.str_expand() : S::current.str_collapse());
    _triangle->setQuarterTurns(collapsed ? 3 : 0);
    // _first forces the item count on the first call, even when the records equal the initially
    // empty _records.
    if (records != _records || _first) {
        _records = std::move(records);
        _grid->setItemCount(int(_records.size()));
    }
    const bool changed = collapsed != _collapsed;
    _collapsed = collapsed;
    // The first state is applied directly, with no fade.
    if (_first) {
        _first = false;
        _content->setVisible(!collapsed);
        return;
    }
    if (!changed) return;
    // A cross-fade between the grid and nothing.
    _fade.stop();
    auto* effect = new QGraphicsOpacityEffect(_content);
    _content->setGraphicsEffect(effect);
    _content->setVisible(true);
    _fade.setStartValue(collapsed ? 1.0 : 0.0);
    _fade.setEndValue(collapsed ? 0.0 : 1.0);
    effect->setOpacity(collapsed ? 1.0 : 0.0);
    _fade.start();
    // In tests the fade is left paused at its start value, and they step it by hand.
    if (g_fadesPaused) _fade.pause();
}

void VideoSection::setFadesPausedForTesting(bool paused) { g_fadesPaused = paused; }

QWidget* VideoSection::buildTile(int index, QWidget* parent) {
    // An index outside the records builds no tile.
    if (index < 0 || index >= int(_records.size())) return nullptr;
    auto* tile = new VideoTile(_records[std::size_t(index)], _page->thumbnails(), parent);
    QPointer<VideoPage> page(_page);
    QPointer<VideoSection> self(this);
    // The taps act on the record the tile shows at that moment: a recycled tile shows another.
    tile->setOnTap([page, self, tile] {
        // openVideo receives the section's records as they are at the tap.
        if (page && self) fireAndForget(page->openVideo(tile->media(), self->records()), kTag);
    });
    tile->setOnSecondaryTap([page, tile](const MouseGestureDetector::TapUpDetails& d) {
        if (page) page->showContextMenu(tile->media(), d.globalPosition);
    });
    return tile;
}

void VideoSection::bindTile(QWidget* tile, int index) {
    if (index < 0 || index >= int(_records.size())) return;
    // The cast relies on the grid passing back only tiles made by buildTile.
    static_cast<VideoTile*>(tile)->setMedia(_records[std::size_t(index)]);
}

}  // namespace tavrel
