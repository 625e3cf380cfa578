/*
 * Lays out the video page's body: a flowing row of tab chips beside a sort button, above a scroll
 * area that stacks one section per video kind. The view model's changed signal drives refresh,
 * which rebuilds the chips only when the shown tab differs from the tab they were built for. After
 * that it sets each chip's count and visibility and each section's records, collapsed flag and
 * visibility. Chip taps and sort-menu choices write back to the view model through QPointer
 * guards, so they do nothing once it is gone.
 */
#include "ui/page/full/video/video_body.h"

#include <QHBoxLayout>
#include <QScrollArea>
#include <QVBoxLayout>
#include <array>

#include "generated/l10n.h"
#include "ui/page/full/video/video_chip.h"
#include "ui/page/full/video/video_metrics.h"
#include "ui/page/full/video/video_page.h"
#include "ui/page/full/video/video_section.h"
#include "ui/widget/flow_layout.h"
#include "ui/widget/icon_box.h"
#include "ui/widget/scroll_bar.h"
#include "ui/widget/scroll_content.h"

namespace tavrel {

using video::bindUnits;
using video::kGlow;
using video::upx;

namespace {

// The all chip comes first and has no section of its own; selecting it shows every non-empty
// section.
const std::array<VideoPageTab, 4> kChipTabs = {VideoPageTab::all, VideoPageTab::video3D,
                                               VideoPageTab::video2D, VideoPageTab::videoUndefined};
const std::array<VideoPageTab, 3> kSectionTabs = {VideoPageTab::video3D, VideoPageTab::video2D,
                                                  VideoPageTab::videoUndefined};

}  // namespace

VideoBody::VideoBody(VideoPage* page, VideoPageViewModel* viewModel, QWidget* parent)
    : QWidget(parent), _page(page), _viewModel(viewModel) {
    setObjectName(QStringLiteral("VideoBody"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    auto* top = new QHBoxLayout;
    top->setContentsMargins(0, 0, 0, 0);
    _chipRow = new QWidget(this);
    _chipRow->setObjectName(QStringLiteral("VideoChipRow"));
    _chipFlow = new FlowLayout(_chipRow);
    top->addWidget(_chipRow, 1);
    _sort = new IconBox(
        QStringLiteral("images/ic_sort.svg"), 32, 32, [this] { toggleSortMenu(); }, this);
    _sort->setObjectName(QStringLiteral("VideoSort"));
    top->addWidget(_sort, 0, Qt::AlignTop);
    column->addLayout(top);

    _scroll = new QScrollArea(this);
    _scroll->setObjectName(QStringLiteral("VideoSections"));
    _scroll->setFrameShape(QFrame::NoFrame);
    _scroll->setWidgetResizable(true);
    _scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // Repaints only the handle's old and new place at a step of a scroll.
    _scroll->setVerticalScrollBar(new ScrollBar(Qt::Vertical));
    _scroll->viewport()->setAutoFillBackground(false);
    // Opaque over a plain window, so a scroll moves the tiles' pixels and paints the strip
    // that comes in.
    auto* inner = new ScrollContent;
    auto* sections = new QVBoxLayout(inner);
    sections->setContentsMargins(0, 0, 0, 0);
    // Sections are built once and are only refilled or hidden later, so _sections holds an entry
    // for every kind in kSectionTabs.
    for (VideoPageTab tab : kSectionTabs) {
        auto* s = new VideoSection(page, viewModel, tab, inner);
        _sections[tab] = s;
        sections->addWidget(s);
    }
    sections->addStretch(1);
    _scroll->setWidget(inner);
    // The page's background shows through: setWidget turns the content's own fill on.
    inner->setAutoFillBackground(false);
    column->addWidget(_scroll, 1);
    bindUnits(this, [this, column, top, sections](const UnitsBinding& u) {
        _chipFlow->setSpacings(upx(u, 16), upx(u, 16));
        top->setContentsMargins(upx(u, kGlow), 0, upx(u, kGlow), 0);
        column->setSpacing(upx(u, 24));
        sections->setSpacing(upx(u, 24));
        sections->setContentsMargins(0, 0, 0, upx(u, 32));
    });
    // With a null view model, refresh returns at once, so no chips are built and the sections stay
    // unfilled.
    if (_viewModel) connect(_viewModel, &BaseViewModel::changed, this, &VideoBody::refresh);
    refresh();
}

QWidget* VideoBody::chip(VideoPageTab tab) const {
    const auto it = _chips.find(tab);
    return it == _chips.end() ? nullptr : it->second.data();
}

VideoSection* VideoBody::section(VideoPageTab tab) const {
    const auto it = _sections.find(tab);
    return it == _sections.end() ? nullptr : it->second;
}

void VideoBody::buildChips() {
    // Old chips are hidden now and deleted later, because this can run from inside a chip's own
    // tap handler through setSelectTab and the changed signal.
    for (auto& [tab, chip] : _chips) {
        if (!chip) continue;
        chip->hide();
        chip->deleteLater();
    }
    _chips.clear();
    ++_chipRowBuilds;
    const VideoPageTab selected = _viewModel->shownTab();
    QPointer<VideoPageViewModel> vm(_viewModel);
    for (VideoPageTab tab : kChipTabs) {
        // A chip's selected look is fixed when it is built, which is why a change of tab needs a
        // full rebuild and not just new text.
        auto* chip = new VideoChip(tab, tab == selected, _chipRow);
        chip->setOnTap([vm, tab] {
            if (vm) vm->setSelectTab(tab);
        });
        _chipFlow->addWidget(chip);
        _chips[tab] = chip;
    }
    // Recording the tab lets refresh skip the rebuild while the tab stays the same; _chipsFor
    // starts empty, so the first refresh always builds the chips.
    _chipsFor = selected;
}

void VideoBody::refresh() {
    if (!_viewModel) return;
    if (_chipsFor != _viewModel->shownTab()) buildChips();
    for (VideoPageTab tab : kChipTabs) {
        // The static_cast holds because buildChips makes every entry as a VideoChip; a chip
        // already deleted reads as null through QPointer and is skipped.
        auto* chip = static_cast<VideoChip*>(_chips[tab].data());
        if (!chip) continue;
        const std::size_t n = _viewModel->getVideo(tab).size();
        QString text = VideoPageTabExt::title(tab);
        // Each kind's chip shows its count, e.g. the title followed by " (3)", while the all chip
        // shows only its title.
        if (tab != VideoPageTab::all)
            text += QStringLiteral(" (") + QString::number(n) + QStringLiteral(")");
        chip->setText(text);
        // A chip with no videos is hidden, and the all chip is hidden too when its list is empty.
        chip->setVisible(n > 0);
    }
    const VideoPageTab selected = _viewModel->shownTab();
    for (VideoPageTab tab : kSectionTabs) {
        auto records = _viewModel->getVideo(tab);
        // A section shows when all or its own tab is selected and it has records; e.g. with
        // video2D selected, only the 2D section can show, and only if it is non-empty.
        const bool shown = (selected == VideoPageTab::all || selected == tab) && !records.empty();
        VideoSection* s = _sections[tab];
        // Hidden sections still receive their records and collapsed flag, so they are up to date
        // when they are shown again.
        s->setState(std::move(records), _viewModel->collapsedTabs().count(tab) > 0);
        s->setVisible(shown);
    }
}

void VideoBody::toggleSortMenu() {
    // A second tap on the sort button closes the open menu instead of opening another.
    if (_sortMenu && _sortMenu->isVisible()) {
        _sortMenu->close();
        return;
    }
    if (!_viewModel) return;
    PopupMenu::Options o;
    const VideoSort current = _viewModel->videoSort();
    o.entries.push_back(
        {QStringLiteral("date"), S::current.str_sort_by_add_order(), current == VideoSort::date});
    o.entries.push_back({QStringLiteral("alphabetical"), S::current.str_sort_alphabetical(),
                         current == VideoSort::alphabetical});
    o.entryWidth = 194;
    o.entryHeight = 48;
    o.panelWidth = 213;
    QPointer<VideoPageViewModel> vm(_viewModel);
    // The menu reports the chosen entry's key; any key other than alphabetical sets date order.
    o.onSelected = [vm](const QString& value) {
        if (!vm) return;
        vm->setVideoSort(value == QLatin1String("alphabetical") ? VideoSort::alphabetical
                                                                : VideoSort::date);
    };
    auto* menu = new PopupMenu(std::move(o), this);
    _sortMenu = menu;
    const Units& u = Units::of(this);
    // The menu is anchored at the sort button's bottom-left corner, then shifted 160 units left
    // and 10 units down.
    const QPoint below = _sort->mapToGlobal(QPoint(0, _sort->height()));
    menu->popupAt(below + QPoint(-int(u.px(160)), int(u.px(10))));
}

}  // namespace tavrel
