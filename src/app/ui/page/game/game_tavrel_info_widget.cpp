/*
 * Builds the 3D settings block of a game's detail page from a few custom widgets: an underlined
 * text link, an info icon whose tooltip bubble opens beside it, and a chip showing the config
 * state. GameTavrelInfoWidget::build picks a layout from the game, fills a dark box with sections
 * and dividers, and wires each link or chip tap to a block action that carries its own failure
 * text. Tooltips share one static pointer to the tip open now, so opening one closes any other.
 * Each tip also keeps a close ticket: a delayed close runs only if no open, close or hover change
 * came after it. Sizes are in units converted through px/blockPx and are set again whenever the
 * units change.
 */
#include "ui/page/game/game_tavrel_info_widget.h"

#include <QEnterEvent>
#include <QFontMetricsF>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>

#include "ui/page/game/game_actions.h"
#include "ui/theme/brand_theme.h"
#include "ui/widget/kit_timers.h"
#include "ui/widget/svg_icon.h"
#include "ui/widget/x_label.h"
#include "utils/async/async.h"
#include "utils/link_check.h"
#include "utils/log/xlog.h"
#include "utils/windows_api.h"

namespace tavrel {

using namespace GameBlockRules;

namespace {

// Plain-text format keeps the provided string from being read as rich text; the text comes from
// blockText, so it follows the language in use.
XLabel* label(Text t, TextStyle style, QWidget* parent, bool wrap = false) {
    auto* l = new XLabel(style, parent);
    l->setTextFormat(Qt::PlainText);
    l->setTextProvider(blockText(t));
    l->setWordWrap(wrap);
    return l;
}

// With `brand` set the given colour is ignored and the theme's primary colour is used instead.
QRgb brandOr(QRgb c, bool brand) { return brand ? XColors::primary() : c; }

// The width a tip's content takes without wrapping: its own hint, and every wrapped label
// of it on one line.
int naturalWidth(QWidget* content) {
    // A wrapped label's size hint is narrow, so each wrapped label is measured line by line. For
    // example, a longest line of 180.2 px with no contents margins and margin 2 gives 181 + 4 + 1
    // = 186.
    int width = content->sizeHint().width();
    QList<QLabel*> labels = content->findChildren<QLabel*>();
    // findChildren does not return the widget itself, so content that is a label is added to the
    // list here.
    if (auto* self = qobject_cast<QLabel*>(content)) labels.prepend(self);
    for (QLabel* l : labels) {
        if (!l->wordWrap()) continue;
        const QFontMetricsF m(l->font());
        double line = 0;
        for (const QString& part : l->text().split(QLatin1Char('\n')))
            line = std::max(line, m.horizontalAdvance(part));
        const QMargins margins = l->contentsMargins();
        width = std::max(
            width, int(std::ceil(line)) + margins.left() + margins.right() + 2 * l->margin() + 1);
    }
    return width;
}

}  // namespace

// ---- GameLink ----

GameLink::GameLink(Text label, TextStyle style, std::function<QRgb()> baseColor,
                   bool hoverBackground, std::function<void()> onTap, QWidget* parent)
    : MouseGestureDetector(parent),
      _text(label),
      _style(std::move(style)),
      _base(std::move(baseColor)) {
    // The tap handler is whatever the caller passes; the link only draws the text and reacts to
    // the pointer.
    setShowHoverBackground(hoverBackground);
    setOnTap(std::move(onTap));
    setCursor(Qt::PointingHandCursor);
    // The colour depends on the pointer state, so every state change repaints.
    connect(&provider(), &MouseStateProvider::changed, this, [this] { update(); });
    // A new language changes the text width, so both the size hint and the painting are redone.
    connect(&S::notifier(), &intl::LocalizationNotifier::localeLoaded, this, [this] {
        updateGeometry();
        update();
    });
}

// The string is read through a pointer to a member of S::current on every call, so it is never
// cached across a language change.
QString GameLink::text() const { return (S::current.*_text)(); }

void GameLink::unitsChanged() {
    updateGeometry();
    update();
}

QRgb GameLink::currentColor() const { return MouseStateColorExt::getColor(state(), _base(), 0.5); }

QFont GameLink::font() const { return _style.font(unitsBinding()->units()); }

// Width is the text advance plus 4 units of padding on each side (an advance of 100 with a pad of
// 4 gives 108). Height adds 2 px to the font height to leave room for the underline.
QSize GameLink::sizeHint() const {
    const QFontMetricsF m(font());
    const double pad = px(4);
    return QSize(int(std::ceil(m.horizontalAdvance(text()) + 2 * pad)),
                 int(std::ceil(m.height() + 2 + 2 * pad)));
}

void GameLink::paintEvent(QPaintEvent* e) {
    MouseGestureDetector::paintEvent(e);
    QPainter p(this);
    const QFont f = font();
    const QFontMetricsF m(f);
    const QColor c = QColor::fromRgba(currentColor());
    p.setFont(f);
    p.setPen(c);
    const double pad = px(4);
    // Text too long for the width minus the padding ends in an ellipsis.
    const QString t = m.elidedText(text(), Qt::ElideRight, width() - 2 * pad);
    // Centres the font height plus the 2 px of underline room vertically.
    const double top = (height() - m.height() - 2) / 2.0;
    p.drawText(QPointF(pad, top + m.ascent()), t);
    // The underline: one device-independent pixel, just under the baseline.
    const double y = std::floor(top + m.ascent() + m.descent() / 2.0) + 0.5;
    QPen pen(c);
    pen.setWidthF(1.0);
    pen.setCosmetic(true);
    p.setPen(pen);
    // The underline covers only the text actually drawn, which may be elided.
    p.drawLine(QPointF(pad, y), QPointF(pad + m.horizontalAdvance(t), y));
}

// ---- GameTipBubble ----

GameTipBubble::GameTipBubble(QWidget* content, double maxContentWidthUnits, QWidget* window)
    : QWidget(window), _content(content), _maxContent(maxContentWidthUnits) {
    // The bubble becomes the content's parent, so deleting the bubble deletes the content as well.
    content->setParent(this);
    // A bubble with nothing to press in it lets the pointer through: it may lie over the
    // next tooltip's icon, which must still open its own when the pointer moves there.
    if (content->findChildren<MouseGestureDetector*>().isEmpty())
        setAttribute(Qt::WA_TransparentForMouseEvents);
    // The left margin also includes the tail length, because paintEvent draws the tail in that
    // left strip.
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(content);
    const auto apply = [this, layout] {
        const int m = blockPx(_units->px(kMargin));
        layout->setContentsMargins(m + blockPx(_units->px(kTailLength)), m, m, m);
        // The content is as wide as its text wants, up to the bubble's largest width; a
        // wrapped label alone would ask for a narrow column of a few words.
        const int most = blockPx(_units->px(_maxContent));
        // The content takes its natural width, capped at the bubble's largest width.
        _content->setFixedWidth(std::min(most, naturalWidth(_content)));
        adjustSize();
    };
    // The binding calls apply again on each units change; it is also called once now for the first
    // size.
    _units = new UnitsBinding(this, apply);
    apply();
}

void GameTipBubble::placeBeside(QWidget* anchor) {
    QWidget* w = parentWidget();
    if (!w || !anchor) return;
    adjustSize();
    // The anchor's right-middle point in window coordinates; the bubble's tail points there.
    const QPoint a = anchor->mapTo(w, QPoint(anchor->width(), anchor->height() / 2));
    int x = a.x();
    int y = a.y() - height() / 2;
    // Keeps the bubble inside the window vertically. For example, window height 600, bubble height
    // 100 and anchor middle 580 give 530, which is clamped to 500.
    y = std::clamp(y, 0, std::max(0, w->height() - height()));
    // Moves the bubble left if it would run past the right edge, but never to an x below 0.
    x = std::min(x, std::max(0, w->width() - width()));
    move(x, y);
    // Raised so the bubble paints above its sibling widgets in the window.
    raise();
}

void GameTipBubble::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor::fromRgba(0xE6222222));
    const double tail = _units->px(kTailLength), base = _units->px(kTailBase);
    // The rounded body leaves out the left strip, which holds the tail.
    const QRectF body = QRectF(rect()).adjusted(tail, 0, 0, 0);
    QPainterPath path;
    const double r = _units->px(6);
    path.addRoundedRect(body, r, r);
    const double mid = height() / 2.0;
    QPainterPath t;
    // The triangle starts half a pixel inside the body so the union leaves no seam between tail
    // and body.
    t.moveTo(tail + 0.5, mid - base / 2);
    t.lineTo(0, mid);
    t.lineTo(tail + 0.5, mid + base / 2);
    t.closeSubpath();
    p.drawPath(path.united(t));
}

