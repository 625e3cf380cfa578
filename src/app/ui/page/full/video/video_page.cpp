#include "ui/page/full/video/video_page.h"

#include <QCoroFuture>
#include <QGraphicsOpacityEffect>
#include <QHBoxLayout>
#include <QPainter>
#include <QPainterPath>
#include <QScrollArea>
#include <QScrollBar>
#include <QSvgRenderer>
#include <QUrl>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>

#include "generated/l10n.h"
#include "ui/image/video_thumbnail_cache.h"
#include "ui/router/tavrel_router.h"
#include "ui/theme/assets.h"
#include "ui/theme/brand_theme.h"
#include "ui/theme/font.h"
#include "ui/widget/dialog/alert_dialog.h"
#include "ui/widget/dialog/base_dialog.h"
#include "ui/widget/dialog/blur_panel.h"
#include "ui/widget/fixed_size_grid.h"
#include "ui/widget/icon_box.h"
#include "ui/widget/marquee_text.h"
#include "ui/widget/on_screen.h"
#include "ui/widget/paint_cache.h"
#include "ui/widget/scroll_bar.h"
#include "ui/widget/scroll_content.h"
#include "ui/widget/search_bar.h"
#include "ui/widget/svg_icon.h"
#include "ui/widget/toast.h"
#include "ui/widget/x_label.h"
#include "utils/async.h"
#include "utils/compute.h"
#include "utils/file_utils.h"
#include "utils/log/xlog.h"

