/*
 * Supplies the game cards of the library grid, each a picture box over the game's upper-case name.
 * Free functions decide where a card's picture comes from, whether it shows the 3D label, which
 * platform badge it shows and the detail page's address. GameCardImage asks the shared image cache
 * for a picture at its size in device pixels, keeps one pending wait at a time and paints the face
 * through a PaintCache. The icon art and the hover glow are drawn once and kept in process-wide
 * caches, with counters for tests. GameCard wraps the picture box in a gesture detector, scrolls
 * the name on hover and calls `onOpen` with the game it shows now.
 */
#include "ui/page/game/game_card.h"

#include <QCache>
#include <QPainter>
#include <QPainterPath>
#include <QUrl>
#include <QUrlQuery>
#include <QVBoxLayout>
#include <cmath>
#include <map>
#include <memory>
#include <tuple>

#include "ui/image/net_image_cache.h"
#include "ui/theme/assets.h"
#include "ui/theme/brand_theme.h"
#include "ui/theme/font.h"
#include "ui/theme/image_ops.h"
#include "ui/widget/dialog/gaussian_blur.h"
#include "ui/widget/marquee_text.h"
#include "ui/widget/svg_icon.h"
#include "utils/file_utils.h"
#include "utils/windows_utils.h"

namespace tavrel {

namespace {
constexpr QRgb kBoxFill = 0x1AFFFFFF;
constexpr QRgb kGlowColor = 0x33FFFFFF;
constexpr double kRadius = 6, kGlowBlur = 7, kGlowSpread = 3, kGlowRadius = 16;
const QString kPlaceholder = QStringLiteral("images/ic_game_image_placeholder.png");

// An absent value and an empty string both give an empty string, so callers test one case.
QString nonEmpty(const std::optional<QString>& v) { return v ? *v : QString(); }

// Keeps what follows the first dot of the printed enum name; a name printed as `Type.steam` gives
// `steam`. With no dot, `npos + 1` wraps to 0 and the whole name is kept.
QString platformName(GamePlatformType p) {
    const std::string_view printed = enumName(p);
    const auto dot = printed.find('.');
    return QString::fromLatin1(printed.substr(dot + 1).data(), qsizetype(printed.size() - dot - 1));
}

// The part of `image` that covers `box` when scaled with its aspect kept, centred.
QRectF coverSource(QSizeF image, QSizeF box) {
    // An empty image or box has no scale, so the whole image is the source.
    if (image.isEmpty() || box.isEmpty()) return QRectF(QPointF(), image);
    // The larger ratio makes the image fill both sides. Image 400x300 into box 200x200: scale
    // max(0.5, 0.667) = 0.667, seen 300x300, origin (50, 0), so 50 pixels are cut from each side.
    const double scale = std::max(box.width() / image.width(), box.height() / image.height());
    const QSizeF seen(box.width() / scale, box.height() / scale);
    return QRectF(QPointF((image.width() - seen.width()) / 2, (image.height() - seen.height()) / 2),
                  seen);
}

// The pixel size comes first, so one icon at two sizes gives two keys, such as `228x342|path`.
QString keyOf(const QString& path, QSize size) {
    return QStringLiteral("%1x%2|").arg(size.width()).arg(size.height()) + path;
}

// QCache counts cost in bytes here, as `keep` passes width × height × 4. Once the total passes
// about 9.98 million, the least recently used arts are dropped, and an art costing more than the
// whole budget is not kept.
QCache<QString, QPixmap>& iconArts() {
    // Each art is one card's picture: 32 of them at 4 bytes a pixel.
    static QCache<QString, QPixmap> cache(32 * 228 * 342 * 4);
    return cache;
}
// Counters read only by `composedCount` and `madeCount`.
int composed = 0;
int glowsMade = 0;

// The pictures every card shares, read once: the placeholder (as it is and in grey), the
// badges, and the 3D label drawn at one size.
const QPixmap& placeholderPicture(bool grey) {
    // Function-local statics load once on first use; the grey copy stays null when the asset
    // failed to load, so `paintFace` draws nothing then.
    static const QImage image = Assets::image(kPlaceholder);
    static const QPixmap plain = QPixmap::fromImage(image);
    static const QPixmap greyed =
        image.isNull() ? QPixmap() : QPixmap::fromImage(greyscaleLuminance(image));
    return grey ? greyed : plain;
}

const QImage& rasterAsset(const QString& asset) {
    static std::map<QString, QImage> images;
    auto it = images.find(asset);
    // A failed load is stored as a null image, so it is not retried and `paintFace` skips it.
    if (it == images.end()) it = images.emplace(asset, Assets::image(asset)).first;
    return it->second;
}

// Keyed by the pixel size, so each size and pixel ratio renders the themed SVG only once; without
// a themed SVG a null image is kept.
const QImage& labelPicture(QSizeF size, qreal dpr) {
    static std::map<std::pair<int, int>, QImage> made;
    const QSize px = (size * dpr).toSize();
    const auto key = std::make_pair(px.width(), px.height());
    auto it = made.find(key);
    if (it == made.end()) {
        QImage image;
        if (const auto svg = BrandSvg::themedSvg(QStringLiteral("images/ic_label_3d.svg")))
            image = SvgIcon::render(*svg, size, dpr);
        it = made.emplace(key, std::move(image)).first;
    }
    return it->second;
}
}  // namespace

CardImageSource cardImageSource(const GameVO& game) {
    const QString cover = nonEmpty(game.coverImage);
    // A cover wins over an icon path. Only the drive-path test tells a local file from a network
    // address.
    if (!cover.isEmpty()) {
        return WindowsUtils::isValidWindowsDriver(cover) ? CardImageSource::localFile
                                                         : CardImageSource::network;
    }
    if (!nonEmpty(game.iconPath).isEmpty()) return CardImageSource::iconArt;
    return CardImageSource::placeholder;
}

bool cardShows3DLabel(const GameVO& game) {
    const auto state = indexOf(game.tavrelState);
    // Compares the state's position in its enum: any game shows the label past position 2, a game
    // of type `origin3D` from position 1.
    return state > 2 || (game.gameType == GameType::origin3D && state > 0);
}

QString cardPlatformBadge(GamePlatformType platform) {
    switch (platform) {
    case GamePlatformType::steam:
        return QStringLiteral("images/ic_platform_steam.png");
    case GamePlatformType::plorix:
        return QStringLiteral("images/ic_platform_plorix.png");
    case GamePlatformType::epic:
        return QStringLiteral("images/ic_platform_epic.png");
    // `unknown` and any unlisted value fall through to an empty path, which means no badge.
    case GamePlatformType::unknown:
        break;
    }
    return {};
}

QString gameDetailLocation(const GameVO& game) {
    // Each value is percent-encoded before it is added, so an `&`, `#`, `+` or space in an app id
    // cannot split or change the query.
    const auto encoded = [](const QString& value) {
        return QString::fromLatin1(QUrl::toPercentEncoding(value));
    };
    QUrlQuery query;
    query.addQueryItem(QStringLiteral("game_id"), encoded(QString::number(game.gameId)));
    query.addQueryItem(QStringLiteral("app_id"),
                       encoded(game.localAppId ? *game.localAppId : QStringLiteral("null")));
    query.addQueryItem(QStringLiteral("platform"), encoded(platformName(game.platform)));
    return QStringLiteral("/game/detail?") + query.toString(QUrl::FullyEncoded);
}

// The art is built in premultiplied ARGB at `sizePx`. The blur radius, icon side and corner radius
// scale by `pxPerUnit`; at 2 they are 96, 112 and 18.
QPixmap IconArt::compose(const QPixmap& icon, QSize sizePx, double pxPerUnit) {
    ++composed;
    QImage out(sizePx, QImage::Format_ARGB32_Premultiplied);
    out.fill(Qt::transparent);
    QPainter p(&out);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF box{QPointF(), QSizeF(sizePx)};
    const QImage back = Assets::image(QStringLiteral("images/ic_native_icon_bg.png"));
    if (!back.isNull()) p.drawImage(box, back);
    if (!icon.isNull()) {
        // The icon is first cropped to cover the whole box on its own transparent layer, so the
        // blur spreads across the full box and not just the icon's rectangle.
        QImage cover(sizePx, QImage::Format_ARGB32_Premultiplied);
        cover.fill(Qt::transparent);
        {
            QPainter c(&cover);
            c.setRenderHint(QPainter::SmoothPixmapTransform);
            const QImage src = icon.toImage();
            c.drawImage(box, src, coverSource(QSizeF(src.size()), box.size()));
        }
        p.setOpacity(0.5);
        p.drawImage(QPointF(), gaussianBlur(cover, 48 * pxPerUnit));
        p.setOpacity(1);
        const double side = 56 * pxPerUnit;
        // Centred: box 228x342 at `pxPerUnit` 2 gives a 112-pixel square at (58, 115).
        const QRectF mid(box.center() - QPointF(side / 2, side / 2), QSizeF(side, side));
        QPainterPath clip;
        clip.addRoundedRect(mid, 9 * pxPerUnit, 9 * pxPerUnit);
        p.setClipPath(clip);
        p.drawPixmap(mid, icon, QRectF(icon.rect()));
    }
    p.end();
    return QPixmap::fromImage(std::move(out));
}

QPixmap IconArt::cached(const QString& iconPath, QSize sizePx) {
    // A hit gives a copy of the kept pixmap; a miss gives a null pixmap, which `request` treats as
    // "compose".
    const QPixmap* p = iconArts().object(keyOf(iconPath, sizePx));
    return p ? *p : QPixmap();
}

void IconArt::keep(const QString& iconPath, QSize sizePx, const QPixmap& art) {
    iconArts().insert(keyOf(iconPath, sizePx), new QPixmap(art),
                      int(std::min<qint64>(qint64(art.width()) * art.height() * 4, INT_MAX)));
}

int IconArt::composedCount() { return composed; }

// The offset is written before the cache lookup, so hits return it too.
const QPixmap& CardGlow::pixmap(QSizeF boxPx, double factor, qreal dpr, QPointF* offset) {
    // The shadow's blur radius as a sigma, the way a box shadow turns one into the other.
    const double sigma = kGlowBlur * factor * 0.57735 + 0.5;
    const double margin = kGlowSpread * factor + 3 * sigma;
    if (offset) *offset = QPointF(-margin, -margin);
    static std::map<std::tuple<int, int, int>, QPixmap> made;
    // Box size and pixel ratio to hundredths form the key; `factor` is not part of it.
    const auto key =
        std::make_tuple(int(std::lround(boxPx.width() * 100)),
                        int(std::lround(boxPx.height() * 100)), int(std::lround(dpr * 100)));
    if (auto it = made.find(key); it != made.end()) return it->second;
    ++glowsMade;
    const QSizeF logical(boxPx.width() + 2 * margin, boxPx.height() + 2 * margin);
    QImage img((logical * dpr).toSize(), QImage::Format_ARGB32_Premultiplied);
    img.fill(Qt::transparent);
    {
        QPainter p(&img);
        p.setRenderHint(QPainter::Antialiasing);
        p.scale(dpr, dpr);
        const double spread = kGlowSpread * factor;
        // The box grown by the spread on each side, placed inside the margin so the blur has room
        // around it.
        const QRectF shape(margin - spread, margin - spread, boxPx.width() + 2 * spread,
                           boxPx.height() + 2 * spread);
        QPainterPath path;
        path.addRoundedRect(shape, kGlowRadius * factor, kGlowRadius * factor);
        p.fillPath(path, QColor::fromRgba(kGlowColor));
    }
    // The image is in device pixels, so sigma is scaled by the pixel ratio before blurring.
    QPixmap glow = QPixmap::fromImage(gaussianBlurExact(img, sigma * dpr));
    glow.setDevicePixelRatio(dpr);
    return made.emplace(key, std::move(glow)).first->second;
}

int CardGlow::madeCount() { return glowsMade; }

// ---- picture box --------------------------------------------------------------------------

GameCardImage::GameCardImage(const GameVO& game, QWidget* parent)
    : QWidget(parent), _game(game), _source(cardImageSource(game)) {
    // The card under it takes the clicks and hovers.
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setObjectName(QStringLiteral("cardImage"));
    _label = cardShows3DLabel(game);
    _badge = cardPlatformBadge(game.platform);
    // On a change of units, the widget is resized, the cached face is dropped and a picture is
    // asked for at the new pixel size.
    _units = new UnitsBinding(this, [this] {
        setFixedSize(int(std::lround(_units->px(GameCard::kWidth))),
                     int(std::lround(_units->px(GameCard::kImageHeight))));
        _face.invalidate();
        request();
    });
    setFixedSize(int(std::lround(_units->px(GameCard::kWidth))),
                 int(std::lround(_units->px(GameCard::kImageHeight))));
    request();
}

void GameCardImage::setGame(const GameVO& game) {
    // Deleting the owner of the old wait drops it, so a late picture of the previous game never
    // lands here.
    delete _request;
    _request = nullptr;
    _game = game;
    _source = cardImageSource(game);
    _label = cardShows3DLabel(game);
    _badge = cardPlatformBadge(game.platform);
    _picture = QPixmap();
    // Cleared so `request` runs even when the size has not changed.
    _requested = QSize();
    _face.invalidate();
    request();
    update();
}

// Device pixels. At 1 px a unit and a pixel ratio of 1.5: 190 × 1.5 = 285 wide, 285 × 1.5 = 427.5,
// rounded to 428 high.
QSize GameCardImage::sizePx() const {
    const qreal dpr = devicePixelRatioF();
    return QSize(int(std::lround(_units->px(GameCard::kWidth) * dpr)),
                 int(std::lround(_units->px(GameCard::kImageHeight) * dpr)));
}

void GameCardImage::request() {
    const QSize size = sizePx();
    // Asks once per pixel size. An empty size comes before the widget has a size and is skipped.
    if (size == _requested || size.isEmpty()) return;
    _requested = size;
    ui::NetImageCache& cache = ui::NetImageCache::shared();
    QPointer<GameCardImage> self(this);
    // The wait before goes only once the new one is in, so a source asked for again at another
    // size is not aborted and fetched anew.
    std::unique_ptr<QObject> before(_request);
    _request = new QObject(this);
    // The placeholder needs no load, and the new `_request` simply stays idle.
    switch (_source) {
    case CardImageSource::placeholder:
        return;
    case CardImageSource::localFile:
    case CardImageSource::network:
        // Only these two sources use `coverImage`, which `cardImageSource` found non-empty.
        cache.load(_request, *_game.coverImage, size, [self](const QPixmap& pixmap) {
            if (self) self->setPicture(pixmap);
        });
        return;
    case CardImageSource::iconArt: {
        const QString path = *_game.iconPath;
        if (const QPixmap art = IconArt::cached(path, size); !art.isNull()) {
            setPicture(art);
            return;
        }
        // `_requested` is already set, so a missing file is checked again only after a size change
        // or `setGame`.
        if (!checkFileExists(path).exists()) return;  // the placeholder stays
        const double pxPerUnit = _units->px(1) * devicePixelRatioF();
        // The icon is loaded at its own size; the art is composed and kept at the box's pixel
        // size, and the widget is guarded by `self`.
        cache.load(_request, path, QSize(), [self, path, size, pxPerUnit](const QPixmap& icon) {
            if (!self || icon.isNull()) return;
            const QPixmap art = IconArt::compose(icon, size, pxPerUnit);
            IconArt::keep(path, size, art);
            self->setPicture(art);
        });
        return;
    }
    }
}

void GameCardImage::setPicture(const QPixmap& pixmap) {
    if (pixmap.isNull()) {
        _picture = QPixmap();
    } else if (_game.tavrelState == TavrelState::appNotInstall) {
        _picture = QPixmap::fromImage(greyscaleLuminance(pixmap.toImage()));
    } else {
        _picture = pixmap;
    }
    _face.invalidate();
    update();
}

void GameCardImage::resizeEvent(QResizeEvent*) { update(); }

void GameCardImage::paintEvent(QPaintEvent*) {
    QPainter p(this);
    // The face is drawn once per game, picture and size; a scrolling frame blits it.
    _face.draw(p, QPointF(), QSizeF(size()), devicePixelRatioF(),
               [this](QPainter& face) { paintFace(face, QRectF(rect())); });
}

void GameCardImage::paintFace(QPainter& p, const QRectF& box) {
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    QPainterPath clip;
    clip.addRoundedRect(box, _units->px(kRadius), _units->px(kRadius));
    p.setClipPath(clip);
    p.fillRect(box, QColor::fromRgba(kBoxFill));
    // With no picture the shared placeholder is stretched over the box, grey under the same rule
    // as `setPicture`.
    if (_picture.isNull()) {
        const QPixmap& placeholder =
            placeholderPicture(_game.tavrelState == TavrelState::appNotInstall);
        if (!placeholder.isNull()) p.drawPixmap(box, placeholder, QRectF(placeholder.rect()));
    } else {
        const QRectF all(_picture.rect());
        // The cache is asked for a network picture covering the box, so it is cropped to the box's
        // aspect here; local files and icon art are drawn whole.
        if (_source == CardImageSource::network)
            p.drawPixmap(box, _picture, coverSource(all.size(), box.size()));
        else
            p.drawPixmap(box, _picture, all);
    }
    // The label and the badge are drawn after clipping is turned off; they lie inside the box
    // anyway.
    p.setClipping(false);
    const double m = _units->px(12);
    if (_label) {
        const QSizeF s(_units->px(48), _units->px(28));
        const QImage& label = labelPicture(s, devicePixelRatioF());
        // Top right, 12 units in: at 1 px a unit in a 190x285 box the label sits at (130, 12).
        if (!label.isNull()) p.drawImage(QRectF(QPointF(box.right() - m - s.width(), m), s), label);
    }
    if (!_badge.isEmpty()) {
        const QSizeF s(_units->px(28), _units->px(28));
        const QImage& badge = rasterAsset(_badge);
        // Bottom left, 12 units in: at 1 px a unit the badge sits at (12, 245).
        if (!badge.isNull())
            p.drawImage(QRectF(QPointF(m, box.bottom() - m - s.height()), s), badge);
    }
}

// ---- card ---------------------------------------------------------------------------------

GameCard::GameCard(const GameVO& game, std::function<void(const GameVO&)> onOpen, QWidget* parent)
    : MouseGestureDetector(parent), _game(game) {
    setObjectName(QStringLiteral("GameCard"));
    auto* column = new QWidget(this);
    auto* layout = new QVBoxLayout(column);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    _image = new GameCardImage(game, column);
    layout->addWidget(_image, 0, Qt::AlignHCenter | Qt::AlignTop);
    _name = new MaybeMarqueeText(game.gameName.toUpper(), XFonts::tBarlowCondensedBold(22), false,
                                 column);
    _name->setObjectName(QStringLiteral("cardName"));
    _name->setAttribute(Qt::WA_TransparentForMouseEvents);
    layout->addWidget(_name, 0, Qt::AlignLeft | Qt::AlignVCenter);
    layout->addStretch(1);
    setChild(column);
    // Each change of mouse state updates the marquee and tells the grid, through `glowChanged`, to
    // repaint the glow.
    connect(&provider(), &MouseStateProvider::changed, this, [this] {
        // The name scrolls while the pointer rests on the card, not while it is pressed.
        _name->setEnableMarquee(state() == MouseState::hover);
        emit glowChanged();
    });
    setOnTap([this, onOpen = std::move(onOpen)] {
        // Reads `_game` when tapped, so a recycled card opens the game it shows now.
        if (onOpen) onOpen(_game);
    });
    applyMetrics();
}

void GameCard::setGame(const GameVO& game) {
    // Runs before the equality test, so it happens even when the same game is set again.
    rebound();
    if (game == _game) return;
    const bool sameName = game.gameName == _game.gameName;
    _game = game;
    _image->setGame(game);
    // The name is only set again when it changes, which keeps a running marquee from restarting.
    if (!sameName) _name->setText(game.gameName.toUpper());
}

void GameCard::unitsChanged() {
    // The card's own sizes are applied before the base class handles the change.
    applyMetrics();
    MouseGestureDetector::unitsChanged();
}

void GameCard::applyMetrics() {
    setFixedSize(int(std::lround(px(kWidth))), int(std::lround(px(kHeight))));
    // The name is 189 units wide, one less than the card's 190.
    _name->setFixedWidth(int(std::lround(px(189))));
}

}  // namespace tavrel