// Hover in and out of the bubble is reported to the owning GameInfoTip, which keeps the tooltip
// open while either is hovered.
void GameTipBubble::enterEvent(QEnterEvent* e) {
    QWidget::enterEvent(e);
    emit hoverChanged(true);
}

void GameTipBubble::leaveEvent(QEvent* e) {
    QWidget::leaveEvent(e);
    emit hoverChanged(false);
}

// ---- GameInfoTip ----

GameInfoTip::GameInfoTip(ContentBuilder content, double maxContentWidthUnits, QWidget* parent)
    : MouseGestureDetector(parent), _build(std::move(content)), _maxContent(maxContentWidthUnits) {
    setShowHoverBackground(true);
    _icon = new SvgIcon(QStringLiteral("images/ic_info.svg"), QSizeF(32, 32),
                        SvgIcon::Colouring::asIs, this);
    setChild(_icon);
    setOnTap([this] { open(); });
    // Called directly so the icon gets its fixed size during construction.
    GameInfoTip::unitsChanged();
}

// The bubble's parent is the window, not this tip, so the tip closes it here; otherwise the bubble
// would stay on screen after the tip is gone.
GameInfoTip::~GameInfoTip() { close(); }

void GameInfoTip::unitsChanged() {
    // A 32-unit square; an open bubble is moved again because the anchor's size changed.
    setFixedSize(blockPx(px(32)), blockPx(px(32)));
    if (_bubble) _bubble->placeBeside(this);
    update();
}