namespace tavrel {

namespace {

const QString kTag = QStringLiteral("VideoPage");
bool g_fadesPaused = false;

constexpr double kTileWidth = 354;
constexpr double kTileHeight = 232;
constexpr double kPictureHeight = 199;
constexpr double kGlow = 10;  // spread 3 + blur 7 beyond the picture
constexpr QRgb kDarkArea = 0xFF1F1F22;
constexpr QRgb kGlowColor = 0x33FFFFFF;
constexpr QRgb kChipFill = 0x1AFFFFFF;
constexpr QRgb kMenuFill = 0xFF26262A;
constexpr QRgb kMenuBorder = 0x40FFFFFF;

const std::array<VideoPageTab, 4> kChipTabs = {VideoPageTab::all, VideoPageTab::video3D,
                                               VideoPageTab::video2D, VideoPageTab::videoUndefined};
const std::array<VideoPageTab, 3> kSectionTabs = {VideoPageTab::video3D, VideoPageTab::video2D,
                                                  VideoPageTab::videoUndefined};

// The path as a URI component: everything but letters, digits and - _ . ! ~ * ' ( ) escaped.
QString encodedPath(const QString& path) {
    return QString::fromLatin1(QUrl::toPercentEncoding(path, QByteArrayLiteral("!~*'()")));
}

QString flagText(const std::optional<bool>& flag) {
    if (!flag) return QStringLiteral("null");
    return *flag ? QStringLiteral("true") : QStringLiteral("false");
}

// A lambda that re-applies metrics whenever the units of `owner` change, and once now.
void bindUnits(QWidget* owner, std::function<void(const UnitsBinding&)> apply) {
    auto holder = std::make_shared<UnitsBinding*>(nullptr);
    *holder = new UnitsBinding(owner, [holder, apply] {
        if (*holder) apply(**holder);
    });
    apply(**holder);
}

int upx(const UnitsBinding& u, double units) { return int(std::round(u.px(units))); }

// The loading picture, turned by the page's animation.
class TurningImage : public QWidget {
public:
    TurningImage(QVariantAnimation* turn, QWidget* parent)
        : QWidget(parent), _image(Assets::path(QStringLiteral("images/ic_loading_2.png"))) {
        setObjectName(QStringLiteral("VideoLoadingImage"));
        connect(turn, &QVariantAnimation::valueChanged, this, [this](const QVariant& v) {
            _angle = v.toDouble();
            update();
        });
        bindUnits(this, [this](const UnitsBinding& u) { setFixedSize(upx(u, 48), upx(u, 48)); });
    }

protected:
    void paintEvent(QPaintEvent*) override {
        if (_image.isNull()) return;
        QPainter p(this);
        p.setRenderHint(QPainter::SmoothPixmapTransform);
        p.translate(width() / 2.0, height() / 2.0);
        p.rotate(_angle);
        p.drawImage(QRectF(-width() / 2.0, -height() / 2.0, width(), height()), _image);
    }

private:
    QImage _image;
    double _angle = 0;
};

// A picture of the asset turned by quarter turns clockwise.
class TurnedSvg : public QWidget {
public:
    TurnedSvg(const QString& asset, double sizeUnits, QWidget* parent)
        : QWidget(parent), _renderer(Assets::path(asset)), _size(sizeUnits) {
        setAttribute(Qt::WA_TransparentForMouseEvents);
        bindUnits(this,
                  [this](const UnitsBinding& u) { setFixedSize(upx(u, _size), upx(u, _size)); });
    }
    void setQuarterTurns(int turns) {
        if (turns == _turns) return;
        _turns = turns;
        update();
    }
    int quarterTurns() const { return _turns; }

protected:
    void paintEvent(QPaintEvent*) override {
        if (!_renderer.isValid()) return;
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.translate(width() / 2.0, height() / 2.0);
        p.rotate(90.0 * _turns);
        _renderer.render(&p, QRectF(-width() / 2.0, -height() / 2.0, width(), height()));
    }

private:
    QSvgRenderer _renderer;
    double _size;
    int _turns = 0;
};

// Children laid out in rows from the left, wrapping when the width runs out.
class WrapRow : public QWidget {
public:
    explicit WrapRow(QWidget* parent) : QWidget(parent) {
        QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
        policy.setHeightForWidth(true);
        setSizePolicy(policy);
        bindUnits(this, [this](const UnitsBinding& u) {
            _spacing = upx(u, 16);
            updateGeometry();
        });
    }
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int w) const override { return place(w, false); }
    QSize sizeHint() const override { return {width(), place(std::max(1, width()), false)}; }
    QSize minimumSizeHint() const override { return {0, place(std::max(1, width()), false)}; }

protected:
    void resizeEvent(QResizeEvent*) override { place(width(), true); }
    bool event(QEvent* e) override {
        if (e->type() == QEvent::LayoutRequest) {
            place(width(), true);
            updateGeometry();
        }
        return QWidget::event(e);
    }

private:
    int place(int width, bool apply) const {
        int x = 0, y = 0, line = 0;
        for (QObject* o : children()) {
            auto* w = qobject_cast<QWidget*>(o);
            if (!w || w->isHidden()) continue;
            const QSize s = w->sizeHint();
            if (x > 0 && x + s.width() > width) {
                x = 0;
                y += line + _spacing;
                line = 0;
            }
            if (apply) w->setGeometry(QRect(QPoint(x, y), s));
            x += s.width() + _spacing;
            line = std::max(line, s.height());
        }
        return y + line;
    }
    int _spacing = 16;
};

// One tab chip: filled with the brand's colour when selected, else white at 10 %.
class VideoChip : public MouseGestureDetector {
public:
    VideoChip(VideoPageTab tab, bool selected, QWidget* parent)
        : MouseGestureDetector(parent), _selected(selected) {
        setObjectName(QStringLiteral("VideoChip:") + toString(tab));
        setShowHoverBackground(true);
        _label = new XLabel(
            selected ? XTheme::fontPriorityTitle(XColors::onPrimary()) : XTheme::fontSubTitle(),
            this);
        _label->setAlignment(Qt::AlignCenter);
        setChild(_label);
        bindUnits(this, [this](const UnitsBinding& u) {
            _radius = u.px(6);
            _label->setContentsMargins(upx(u, 24), 0, upx(u, 24), 0);
            _minWidth = upx(u, 160);
            setFixedHeight(upx(u, 48));
            updateGeometry();
        });
    }
    void setText(const QString& text) {
        if (_label->text() == text) return;
        _label->setFixedText(text);
        updateGeometry();
    }
    QString text() const { return _label->text(); }
    bool selected() const { return _selected; }
    QSize sizeHint() const override {
        return {std::max(_minWidth, _label->sizeHint().width()), height()};
    }

protected:
    void paintEvent(QPaintEvent* e) override {
        {
            QPainter p(this);
            p.setRenderHint(QPainter::Antialiasing);
            QPainterPath path;
            path.addRoundedRect(QRectF(rect()), _radius, _radius);
            p.fillPath(path, QColor::fromRgba(_selected ? XColors::primary() : kChipFill));
        }
        MouseGestureDetector::paintEvent(e);
    }

private:
    XLabel* _label;
    bool _selected;
    double _radius = 6;
    int _minWidth = 160;
};

// One video: the picture area with its badge and, under it, the name.
class VideoTile : public MouseGestureDetector {
public:
    enum class Picture { placeholder, waiting, shown, none };

    VideoTile(const Windows3DMedia& media, ui::VideoThumbnailCache* cache, QWidget* parent)
        : MouseGestureDetector(parent), _cache(cache) {
        _placeholderIcon = new SvgIcon(QStringLiteral("images/ic_image_placeholder.svg"),
                                       QSizeF(80, 80), SvgIcon::Colouring::asIs, this);
        _badge = new SvgIcon(badgeOf(media), QSizeF(49, 28), SvgIcon::Colouring::brand, this);
        _name = new MaybeMarqueeText(media.name.toUpper(), XFonts::tBarlowCondensedBold(22), false,
                                     this);
        _name->setAttribute(Qt::WA_TransparentForMouseEvents);
        connect(&provider(), &MouseStateProvider::changed, this, [this] {
            _name->setEnableMarquee(state() != MouseState::normal);
            update();
        });
        bindUnits(this, [this](const UnitsBinding& u) {
            _glow = u.px(kGlow);
            _area = QRectF(_glow, _glow, u.px(kTileWidth), u.px(kPictureHeight));
            _radius = u.px(16);
            _face.invalidate();
            _placeholderIcon->move(int(_area.center().x() - _placeholderIcon->width() / 2.0),
                                   int(_area.center().y() - _placeholderIcon->height() / 2.0));
            _badge->move(int(_area.right() - u.px(12) - _badge->width()),
                         int(_area.top() + u.px(12)));
            _name->setGeometry(int(_area.left()), int(_area.bottom()), int(_area.width()),
                               int(u.px(kTileHeight - kPictureHeight)));
        });
        show(media, true);
        setOnTap([] {});
    }

    // Shows another record (a tile its grid recycled): what was asked for the record before
    // is dropped, so its late picture never shows here.
    void setMedia(const Windows3DMedia& media) {
        rebound();
        if (media == _media) return;
        show(media, false);
    }
    const Windows3DMedia& media() const { return _media; }
    Picture picture() const { return _picture; }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        if (state() != MouseState::normal) {
            // The glow: white at 20 %, spread 3 and a blur of 7 fading outwards.
            const double spread = _glow * 0.3, blur = _glow - spread;
            for (int i = int(std::ceil(_glow)); i >= 1; --i) {
                const double d = i;
                const double k = d <= spread ? 1.0 : std::max(0.0, 1.0 - (d - spread) / blur);
                QColor c = QColor::fromRgba(kGlowColor);
                c.setAlphaF(c.alphaF() * k * 0.35);
                QPainterPath glow;
                glow.addRoundedRect(_area.adjusted(-d, -d, d, d), _radius + d, _radius + d);
                p.fillPath(glow, c);
            }
        }
        if (_picture == Picture::none) return;
        // The picture area is drawn once per record, picture and size; a scrolling frame
        // blits it.
        _face.draw(p, _area.topLeft(), _area.size(), devicePixelRatioF(), [this](QPainter& f) {
            f.setRenderHint(QPainter::Antialiasing);
            const QRectF area(QPointF(), _area.size());
            QPainterPath clip;
            clip.addRoundedRect(area, _radius, _radius);
            if (_picture != Picture::shown) {
                f.fillPath(clip, QColor::fromRgba(kDarkArea));
                return;
            }
            f.setClipPath(clip);
            f.setRenderHint(QPainter::SmoothPixmapTransform);
            f.drawPixmap(area, _pixmap, QRectF(_pixmap.rect()));
        });
    }

private:
    static QString badgeOf(const Windows3DMedia& media) {
        return media.is3D.value_or(false) ? QStringLiteral("images/ic_video_3d.svg")
                                          : QStringLiteral("images/ic_video_2d.svg");
    }

    void show(const Windows3DMedia& media, bool first) {
        const bool sameName = !first && media.name == _media.name;
        _media = media;
        setObjectName(QStringLiteral("VideoTile:") + media.name);
        const QString thumb = media.videoThumbnailPath.value_or(QString());
        TdLog::v(kTag, QStringLiteral("_buildNativeGameWithImage app:") + media.name +
                           QStringLiteral(" image:") +
                           media.videoThumbnailPath.value_or(QStringLiteral("null")));
        TdLog::d(kTag, QStringLiteral("_buildImageWidget ") + media.name +
                           QStringLiteral(", is3D: ") + flagText(media.is3D));
        if (!first) {
            _badge->setPath(badgeOf(media));
            if (!sameName) _name->setText(media.name.toUpper());
        }
        delete _request;
        _request = nullptr;
        _pixmap = QPixmap();
        if (thumb.isEmpty()) {
            setPicture(Picture::placeholder);
            return;
        }
        setPicture(Picture::waiting);
        if (!_cache) return;
        _request = new QObject(this);
        QPointer<VideoTile> self(this);
        _cache->load(_request, thumb, [self](const QPixmap& pixmap) {
            if (!self) return;
            self->_pixmap = pixmap;
            self->setPicture(pixmap.isNull() ? Picture::none : Picture::shown);
        });
    }

    void setPicture(Picture picture) {
        _picture = picture;
        _face.invalidate();
        static const char* const names[] = {"placeholder", "waiting", "shown", "none"};
        setProperty("picture", QString::fromLatin1(names[int(picture)]));
        _placeholderIcon->setVisible(picture == Picture::placeholder);
        update();
    }

    Windows3DMedia _media;
    ui::VideoThumbnailCache* _cache;
    // The owner of the picture asked for now; deleting it drops that wait.
    QObject* _request = nullptr;
    Picture _picture = Picture::placeholder;
    QPixmap _pixmap;
    SvgIcon* _placeholderIcon;
    SvgIcon* _badge;
    MaybeMarqueeText* _name;
    QRectF _area;
    double _glow = kGlow;
    double _radius = 16;
    PaintCache _face;
};