namespace {
// The tooltip open now: opening another closes it at once, so two never stack.
QPointer<GameInfoTip>& openTip() {
    // QPointer becomes null when its tip is destroyed, so a deleted tip is never closed through
    // it.
    static QPointer<GameInfoTip> tip;
    return tip;
}
}  // namespace

void GameInfoTip::open() {
    ++_closeTicket;  // a close that was pending is off
    if (_bubble) return;
    QWidget* w = window();
    // The bubble needs a top-level window other than the tip itself to be its parent.
    if (!w || w == this) return;
    // Closes the other open tooltip first, so at most one bubble is shown.
    if (openTip() && openTip() != this) openTip()->close();
    openTip() = this;
    // The builder gets no parent because the bubble takes the content over; with no builder an
    // empty widget is shown.
    QWidget* content = _build ? _build(nullptr) : new QWidget;
    _bubble = new GameTipBubble(content, _maxContent, w);
    connect(_bubble, &GameTipBubble::hoverChanged, this, [this](bool inside) {
        _bubbleHover = inside;
        hoverChanged();
    });
    _bubble->placeBeside(this);
    _bubble->show();
}

// Bumping the ticket cancels any delayed close still pending; _bubble is cleared before hiding, so
// a later open builds a new bubble.
void GameInfoTip::close() {
    ++_closeTicket;
    _bubbleHover = false;
    if (!_bubble) return;
    GameTipBubble* b = _bubble;
    _bubble = nullptr;
    b->hide();
    // Deletion is deferred to the event loop instead of happening at once.
    b->deleteLater();
}

void GameInfoTip::enterEvent(QEnterEvent* e) {
    MouseGestureDetector::enterEvent(e);
    _iconHover = true;
    // Hovering the icon opens the tooltip; a tap opens it as well.
    open();
}

void GameInfoTip::leaveEvent(QEvent* e) {
    MouseGestureDetector::leaveEvent(e);
    _iconHover = false;
    hoverChanged();
}