// One tile of the format dialog: the icon, the label and the notice band.
class FormatTile : public MouseGestureDetector {
public:
    FormatTile(const QString& icon, std::function<QString()> label, std::function<QString()> notice,
               std::function<void()> onTap, QWidget* parent)
        : MouseGestureDetector(parent) {
        setShowHoverBackground(true);
        auto* holder = new QWidget;
        holder->setAttribute(Qt::WA_TransparentForMouseEvents);
        auto* column = new QVBoxLayout(holder);
        column->setContentsMargins(0, 0, 0, 0);
        column->setSpacing(0);
        column->addStretch(1);
        auto* picture = BrandSvg::asset(icon, 68, 68, holder);
        column->addWidget(picture, 0, Qt::AlignHCenter);
        auto* gap = new QWidget(holder);
        column->addWidget(gap);
        auto* name = new XLabel(XTheme::fontSubTitle(), holder);
        name->setTextProvider(std::move(label));
        name->setAlignment(Qt::AlignCenter);
        column->addWidget(name);
        column->addStretch(1);
        auto* band = new XLabel(XTheme::fontSubInfo(), holder);
        band->setObjectName(QStringLiteral("FormatNotice"));
        band->setTextProvider(std::move(notice));
        band->setAlignment(Qt::AlignCenter);
        band->setWordWrap(true);
        column->addWidget(band);
        setChild(holder);
        setOnTap(std::move(onTap));
        bindUnits(this, [this, gap, band](const UnitsBinding& u) {
            setFixedSize(upx(u, 330), upx(u, 240));
            gap->setFixedHeight(upx(u, 12));
            band->setFixedHeight(upx(u, 84));
            band->setContentsMargins(upx(u, 16), 0, upx(u, 16), 0);
        });
    }
};

// The format dialog's panel.
class FormatPanel : public BlurPanel {
public:
    FormatPanel(std::function<void()> onClose, std::function<void(bool)> onChoice) {
        setObjectName(QStringLiteral("FormatPanel"));
        auto* column = new QVBoxLayout(this);
        column->setContentsMargins(0, 0, 0, 0);
        column->setSpacing(0);
        auto* header = new QWidget(this);
        auto* headerRow = new QHBoxLayout(header);
        auto* title = new XLabel(XTheme::fontPriorityTitle(), header);
        title->setTextProvider([] { return S::current.str_select_video_format(); });
        headerRow->addWidget(title, 1);
        auto* close =
            new IconBox(QStringLiteral("images/ic_close.svg"), 32, 32, std::move(onClose), header);
        close->setObjectName(QStringLiteral("FormatClose"));
        headerRow->addWidget(close);
        column->addWidget(header);
        auto* divider = new QWidget(this);
        divider->setAutoFillBackground(true);
        QPalette pal = divider->palette();
        pal.setColor(QPalette::Window, QColor::fromRgba(0x1AFFFFFF));
        divider->setPalette(pal);
        column->addWidget(divider);
        auto* tiles = new QWidget(this);
        auto* tileRow = new QHBoxLayout(tiles);
        tileRow->addStretch(1);
        auto* tile2d = new FormatTile(
            QStringLiteral("images/ic_img_2d.svg"), [] { return S::current.str_2d_video(); },
            [] { return S::current.str_2d_to_3d_notice(); }, [onChoice] { onChoice(false); },
            tiles);
        tile2d->setObjectName(QStringLiteral("FormatTile2D"));
        tileRow->addWidget(tile2d);
        auto* tile3d = new FormatTile(
            QStringLiteral("images/ic_img_3d.svg"), [] { return S::current.str_3d_video_sbs(); },
            [] { return S::current.str_sbs_format_only_notice(); }, [onChoice] { onChoice(true); },
            tiles);
        tile3d->setObjectName(QStringLiteral("FormatTile3D"));
        tileRow->addWidget(tile3d);
        tileRow->addStretch(1);
        column->addWidget(tiles, 1);
        bindUnits(this, [this, header, headerRow, divider, tileRow](const UnitsBinding& u) {
            setFixedWidth(upx(u, 860));
            setMinimumHeight(upx(u, 332));
            header->setFixedHeight(upx(u, 72));
            headerRow->setContentsMargins(upx(u, 40), 0, upx(u, 20), 0);
            divider->setFixedHeight(std::max(1, upx(u, 1)));
            tileRow->setSpacing(upx(u, 40));
            tileRow->setContentsMargins(0, upx(u, 40), 0, upx(u, 48));
            updateGeometry();
        });
    }
};

}  // namespace

// ---- PopupMenu ----

PopupMenu::PopupMenu(Options options, QWidget* context)
    : QWidget(context, Qt::Popup | Qt::FramelessWindowHint), _options(std::move(options)) {
    setObjectName(QStringLiteral("PopupMenu"));
    setAttribute(Qt::WA_DeleteOnClose);
    // The press that closes the menu outside goes no further: a press on the button that
    // opened it closes it without opening it again.
    setAttribute(Qt::WA_NoMouseReplay);
    auto* column = new QVBoxLayout(this);
    column->setSpacing(0);
    for (const Entry& e : _options.entries) {
        auto* item = new MouseGestureDetector(this);
        item->setObjectName(QStringLiteral("PopupEntry:") + e.value);
        item->setShowHoverBackground(_options.hoverBackground);
        auto* label = new XLabel(e.text, XFonts::t18(0xFFFFFFFF));
        label->setAlignment(Qt::AlignCenter);
        item->setChild(label);
        QPointer<PopupMenu> self(this);
        const QString value = e.value;
        item->setOnTap([self, value] {
            if (!self) return;
            const auto onSelected = self->_options.onSelected;
            self->close();
            if (onSelected) onSelected(value);
        });
        column->addWidget(item, 0, Qt::AlignHCenter);
        _entries[e.value] = item;
    }
    bindUnits(this, [this, column](const UnitsBinding& u) {
        const int pad = upx(u, 10);
        column->setContentsMargins(pad, pad, pad, pad);
        // Sizes are the least the entries and the panel take: a longer text (another
        // language, another font) widens them instead of being cut.
        int widest = 0;
        for (auto& [value, item] : _entries) {
            auto* label = static_cast<XLabel*>(item->child());
            label->setContentsMargins(upx(u, 16), 0, upx(u, 16), 0);
            const int least = upx(u, std::max(_options.entryWidth, _options.entryMinWidth));
            widest = std::max({widest, least, label->sizeHint().width()});
            item->setFixedHeight(upx(u, _options.entryHeight));
        }
        for (auto& [value, item] : _entries) item->setFixedWidth(widest);
        setFixedWidth(std::max(upx(u, _options.panelWidth), widest + 2 * pad));
        adjustSize();
    });
}

MouseGestureDetector* PopupMenu::entry(const QString& value) const {
    const auto it = _entries.find(value);
    return it == _entries.end() ? nullptr : it->second;
}

void PopupMenu::popupAt(QPoint global) {
    adjustSize();
    move(global);
    show();
}

void PopupMenu::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.fillRect(rect(), QColor::fromRgba(kMenuFill));
    p.setPen(QPen(QColor::fromRgba(kMenuBorder), 1));
    p.drawRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5));
    const UnitsBinding* u = findChild<UnitsBinding*>(QString(), Qt::FindDirectChildrenOnly);
    const double w = u ? u->px(2) : 2;
    const QColor accent = QColor::fromRgba(XColors::primaryVariant());
    QColor fill = accent;
    fill.setAlphaF(0.2);
    for (const Entry& e : _options.entries) {
        if (!e.marked) continue;
        const QWidget* item = entry(e.value);
        if (!item) continue;
        const QRectF r = QRectF(item->geometry()).adjusted(w / 2, w / 2, -w / 2, -w / 2);
        p.fillRect(r, fill);
        p.setPen(QPen(accent, w));
        p.drawRect(r);
    }
}

// ---- VideoPage ----

VideoPage::VideoPage(QWidget* parent) : VideoPage(Deps{}, parent) {}

VideoPage::VideoPage(Deps deps, QWidget* parent) : QWidget(parent), _deps(std::move(deps)) {
    setObjectName(QStringLiteral("VideoPage"));
    if (!_deps.repo) _deps.repo = &Windows3DMediaRepo::getInstance();
    if (!_deps.filePicker) {
        _ownPicker = std::make_unique<QFileDialogFilePicker>(this);
        _deps.filePicker = _ownPicker.get();
    }
    if (!_deps.push) {
        _deps.push = [](const QString& location, std::any extra) {
            return TavrelRouterConfig::getConfig().push(location, std::move(extra));
        };
    }
    if (!_deps.thumbnails) _deps.thumbnails = &ui::VideoThumbnailCache::shared();

    // The loading picture turns once every 1.5 s, only while it is on screen.
    _turn.setStartValue(0.0);
    _turn.setEndValue(360.0);
    _turn.setDuration(kTurnMs);
    _turn.setLoopCount(-1);
    _turnGate = new OnScreenAnimation(&_turn, this);

    auto* column = new QVBoxLayout(this);
    column->setSpacing(0);
    auto* top = new QWidget(this);
    top->setObjectName(QStringLiteral("VideoTopRow"));
    auto* row = new QHBoxLayout(top);
    row->setContentsMargins(0, 0, 0, 0);
    QPointer<VideoPage> self(this);
    _search = new TavrelSearchBar(
        [self](const QString& text) {
            if (!self || !self->viewModel()) return;
            fireAndForget(self->viewModel()->filter(text), kTag);
        },
        [] { return S::current.str_search_videos(); }, top);
    row->addWidget(_search);
    row->addStretch(1);
    _add = new IconBox(
        QStringLiteral("images/ic_add.svg"), 36, 48,
        [self] {
            if (self) fireAndForget(self->addVideo(), kTag);
        },
        top, SvgIcon::Colouring::brand);
    _add->setObjectName(QStringLiteral("VideoAdd"));
    row->addWidget(_add);
    column->addWidget(top);

    VideoPageViewModel::Deps vmDeps{_deps.repo, _deps.filePicker, _deps.singleShot};
    _pageState =
        new PageStateView(*this, std::make_unique<VideoPageViewModel>(std::move(vmDeps)), this);
    column->addWidget(_pageState, 1);
    bindUnits(this, [this, column, row, top](const UnitsBinding& u) {
        // The grids' cells start kGlow in from their edges (room for the glow): the rows
        // above them are indented alike, so everything lines up 40 in from the page's edge.
        column->setContentsMargins(upx(u, 40 - kGlow), upx(u, 32), upx(u, 40 - kGlow), 0);
        row->setContentsMargins(upx(u, kGlow), 0, upx(u, kGlow), 0);
        _search->setFixedWidth(upx(u, 368));
        top->setFixedHeight(std::max(upx(u, 48), _search->sizeHint().height()));
        static_cast<QVBoxLayout*>(layout())->setSpacing(upx(u, 24));
    });
    _pageState->start();
}