void GameInfoTip::hideEvent(QHideEvent* e) {
    MouseGestureDetector::hideEvent(e);
    _iconHover = false;
    // A hidden icon cannot be left by the pointer, so its bubble is closed at once.
    close();
}

// While the icon or the bubble is hovered, any pending close is cancelled. Otherwise a close is
// scheduled after kGraceMs, giving the pointer time to move from icon to bubble. Example: leaving
// the icon sets ticket 5; entering the bubble within the grace time sets ticket 6, so the timer
// holding 5 does nothing.
void GameInfoTip::hoverChanged() {
    if (_iconHover || _bubbleHover) {
        ++_closeTicket;
        return;
    }
    const int ticket = ++_closeTicket;
    KitTimers::singleShot(kGraceMs, this, [this, ticket] {
        if (ticket == _closeTicket && !_iconHover && !_bubbleHover) close();
    });
}

// ---- GameConfigChip ----

GameConfigChip::GameConfigChip(const GameVO& game, std::function<void()> onTap, QWidget* parent)
    : MouseGestureDetector(parent), _chip(configChipOf(game)) {
    _row = new QWidget(this);
    // The row ignores the mouse so presses and hover reach the chip's own detector.
    _row->setAttribute(Qt::WA_TransparentForMouseEvents);
    auto* row = new QHBoxLayout(_row);
    row->setContentsMargins(0, 0, 0, 0);
    // The icon appears only when the chip has an icon path; its colouring decides between a brand
    // asset, a tinted icon and an icon drawn as is.
    if (!_chip.icon.isEmpty()) {
        QWidget* icon = nullptr;
        switch (_chip.iconColouring) {
        case ConfigChip::IconColouring::brand:
            icon = BrandSvg::asset(_chip.icon, 24, std::nullopt, _row);
            break;
        case ConfigChip::IconColouring::tint: {
            auto* i = new SvgIcon(_chip.icon, QSizeF(24, 24), SvgIcon::Colouring::tint, _row);
            i->setTint(QColor::fromRgba(_chip.color));
            icon = i;
            break;
        }
        case ConfigChip::IconColouring::asIs:
            icon = new SvgIcon(_chip.icon, QSizeF(24, 24), SvgIcon::Colouring::asIs, _row);
            break;
        }
        icon->setObjectName(QStringLiteral("chipIcon"));
        row->addWidget(icon);
    }
    auto* text = label(_chip.text, XTheme::fontInfo(color()), _row);
    text->setObjectName(QStringLiteral("chipText"));
    row->addWidget(text);
    setChild(_row);
    // Only a chip that is a button gets the hover background, the tap handler, the hand cursor and
    // a text colour that follows the pointer state.
    if (_chip.isButton) {
        setShowHoverBackground(true);
        setOnTap(std::move(onTap));
        setCursor(Qt::PointingHandCursor);
        connect(&provider(), &MouseStateProvider::changed, this, [this, text] {
            text->setStyle(XTheme::fontInfo(color()));
            update();
        });
    }
    GameConfigChip::unitsChanged();
}

// The brand flag replaces the chip colour; a button's colour then changes with its pointer state.
QRgb GameConfigChip::color() const {
    const QRgb base = brandOr(_chip.color, _chip.brandColored);
    return _chip.isButton ? MouseStateColorExt::getColor(state(), base) : base;
}

QString GameConfigChip::text() const { return (S::current.*_chip.text)(); }

void GameConfigChip::unitsChanged() {
    if (auto* row = qobject_cast<QHBoxLayout*>(_row->layout())) {
        row->setSpacing(blockPx(px(6)));
        row->setContentsMargins(blockPx(px(10)), blockPx(px(3)), blockPx(px(10)), blockPx(px(3)));
    }
    // Maximum horizontal policy keeps the chip no wider than its hint inside a stretching row.
    setSizePolicy(QSizePolicy::Maximum, QSizePolicy::Fixed);
    updateGeometry();
    update();
}