VideoPage::~VideoPage() {
    _turn.stop();
    if (_contextMenu) delete _contextMenu.data();
    // The views go first; the view model stops following the store with them.
    if (auto* vm = viewModel()) vm->dispose();
    delete _pageState;
    _pageState = nullptr;
}

VideoPageViewModel* VideoPage::viewModel() const {
    return _pageState ? static_cast<VideoPageViewModel*>(_pageState->viewModel()) : nullptr;
}

QWidget* VideoPage::buildLoading(QWidget* parent) {
    auto* view = new QWidget(parent);
    view->setObjectName(QStringLiteral("VideoLoading"));
    auto* column = new QVBoxLayout(view);
    column->addStretch(1);
    auto* image = new TurningImage(&_turn, view);
    _turnGate->watch(image);
    column->addWidget(image, 0, Qt::AlignHCenter);
    auto* text = new XLabel(XTheme::fontSubInfo(), view);
    text->setTextProvider([] { return S::current.str_loading(); });
    column->addWidget(text, 0, Qt::AlignHCenter);
    column->addStretch(1);
    return view;
}

QWidget* VideoPage::buildEmpty(QWidget* parent) {
    auto* view = new QWidget(parent);
    view->setObjectName(QStringLiteral("VideoEmpty"));
    auto* column = new QVBoxLayout(view);
    column->addStretch(1);
    column->addWidget(new SvgIcon(QStringLiteral("images/ic_empty.svg"), QSizeF(100, 100),
                                  SvgIcon::Colouring::asIs, view),
                      0, Qt::AlignHCenter);
    auto* text = new XLabel(XTheme::fontSubInfo(), view);
    text->setTextProvider([] { return S::current.str_no_videos(); });
    column->addWidget(text, 0, Qt::AlignHCenter);
    column->addStretch(1);
    return view;
}

QWidget* VideoPage::buildBody(QWidget* parent) {
    auto* body = new VideoBody(this, viewModel(), parent);
    _body = body;
    return body;
}

QCoro::Task<> VideoPage::addVideo() {
    QPointer<VideoPage> self(this);
    QPointer<VideoPageViewModel> vm(viewModel());
    if (!vm) co_return;
    auto picking = vm->selectLocalFile();
    const std::optional<std::vector<PickedFile>> files = co_await picking;
    if (!self || !vm || !files || files->empty()) co_return;
    // A folder, a named pipe or a device is never imported: its probe could wait for ever.
    if (files->front().kind == PickedFileKind::notAFile) {
        showToast([] { return S::current.str_video_not_a_file(); });
        co_return;
    }
    if (vm->checkVideoAlreadyExist(*files)) {
        showToast([] { return S::current.str_video_already_exists(); });
        co_return;
    }
    showFormatDialog(*files);
}

void VideoPage::showToast(std::function<QString()> text) {
    auto* label = new XLabel(XTheme::fontMinorInfo());
    label->setTextProvider(std::move(text));
    ToastHelper::simpleShow(this, label);
}

void VideoPage::showFormatDialog(std::vector<PickedFile> files) {
    if (_formatDialog) _formatDialog->dismiss();
    auto* dialog = new BaseDialog(this);
    _formatDialog = dialog;
    QPointer<BaseDialog> guard(dialog);
    QPointer<VideoPageViewModel> vm(viewModel());
    auto onClose = [guard] {
        if (guard) guard->dismiss();
    };
    // The import belongs to the store: it goes on when the dialog and the page are gone.
    auto onChoice = [guard, vm, files](bool is3D) {
        if (vm) fireAndForget(vm->addLocalVideo(files, is3D), kTag);
        if (guard) guard->dismiss();
    };
    dialog->content(new FormatPanel(onClose, onChoice));
    dialog->show();
}