void GameConfigChip::paintEvent(QPaintEvent* e) {
    MouseGestureDetector::paintEvent(e);
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRgb c = color();
    QColor fill = QColor::fromRgba(c);
    // The fill is the border colour at alpha 25 of 255.
    fill.setAlpha(25);
    QPen pen(QColor::fromRgba(c));
    const double bw = px(1.5);
    pen.setWidthF(bw);
    p.setPen(pen);
    p.setBrush(fill);
    const double r = px(6);
    // The rectangle is inset by half the pen width so the whole stroke stays inside the widget
    // (1.5 units gives 0.75 on each side).
    p.drawRoundedRect(QRectF(rect()).adjusted(bw / 2, bw / 2, -bw / 2, -bw / 2), r, r);
}

// ---- GameTavrelInfoWidget ----

GameTavrelInfoWidget::GameTavrelInfoWidget(GameBlockContext context, QWidget* parent)
    : GameBlock(std::move(context), parent) {}

// The URL is logged only for native games. An empty URL, or one checkOpenableLink refuses, opens
// nothing; otherwise the launch runs without being awaited.
void GameTavrelInfoWidget::openTutorial(const GameVO& game, bool native) {
    const QString url = game.tutorialUrl.value_or(QString());
    TdLog::d(kTag, native ? QStringLiteral("onTapTips ") + url : QStringLiteral("onTapTips"));
    if (url.isEmpty()) return;
    if (!checkOpenableLink(url, kTag)) return;
    fireAndForget(WindowsAPI::launchApp(url), kTag);
}

// A 1 px line in translucent white; _dividers counts the dividers built since the last build.
QWidget* GameTavrelInfoWidget::divider(QWidget* parent) {
    auto* d = new QWidget(parent);
    d->setFixedHeight(1);
    d->setAutoFillBackground(true);
    QPalette pal = d->palette();
    pal.setColor(QPalette::Window, QColor::fromRgba(0x1AFFFFFF));
    d->setPalette(pal);
    ++_dividers;
    return d;
}

// Every member pointer and the divider count are reset first, so none refers to a widget from an
// earlier build. With layout none the column stays empty and _empty is set.
void GameTavrelInfoWidget::build(QWidget* content, const GameVO& game) {
    _modLabel = nullptr;
    _updateMod = _reinstallMod = _reinstallConfig = nullptr;
    _chip = nullptr;
    _generalTip = _stateTip = nullptr;
    _dividers = 0;
    const InfoLayout layoutKind = infoLayoutOf(game);
    _empty = layoutKind == InfoLayout::none;
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(0, 0, 0, 0);
    if (_empty) return;
    onUnits(content, [this, column] { column->setSpacing(blockPx(px(16))); });
    column->addWidget(label(&S::str_3d_settings, XTheme::fontInfo(kWhite60), content));
    auto* box = new BlockBox(0x4D000000, 6, content);
    auto* inner = new QVBoxLayout(box);
    onUnits(box, [this, inner] {
        const int m = blockPx(px(24));
        inner->setContentsMargins(m, m, m, m);
        inner->setSpacing(m);
    });
    // The mod layout has three sections with two dividers and the native layout two sections with
    // one; any other layout puts only a divider in the box.
    switch (layoutKind) {
    case InfoLayout::mod:
        inner->addWidget(componentSection(game, box));
        inner->addWidget(divider(box));
        inner->addWidget(configSection(game, box));
        inner->addWidget(divider(box));
        inner->addWidget(modGuide(box));
        break;
    case InfoLayout::native:
        inner->addWidget(configSection(game, box));
        inner->addWidget(divider(box));
        inner->addWidget(nativeGuide(box));
        break;
    default:
        inner->addWidget(divider(box));
        break;
    }
    column->addWidget(box);
}