QCoro::Task<> VideoPage::openVideo(Windows3DMedia media, std::vector<Windows3DMedia> sectionList) {
    QPointer<VideoPage> self(this);
    // Which files still exist is asked on a worker: a list may be long, a drive slow.
    std::vector<QString> paths;
    paths.reserve(sectionList.size() + 1);
    paths.push_back(media.path);
    for (const auto& m : sectionList) paths.push_back(m.path);
    auto check = [paths]() {
        std::vector<bool> exists;
        exists.reserve(paths.size());
        for (const auto& p : paths) exists.push_back(checkFileExists(p).exists());
        return exists;
    };
    QFuture<std::vector<bool>> future = backgroundPool().run(std::move(check));
    const std::vector<bool> exists = co_await future;
    if (!self) co_return;
    const QString encoded = encodedPath(media.path);
    if (!exists[0]) {
        TdLog::w(kTag, QStringLiteral("file ") + encoded + QStringLiteral(" has be delete."));
        showDeleteAlert(media);
        co_return;
    }
    if (!media.is3D.has_value()) {
        TdLog::w(kTag, QStringLiteral("file ") + encoded + QStringLiteral(" 3d flag null."));
        co_return;
    }
    std::vector<Windows3DMedia> playlist;
    int index = 0;
    for (std::size_t i = 0; i < sectionList.size(); ++i) {
        if (!exists[i + 1]) continue;
        if (sectionList[i].id == media.id) index = int(playlist.size());
        playlist.push_back(sectionList[i]);
    }
    TdLog::d(kTag, QStringLiteral("open video ") + encoded + QStringLiteral(" list size=") +
                       QString::number(playlist.size()) + QStringLiteral(" index=") +
                       QString::number(index));
    _deps.push(QStringLiteral("/video_player?index=") + QString::number(index),
               std::any(std::move(playlist)));
}

void VideoPage::showDeleteAlert(const Windows3DMedia& media) {
    auto holder = std::make_shared<QPointer<TavrelAlertDialog>>();
    Windows3DMediaRepo* repo = _deps.repo;
    const std::int64_t id = media.id;
    auto removal = [](Windows3DMediaRepo* store, std::int64_t mediaId,
                      std::shared_ptr<QPointer<TavrelAlertDialog>> alert) -> QCoro::Task<> {
        auto removing = store->removeFromDB(mediaId);
        co_await removing;
        // The alert may have gone meanwhile (a backdrop tap, the window closing).
        if (*alert) (*alert)->dismiss();
    };
    auto* alert = new TavrelAlertDialog(
        this, S::current.str_video_delete_tips(),
        [holder, repo, id, removal] { fireAndForget(removal(repo, id, holder), kTag); },
        [holder] {
            if (*holder) (*holder)->dismiss();
        });
    *holder = alert;
    alert->show();
}

void VideoPage::showContextMenu(const Windows3DMedia& media, QPointF globalPosition) {
    if (_contextMenu) _contextMenu->close();
    PopupMenu::Options o;
    o.entries.push_back({QStringLiteral("setFormat"), media.is3D.value_or(false)
                                                          ? S::current.str_set_as_2d()
                                                          : S::current.str_set_as_3d()});
    o.entries.push_back({QStringLiteral("delete"), S::current.str_remove_from_list()});
    o.entryHeight = 50;
    o.entryMinWidth = 50;
    o.hoverBackground = true;
    QPointer<VideoPage> self(this);
    // The menu acts on the record as it was when it opened.
    o.onSelected = [self, media](const QString& value) {
        if (self) self->onContextChoice(media, value);
    };
    auto* menu = new PopupMenu(std::move(o), this);
    _contextMenu = menu;
    const Units& u = Units::of(this);
    const QPoint at = (globalPosition - QPointF(u.px(358), u.px(74))).toPoint();
    menu->popupAt(at);
}

void VideoPage::onContextChoice(const Windows3DMedia& media, const QString& value) {
    TdLog::d(kTag, QStringLiteral("rightMouse menu select: ") + value);
    if (value == QLatin1String("delete")) {
        if (auto* vm = viewModel()) fireAndForget(vm->removeFromAlbum(media), kTag);
        return;
    }
    if (value == QLatin1String("setFormat")) {
        Windows3DMedia changed = media;
        changed.is3D = !media.is3D.value_or(false);
        fireAndForget(_deps.repo->update(std::move(changed)), kTag);
    }
}

// ---- VideoBody ----