QWidget* GameTavrelInfoWidget::componentSection(const GameVO& game, QWidget* parent) {
    auto* section = new QWidget(parent);
    auto* column = new QVBoxLayout(section);
    column->setContentsMargins(0, 0, 0, 0);
    column->addWidget(label(&S::str_3d_status, XTheme::fontPriorityTitle(), section));
    auto* rowWidget = new QWidget(section);
    auto* row = new QHBoxLayout(rowWidget);
    row->setContentsMargins(0, 0, 0, 0);
    onUnits(section, [this, column, row] {
        column->setSpacing(blockPx(px(12)));
        row->setSpacing(blockPx(px(24)));
    });

    // A link label lets the user start a mod update; otherwise a static label shows the state,
    // with a loading icon when the state asks for one.
    const ModLabel ml = modLabelOf(game.tavrelState);
    if (ml.isLink) {
        _updateMod = new GameLink(
            ml.text, XTheme::fontMinorInfo(), [] { return XColors::primary(); }, false,
            [ctx = context(), game] {
                startBlockAction(ctx, &GameActions::updateMod, game,
                                 &S::str_component_update_failed);
            },
            rowWidget);
        _modLabel = _updateMod;
        row->addWidget(_updateMod);
    } else {
        auto* l = new QWidget(rowWidget);
        auto* lr = new QHBoxLayout(l);
        lr->setContentsMargins(0, 0, 0, 0);
        // A colour of 0 stands for the brand colour here; brandOr puts the primary colour in its
        // place.
        const QRgb color = brandOr(ml.color, ml.color == 0);
        if (ml.loadingIcon) {
            auto* i = new SvgIcon(QStringLiteral("images/ic_loading.svg"), QSizeF(24, 24),
                                  SvgIcon::Colouring::tint, l);
            i->setTint(QColor::fromRgba(color));
            i->setObjectName(QStringLiteral("loadingIcon"));
            lr->addWidget(i);
        }
        auto* t = label(ml.text, XTheme::fontInfo(color), l);
        t->setObjectName(QStringLiteral("modStateText"));
        lr->addWidget(t);
        onUnits(l, [this, lr] { lr->setSpacing(blockPx(px(8))); });
        _modLabel = l;
        row->addWidget(l);
    }
    if (showsReinstallMod(game.tavrelState)) {
        _reinstallMod = new GameLink(
            &S::str_reinstall_3d_component, XTheme::fontSubInfo(), [] { return kWhite60; }, false,
            [ctx = context(), game] {
                startBlockAction(ctx, &GameActions::reInstallModForGame, game,
                                 &S::str_component_reinstall_failed);
            },
            rowWidget);
        row->addWidget(_reinstallMod);
    }
    // The stretch keeps the label and links packed to the left.
    row->addStretch(1);
    column->addWidget(rowWidget);
    return section;
}

// Built each time the state tip opens. The text wraps inside the bubble's width cap, and the
// optional link opens the game's tutorial, marked native for origin3D games.
QWidget* GameTavrelInfoWidget::stateTipContent(const GameVO& game, QWidget* parent) {
    auto* w = new QWidget(parent);
    auto* column = new QVBoxLayout(w);
    column->setContentsMargins(0, 0, 0, 0);
    const StateTip tip = stateTipOf(game);
    if (tip.text) {
        auto* t = label(*tip.text, XTheme::fontMinorInfo(), w, true);
        t->setObjectName(QStringLiteral("tipText"));
        column->addWidget(t);
    }
    if (tip.link) {
        const bool native = game.gameType == GameType::origin3D;
        auto* link = new GameLink(
            *tip.link, XTheme::fontMinorInfo(), [] { return XColors::primary(); },
            tip.linkHoverBackground, [game, native] { openTutorial(game, native); }, w);
        link->setObjectName(QStringLiteral("tipLink"));
        column->addWidget(link, 0, Qt::AlignLeft);
    }
    return w;
}

QWidget* GameTavrelInfoWidget::configSection(const GameVO& game, QWidget* parent) {
    auto* section = new QWidget(parent);
    auto* column = new QVBoxLayout(section);
    column->setContentsMargins(0, 0, 0, 0);

    auto* titleRow = new QHBoxLayout;
    titleRow->addWidget(
        label(&S::str_extra_quality_settings, XTheme::fontPriorityTitle(), section));
    // The general tip's content is a wrapped quality note, shown at most 420 units wide.
    _generalTip = new GameInfoTip(
        [](QWidget* p) {
            auto* t = label(&S::str_game_quality, XFonts::t20(kWhite60), p, true);
            return t;
        },
        420, section);
    titleRow->addWidget(_generalTip);
    titleRow->addStretch(1);
    column->addLayout(titleRow);

    auto* stateRow = new QHBoxLayout;
    // Tapping the chip starts a config update; the chip ignores the tap unless its state makes it
    // a button.
    _chip = new GameConfigChip(
        game,
        [ctx = context(), game] {
            startBlockAction(ctx, &GameActions::updateConfig, game, &S::str_graphics_update_failed);
        },
        section);
    stateRow->addWidget(_chip);
    if (hasStateTip(game)) {
        // The builder captures this and the game, so the content is built again from that game
        // each time the tip opens.
        _stateTip = new GameInfoTip([this, game](QWidget* p) { return stateTipContent(game, p); },
                                    360, section);
        stateRow->addWidget(_stateTip);
    }
    // The reinstall link appears only for config states where showsReinstallConfig allows it.
    if (showsReinstallConfig(game.configState)) {
        _reinstallConfig = new GameLink(
            &S::str_reinstall_config, XTheme::fontSubInfo(), [] { return kWhite60; }, false,
            [ctx = context(), game] {
                startBlockAction(ctx, &GameActions::reConfigConfig, game,
                                 &S::str_config_reinstall_failed);
            },
            section);
        stateRow->addWidget(_reinstallConfig);
    }
    stateRow->addStretch(1);
    column->addLayout(stateRow);
    onUnits(section, [this, column, titleRow, stateRow] {
        column->setSpacing(blockPx(px(12)));
        titleRow->setSpacing(blockPx(px(8)));
        stateRow->setSpacing(blockPx(px(16)));
    });
    return section;
}

QWidget* GameTavrelInfoWidget::modGuide(QWidget* parent) {
    auto* section = new QWidget(parent);
    auto* column = new QVBoxLayout(section);
    column->setContentsMargins(0, 0, 0, 0);
    column->addWidget(label(&S::str_in_game_3d_adjustment, XTheme::fontPriorityTitle(), section));
    struct Key {
        const char* path;
        double width;
    };
    // Each row shows a label followed by key images separated by slashes; each image has its own
    // width, with the Ctrl+F2 image wider at 44.
    const auto keyRow = [section](Text text, std::vector<Key> keys) {
        auto* row = new QHBoxLayout;
        row->addWidget(label(text, XFonts::t20(kWhite60), section));
        for (std::size_t i = 0; i < keys.size(); ++i) {
            if (i > 0) {
                auto* slash = new XLabel(QStringLiteral("  /  "), XFonts::t20(kWhite60), section);
                slash->setTextFormat(Qt::PlainText);
                row->addWidget(slash);
            }
            row->addWidget(
                BrandSvg::asset(QString::fromLatin1(keys[i].path), 32, keys[i].width, section));
        }
        row->addStretch(1);
        return row;
    };
    auto* r1 = keyRow(&S::str_game_running, {{"images/ctrl_f2.svg", 44}});
    auto* r2 =
        keyRow(&S::str_adjust_3d_depth, {{"images/ctrl_1.svg", 32}, {"images/ctrl_2.svg", 32}});
    auto* r3 =
        keyRow(&S::str_adjust_3d_strength, {{"images/ctrl_9.svg", 32}, {"images/ctrl_0.svg", 32}});
    column->addLayout(r1);
    column->addLayout(r2);
    column->addLayout(r3);
    // The captured layouts are owned by the section, and the spacing is set again on each units
    // change.
    onUnits(section, [this, column, r1, r2, r3] {
        column->setSpacing(blockPx(px(12)));
        for (auto* r : {r1, r2, r3}) r->setSpacing(blockPx(px(8)));
    });
    return section;
}

QWidget* GameTavrelInfoWidget::nativeGuide(QWidget* parent) {
    auto* section = new QWidget(parent);
    auto* column = new QVBoxLayout(section);
    column->setContentsMargins(0, 0, 0, 0);
    column->addWidget(label(&S::str_in_game_3d_adjustment, XTheme::fontPriorityTitle(), section));
    // The tip text wraps, so a long note stays within the box's width.
    column->addWidget(label(&S::str_native_3d_game_tips, XFonts::t20(kWhite60), section, true));
    onUnits(section, [this, column] { column->setSpacing(blockPx(px(12))); });
    return section;
}

}  // namespace tavrel