VideoBody::VideoBody(VideoPage* page, VideoPageViewModel* viewModel, QWidget* parent)
    : QWidget(parent), _page(page), _viewModel(viewModel) {
    setObjectName(QStringLiteral("VideoBody"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    auto* top = new QHBoxLayout;
    top->setContentsMargins(0, 0, 0, 0);
    _chipRow = new WrapRow(this);
    _chipRow->setObjectName(QStringLiteral("VideoChipRow"));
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
    bindUnits(this, [column, top, sections](const UnitsBinding& u) {
        top->setContentsMargins(upx(u, kGlow), 0, upx(u, kGlow), 0);
        column->setSpacing(upx(u, 24));
        sections->setSpacing(upx(u, 24));
        sections->setContentsMargins(0, 0, 0, upx(u, 32));
    });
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
        auto* chip = new VideoChip(tab, tab == selected, _chipRow);
        chip->setOnTap([vm, tab] {
            if (vm) vm->setSelectTab(tab);
        });
        _chips[tab] = chip;
    }
    _chipsFor = selected;
}

void VideoBody::refresh() {
    if (!_viewModel) return;
    if (_chipsFor != _viewModel->shownTab()) buildChips();
    for (VideoPageTab tab : kChipTabs) {
        auto* chip = static_cast<VideoChip*>(_chips[tab].data());
        if (!chip) continue;
        const std::size_t n = _viewModel->getVideo(tab).size();
        QString text = VideoPageTabExt::title(tab);
        if (tab != VideoPageTab::all)
            text += QStringLiteral(" (") + QString::number(n) + QStringLiteral(")");
        chip->setText(text);
        chip->setVisible(n > 0);
    }
    _chipRow->updateGeometry();
    QMetaObject::invokeMethod(
        _chipRow, [row = _chipRow] { row->updateGeometry(); }, Qt::QueuedConnection);
    const VideoPageTab selected = _viewModel->shownTab();
    for (VideoPageTab tab : kSectionTabs) {
        auto records = _viewModel->getVideo(tab);
        const bool shown = (selected == VideoPageTab::all || selected == tab) && !records.empty();
        VideoSection* s = _sections[tab];
        s->setState(std::move(records), _viewModel->collapsedTabs().count(tab) > 0);
        s->setVisible(shown);
    }
}

void VideoBody::toggleSortMenu() {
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
    o.onSelected = [vm](const QString& value) {
        if (!vm) return;
        vm->setVideoSort(value == QLatin1String("alphabetical") ? VideoSort::alphabetical
                                                                : VideoSort::date);
    };
    auto* menu = new PopupMenu(std::move(o), this);
    _sortMenu = menu;
    const Units& u = Units::of(this);
    const QPoint below = _sort->mapToGlobal(QPoint(0, _sort->height()));
    menu->popupAt(below + QPoint(-int(u.px(160)), int(u.px(10))));
}

// ---- VideoSection ----

VideoSection::VideoSection(VideoPage* page, VideoPageViewModel* viewModel, VideoPageTab tab,
                           QWidget* parent)
    : QWidget(parent), _page(page), _tab(tab) {
    setObjectName(QStringLiteral("VideoSection:") + toString(tab));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    _header = new MouseGestureDetector(this);
    _header->setObjectName(QStringLiteral("VideoSectionHeader"));
    auto* headerContent = new QWidget;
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
    QPointer<VideoPageViewModel> vm(viewModel);
    _header->setOnTap([vm, tab] {
        if (vm) vm->expandOrCollapseTab(tab);
    });
    connect(&_header->provider(), &MouseStateProvider::changed, this, [this] {
        _toggle->setStyle(XTheme::fontMinorInfo(
            MouseStateColorExt::getColor(_header->state(), XTheme::kWhite60, 1)));
    });
    column->addWidget(_header);

    _content = new QWidget(this);
    auto* contentLayout = new QVBoxLayout(_content);
    contentLayout->setContentsMargins(0, 0, 0, 0);
    _grid = new FixedSizeSliverGrid(
        SliverGridDelegateWithFixedSize{kTileWidth, kTileHeight, 16, 24},
        [this](int index, QWidget* tileParent) { return buildTile(index, tileParent); }, kGlow,
        _content);
    _grid->setBinder([this](QWidget* tile, int index) { bindTile(tile, index); });
    contentLayout->addWidget(_grid);
    column->addWidget(_content);

    _fade.setDuration(VideoPage::kFadeMs);
    connect(&_fade, &QVariantAnimation::valueChanged, this, [this](const QVariant& v) {
        if (auto* e = qobject_cast<QGraphicsOpacityEffect*>(_content->graphicsEffect()))
            e->setOpacity(v.toDouble());
    });
    connect(&_fade, &QVariantAnimation::finished, this, [this] {
        _content->setGraphicsEffect(nullptr);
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
    static_cast<TurnedSvg*>(_triangle)->setQuarterTurns(collapsed ? 3 : 0);
    if (records != _records || _first) {
        _records = std::move(records);
        _grid->setItemCount(int(_records.size()));
    }
    const bool changed = collapsed != _collapsed;
    _collapsed = collapsed;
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
    if (g_fadesPaused) _fade.pause();
}

void VideoSection::setFadesPausedForTesting(bool paused) { g_fadesPaused = paused; }

QWidget* VideoSection::buildTile(int index, QWidget* parent) {
    if (index < 0 || index >= int(_records.size())) return nullptr;
    auto* tile = new VideoTile(_records[std::size_t(index)], _page->thumbnails(), parent);
    QPointer<VideoPage> page(_page);
    QPointer<VideoSection> self(this);
    // The taps act on the record the tile shows at that moment: a recycled tile shows another.
    tile->setOnTap([page, self, tile] {
        if (page && self) fireAndForget(page->openVideo(tile->media(), self->records()), kTag);
    });
    tile->setOnSecondaryTap([page, tile](const MouseGestureDetector::TapUpDetails& d) {
        if (page) page->showContextMenu(tile->media(), d.globalPosition);
    });
    return tile;
}

void VideoSection::bindTile(QWidget* tile, int index) {
    if (index < 0 || index >= int(_records.size())) return;
    static_cast<VideoTile*>(tile)->setMedia(_records[std::size_t(index)]);
}

}  // namespace tavrel
