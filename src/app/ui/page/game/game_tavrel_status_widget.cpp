/*
 * Builds the game page's 3D status block: `build` picks a status variant for the game and lays out
 * the launch, install, progress or run-mode controls in one row, and in the normal variant a
 * run-mode button opens a `GameModeMenu` popup. Coroutines run the install, start and clear
 * actions and show a toast only while the page still exists. The widget listens for placements
 * needing attention and rebuilds when the attention flag or its reason differs from what `build`
 * recorded. `build` resets every control pointer first, and the menu is closed on a game change,
 * on destruction and whenever the new variant is not normal.
 */
#include "ui/page/game/game_tavrel_status_widget.h"

#include <QHBoxLayout>
#include <QPainter>
#include <QPainterPath>
#include <QRegularExpression>
#include <QVBoxLayout>
#include <cmath>

#include "manager/mod/windows_3d_mod_repo.h"
#include "ui/page/game/game_actions.h"
#include "ui/theme/brand_theme.h"
#include "ui/theme/font.h"
#include "ui/widget/base_button.h"
#include "ui/widget/dialog/alert_dialog.h"
#include "ui/widget/dialog/base_dialog.h"
#include "ui/widget/marquee_text.h"
#include "ui/widget/mouse_gesture_detector.h"
#include "ui/widget/svg_icon.h"
#include "ui/widget/toast.h"
#include "ui/widget/x_label.h"
#include "utils/async/async.h"
#include "utils/log/xlog.h"

namespace tavrel {

using namespace GameBlockRules;

namespace {

// Passed with each task handed to `fireAndForget`.
const QString kTag = QStringLiteral("GameTavrelStatus");

// With a tint the SVG is coloured by it; without one it is drawn as is. The size is `units`
// square.
SvgIcon* icon(const QString& path, double units, std::optional<QRgb> tint) {
    auto* i = new SvgIcon(path, QSizeF(units, units),
                          tint ? SvgIcon::Colouring::tint : SvgIcon::Colouring::asIs);
    if (tint) i->setTint(QColor::fromRgba(*tint));
    return i;
}

QCoro::Task<> runInstall(std::shared_ptr<GameActions> actions, QPointer<QWidget> page,
                         GameVO game) {
    auto task = actions->installModForGame(game);
    const std::optional<ModResultEnum> result = co_await task;
    // The page may have been destroyed while the install ran, and an empty result ends quietly;
    // results other than the two failures show nothing.
    if (!page || !result) co_return;
    if (*result == ModResultEnum::modDownloadFailed) {
        showBlockToast(page, &S::str_mod_download_failed);
    } else if (*result == ModResultEnum::modInstallFailed) {
        showBlockToast(page, &S::str_mod_install_failed);
    }
}

// A launch in 3D whose files could not be put in place did not start: the user is told.
QCoro::Task<> runStart(std::shared_ptr<GameActions> actions, QPointer<QWidget> page, GameVO game) {
    // The game is moved in because the coroutine holds its own copy.
    const StartGameResult result = co_await actions->startGameResult(std::move(game));
    if (page && result.notPlaced) showBlockToast(page, &S::str_game_not_started_3d);
}

// The files the clearing left as they were, by name: a few of them, then how many more.
QString leftNames(const QStringList& left) {
    // Only the last path part is kept, split on either slash or backslash. Example: "C:\a\x.dll",
    // "d/y.ini", "z", "w", "v" gives "x.dll, y.ini, z, +2"; an empty list gives an empty string.
    QStringList names;
    for (const QString& path : left.mid(0, 3))
        names << path.section(QRegularExpression(QStringLiteral("[\\\\/]")), -1);
    if (left.size() > 3) names << QStringLiteral("+%1").arg(left.size() - 3);
    return names.join(QStringLiteral(", "));
}

QCoro::Task<> runClear(std::shared_ptr<GameActions> actions, QPointer<QWidget> page, GameVO game) {
    const std::optional<Windows3DModRepo::ClearedPlacement> cleared =
        co_await actions->clearPlacementAttention(game);
    // A page that is gone or hidden gets no toast.
    if (!page || !page->isVisible() || !cleared) co_return;
    auto* label = new XLabel(XTheme::fontMinorInfo());
    label->setTextFormat(Qt::PlainText);
    // These are copied out of `cleared` so the text provider, captured by value, can build its
    // text whenever it is called.
    const bool running = cleared->running;
    const QString names = leftNames(cleared->left);
    const QString moved = leftNames(cleared->moved);
    const QString place = cleared->movedTo;
    label->setTextProvider([running, names, moved, place] {
        // While the game is running, this message replaces the rest.
        if (running) return S::current.str_placement_clear_running();
        // With nothing left in place, the plain cleared text is used; otherwise it names the files
        // left.
        QString text = names.isEmpty() ? S::current.str_placement_cleared()
                                       : S::current.str_placement_cleared_left(names);
        // What no record told about was moved, not deleted: the files and where they are.
        if (!moved.isEmpty())
            text += u'\n' + S::current.str_placement_cleared_moved(moved) + u'\n' +
                    S::current.str_placement_moved_to(place);
        return text;
    });
    label->setWordWrap(true);
    ToastHelper::simpleShow(page, label);
}

// Asks before the game's 3D files are cleared; the existing confirmation alert.
void confirmClear(std::shared_ptr<GameActions> actions, QPointer<QWidget> page, GameVO game) {
    if (!page) return;
    // Both callbacks are created before the alert exists, so they share this holder; it is filled
    // just after, and as a `QPointer` it turns null if the alert is deleted, which skips
    // `dismiss`.
    auto holder = std::make_shared<QPointer<TavrelAlertDialog>>();
    auto* alert = new TavrelAlertDialog(
        page, S::current.str_placement_clear_confirm(),
        [actions, page, game, holder] {
            fireAndForget(runClear(actions, page, game), kTag);
            if (*holder) (*holder)->dismiss();
        },
        [holder] {
            if (*holder) (*holder)->dismiss();
        });
    *holder = alert;
    alert->show();
    // As a child of its dialog, the alert is deleted together with the dialog instead of living on
    // under the page.
    if (BaseDialog* dialog = alert->dialog()) alert->setParent(dialog);
}

// The controls in a row and, below them, a note wrapped to the row's width: a text too long
// to stand beside the controls shows whole without widening the block.
class NoteBelow : public QWidget {
public:
    // The controls are laid out by whoever fills `controls()`; the note is optional and set later.
    explicit NoteBelow(QWidget* parent) : QWidget(parent), _controls(new QWidget(this)) {}
    QWidget* controls() const { return _controls; }
    void setNote(QWidget* note) {
        _note = note;
        updateGeometry();
        place();
    }
    void setGap(int gap) {
        _gap = gap;
        updateGeometry();
        place();
    }
    // Width comes from the controls alone; the note adds the gap plus its height at that width.
    // Example: controls 300×48, gap 8, note 40 high at 300 gives 300×96.
    QSize sizeHint() const override {
        const QSize c = _controls->sizeHint();
        return QSize(c.width(), c.height() + (_note ? _gap + _note->heightForWidth(c.width()) : 0));
    }
    // The minimum equals the hint, so a layout cannot squeeze the wrapped note.
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    bool event(QEvent* e) override {
        // The controls' hints changed (a text, the units): the note follows their width.
        if (e->type() == QEvent::LayoutRequest) {
            updateGeometry();
            place();
        }
        return QWidget::event(e);
    }
    void resizeEvent(QResizeEvent* e) override {
        QWidget::resizeEvent(e);
        place();
    }

private:
    // The controls span the full width at their hinted height, and the note sits the gap below
    // them with the height it needs at the current width.
    void place() {
        const int h = _controls->sizeHint().height();
        _controls->setGeometry(0, 0, width(), h);
        if (_note) _note->setGeometry(0, h + _gap, width(), _note->heightForWidth(width()));
    }
    QWidget* _controls;
    QWidget* _note = nullptr;
    int _gap = 0;
};

}  // namespace

// ---- GameModeMenu ----

GameModeMenu::GameModeMenu(std::shared_ptr<GameActions> actions, const GameVO& game,
                           QWidget* window)
    : QWidget(window, Qt::Popup | Qt::FramelessWindowHint | Qt::NoDropShadowWindowHint),
      _actions(std::move(actions)),
      _game(game) {
    // The translucent background lets the rounded corners from `paintEvent` show. Delete-on-close
    // means `close()` destroys the menu, so holders must drop their pointer first.
    setAttribute(Qt::WA_TranslucentBackground);
    setAttribute(Qt::WA_DeleteOnClose);
    auto* column = new QVBoxLayout(this);
    column->setSpacing(0);
    // Index 0 is 2D and index 1 is 3D; `paintEvent` and `choose` rely on this order.
    for (int i = 0; i < 2; ++i) {
        auto* item = new MouseGestureDetector(this);
        item->setShowHoverBackground(true);
        auto* label = new XLabel(XFonts::t18(0xFFFFFFFF), item);
        label->setTextFormat(Qt::PlainText);
        label->setTextProvider(i == 0 ? blockText(&S::str_2d_game_mode)
                                      : blockText(&S::str_3d_game_mode));
        label->setAlignment(Qt::AlignCenter);
        item->setChild(label);
        const bool prefer3D = i == 1;
        item->setOnTap([this, prefer3D] { choose(prefer3D); });
        column->addWidget(item);
        _items[i] = item;
    }
    // Recomputes all sizes from the current units; it runs once now and again through the binding
    // whenever the units change. Margin 6 + item 194 + margin 6 gives the fixed width of 206.
    const auto apply = [this, column] {
        const int m = blockPx(_units->px(6));
        column->setContentsMargins(m, m, m, m);
        column->setSpacing(m);
        for (QWidget* item : _items)
            item->setFixedSize(blockPx(_units->px(194)), blockPx(_units->px(48)));
        setFixedWidth(blockPx(_units->px(206)));
        adjustSize();
        restyle();
    };
    _units = new UnitsBinding(this, apply);
    apply();
}

void GameModeMenu::setGame(const GameVO& game) {
    _game = game;
    restyle();
}

// The current-mode highlight is drawn in `paintEvent`, so a repaint is enough.
void GameModeMenu::restyle() { update(); }

// The preference write is started without waiting for it, and the menu closes at once either way;
// without actions it only closes.
void GameModeMenu::choose(bool prefer3D) {
    if (_actions) {
        Windows3DModRepo& repo = _actions->managers().modRepo;
        fireAndForget(repo.setGamePrefer3D(_game, prefer3D), kTag);
    }
    close();
}

void GameModeMenu::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(0x2A, 0x2A, 0x2A));
    const double r = _units->px(6);
    p.drawRoundedRect(QRectF(rect()), r, r);
    // The current mode: a fill of the variant colour at 20 % inside a border of 2 units.
    const QWidget* current = _items[is3DCurrent() ? 1 : 0];
    if (!current) return;
    const QRgb v = XColors::primaryVariant();
    const double bw = _units->px(2);
    QPen pen(QColor::fromRgba(v));
    pen.setWidthF(bw);
    p.setPen(pen);
    // Keeps the variant's RGB and sets alpha to 0x33 (51 of 255, about 20 %).
    p.setBrush(QColor::fromRgba((v & 0x00FFFFFF) | 0x33000000));
    // The rectangle is inset by half the border width so the stroke stays inside the item.
    p.drawRoundedRect(QRectF(current->geometry()).adjusted(bw / 2, bw / 2, -bw / 2, -bw / 2), r, r);
}

// ---- GameTavrelStatusWidget ----

GameTavrelStatusWidget::GameTavrelStatusWidget(GameBlockContext context, QWidget* parent)
    : GameBlock(std::move(context), parent) {
    // Without actions there is nothing to listen to. A notification rebuilds only when the flag or
    // the reason differs from the values `build` stored, not on every emission.
    if (const auto& actions = this->context().actions) {
        _attentionSubscription =
            actions->managers().modRepo.placementsNeedingAttention.listen([this](const auto&) {
                if (game() &&
                    (attentionOf(*game()) != _attention ||
                     this->context().actions->placementAttentionOf(game()->gameId) != _why))
                    rebuild();
            });
    }
}

// The menu is a child of the window, not of this widget, so it must be closed here.
GameTavrelStatusWidget::~GameTavrelStatusWidget() { closeModeMenu(); }

bool GameTavrelStatusWidget::attentionOf(const GameVO& game) const {
    const auto& actions = context().actions;
    return actions && actions->needsAttention(game.gameId);
}

QString GameTavrelStatusWidget::statusText() const {
    // Only a marquee label has text; with none built the result is empty.
    if (auto* t = qobject_cast<MaybeMarqueeText*>(_statusText)) return t->text();
    return QString();
}

void GameTavrelStatusWidget::gameChanging(const GameVO&, const GameVO&) { closeModeMenu(); }

void GameTavrelStatusWidget::closeModeMenu() {
    if (_menu) {
        // The pointer is cleared before `close()` because closing deletes the menu.
        GameModeMenu* menu = _menu;
        _menu = nullptr;
        menu->close();  // deletes itself on close
    }
}

void GameTavrelStatusWidget::toggleModeMenu() {
    if (_menu) {
        closeModeMenu();
        return;
    }
    // Only the full edition builds the anchor, and only in the normal variant, so elsewhere the
    // toggle does nothing.
    if (!game() || !_anchor || context().edition != GameBlockEdition::full) return;
    _menu = new GameModeMenu(context().actions, *game(), window());
    // Global coordinates, because the popup is a top-level window: 4 units below the anchor's
    // bottom-left corner.
    const QPoint below = _anchor->mapToGlobal(QPoint(0, _anchor->height() + blockPx(px(4))));
    _menu->move(below);
    _menu->show();
}

// Records the button and its enabled state. A disabled button is grey with no tap. An enabled one
// holds the actions weakly, so a tap after they are gone does nothing.
BaseButton* GameTavrelStatusWidget::launchButtonFor(const GameVO& game, bool enable,
                                                    QWidget* parent) {
    BaseButton::Options o;
    o.icon = icon(QStringLiteral("images/ic_start_game.svg"), 32,
                  enable ? XColors::onPrimary() : 0xFFFFFFFF);
    o.textProvider = blockText(&S::str_launch_game);
    o.maxWidth = 328;
    if (!enable) {
        o.backgroundColor = kGrey;
        o.textColor = 0xFFFFFFFF;
    } else {
        std::weak_ptr<GameActions> weak = context().actions;
        QPointer<QWidget> page = context().page;
        o.onTap = [weak, page, game] {
            if (auto actions = weak.lock()) fireAndForget(runStart(actions, page, game), kTag);
        };
    }
    auto* b = new BaseButton(std::move(o), parent);
    _launch = b;
    _launchEnabled = enable;
    return b;
}

void GameTavrelStatusWidget::build(QWidget* content, const GameVO& game) {
    // Cleared so no getter points at a control of the previous view.
    _launch = _install = _progress = _anchor = _clear = nullptr;
    _box = nullptr;
    _statusText = nullptr;
    _launchEnabled = false;
    _attention = attentionOf(game);
    // The reason is read only when attention is set; otherwise it is `none`, which the listener
    // compares against.
    _why = _attention ? context().actions->placementAttentionOf(game.gameId)
                      : PlacementAttention::none;
    _variant = statusVariantOf(game);
    const bool full = context().edition == GameBlockEdition::full;

    auto* row = new QHBoxLayout(content);
    row->setContentsMargins(0, 0, 0, 0);
    onUnits(content, [this, row] { row->setSpacing(blockPx(px(16))); });

    const auto greyButton = [](Text text, const QString& iconPath, double maxWidth,
                               QWidget* parent) {
        BaseButton::Options o;
        o.icon = icon(iconPath, 32, std::nullopt);
        o.textProvider = blockText(text);
        o.backgroundColor = kGrey;
        o.textColor = 0xFFFFFFFF;
        o.maxWidth = maxWidth;
        // Two lines let the longer translations fit within the width cap.
        o.maxLines = 2;  // "Wird heruntergeladen..." is longer than the cap
        return new BaseButton(std::move(o), parent);
    };
    // `endMargin` is false in the attention layout, where the box is followed by the clear button
    // rather than ending the row.
    const auto boxRow = [this](BlockBox* box, bool endMargin = true) {
        auto* inner = new QHBoxLayout(box);
        inner->setContentsMargins(0, 0, 0, 0);
        onUnits(box, [this, inner, endMargin] {
            inner->setSpacing(blockPx(px(16)));
            inner->setContentsMargins(0, 0, endMargin ? blockPx(px(16)) : 0, 0);
        });
        return inner;
    };
    // Each call replaces `_statusText`, so it names the last label built.
    const auto statusLabel = [this](Text text, QRgb color, double maxWidth, QWidget* parent) {
        auto* t = new MaybeMarqueeText(QString(), XFonts::t20(color), true, parent);
        t->setTextProvider(blockText(text));
        onUnits(t, [this, t, maxWidth] {
            const int most = blockPx(px(maxWidth));
            t->setMaximumWidth(most);
            // A text that fits gets its whole width (and a pixel of slack for the rounding of
            // the fit test), so only a text that is too long scrolls.
            t->setMinimumWidth(std::min(most, t->sizeHint().width() + 2));
        });
        _statusText = t;
        return t;
    };

    // Each variant adds its widgets to `row`; only the normal variant keeps the mode menu open.
    switch (_variant) {
    case StatusVariant::notSupported: {
        _box = new BlockBox(kGrey, 6, content);
        auto* inner = boxRow(_box);
        inner->addWidget(launchButtonFor(game, true, _box));
        inner->addWidget(statusLabel(&S::str_game_no_3d_support, 0xFFFFFFFF, 298, _box));
        row->addWidget(_box);
        break;
    }
    case StatusVariant::notInstalled:
        row->addWidget(greyButton(&S::str_game_not_installed,
                                  QStringLiteral("images/ic_game_not_installed.svg"), 328,
                                  content));
        break;
    case StatusVariant::launchOnly:
        row->addWidget(launchButtonFor(game, true, content));
        break;
    case StatusVariant::install: {
        // The Lite edition shows only the install button.
        if (full) row->addWidget(launchButtonFor(game, true, content));
        BaseButton::Options o;
        o.icon = icon(QStringLiteral("images/ic_download.svg"), 32, XColors::onPrimary());
        o.textProvider = blockText(&S::str_install_3d_component);
        o.maxWidth = 388;
        // The label is longer than the capped width: it wraps (the text size is kept); German
        // needs four lines at the Lite width.
        o.maxLines = 4;
        std::weak_ptr<GameActions> weak = context().actions;
        QPointer<QWidget> page = context().page;
        o.onTap = [weak, page, game] {
            auto actions = weak.lock();
            if (!actions) return;
            fireAndForget(runInstall(actions, page, game), kTag);
        };
        _install = new BaseButton(std::move(o), content);
        row->addWidget(_install);
        break;
    }
    case StatusVariant::installing:
        row->addWidget(launchButtonFor(game, false, content));
        _progress =
            greyButton(&S::str_downloading, QStringLiteral("images/ic_download.svg"), 328, content);
        row->addWidget(_progress);
        break;
    case StatusVariant::normal: {
        const NormalStatus status = normalStatusOf(game, _attention, _why);
        const bool enable = launchEnabledInNormal(game, _attention);
        // The attention text is too long to stand beside the controls: it goes below them,
        // wrapped to their width.
        QHBoxLayout* controls = row;
        QWidget* holder = content;
        NoteBelow* noted = nullptr;
        // With attention, the controls move into a `NoteBelow` and the status text becomes a
        // wrapped note under them instead of a label inside the box.
        if (_attention) {
            noted = new NoteBelow(content);
            holder = noted->controls();
            controls = new QHBoxLayout(holder);
            controls->setContentsMargins(0, 0, 0, 0);
            onUnits(noted, [this, noted, controls] {
                controls->setSpacing(blockPx(px(16)));
                noted->setGap(blockPx(px(8)));
            });
            row->addWidget(noted);
        }
        // The box goes into the controls holder, which is the `NoteBelow`'s controls when
        // attention is set, so the note spans the launch button, box and clear button.
        _box = new BlockBox(kGrey, 6, holder);
        _box->setUpdateMark(status.updateMark);
        auto* inner = boxRow(_box, !_attention);
        if (full) {
            controls->addWidget(launchButtonFor(game, enable, holder));
            BaseButton::Options o;
            o.text = QString();
            const bool in3D = game.preferMode == PreferMode::mode3D;
            // The run-mode label shows the mode read at build time; a change of mode comes back as
            // a rebuild.
            o.textProvider = [in3D] {
                return S::current.str_run_mode() + u' ' +
                       (in3D ? QStringLiteral("3D") : QStringLiteral("2D"));
            };
            o.suffix = icon(QStringLiteral("images/ic_triangle_3.svg"), 16, XColors::onPrimary());
            o.onTap = [this] { toggleModeMenu(); };
            _anchor = new BaseButton(std::move(o), _box);
            inner->addWidget(_anchor);
        } else {
            inner->addWidget(launchButtonFor(game, enable, _box));
        }
        // Beside the box only without attention; with attention the same text appears in the note
        // below.
        if (!_attention) inner->addWidget(statusLabel(status.text, status.color, 198, _box));
        controls->addWidget(_box);
        if (_attention) {
            // The one way out of the attention state.
            BaseButton::Options o;
            o.textProvider = blockText(&S::str_placement_clear);
            o.backgroundColor = kGrey;
            o.textColor = 0xFFFFFFFF;
            std::weak_ptr<GameActions> weak = context().actions;
            QPointer<QWidget> page = context().page;
            o.onTap = [weak, page, game] {
                if (auto actions = weak.lock()) confirmClear(actions, page, game);
            };
            _clear = new BaseButton(std::move(o), holder);
            controls->addWidget(_clear);
            auto* note = new MaybeMarqueeText(QString(), XFonts::t20(status.color), false, noted);
            note->setTextProvider(blockText(status.text));
            // At most three lines of note; a longer text is handled by the marquee widget.
            note->setMaxLines(3);
            _statusText = note;
            noted->setNote(note);
        }
        // An open menu gets the rebuilt game, so its highlight follows a mode change.
        if (_menu) _menu->setGame(game);
        break;
    }
    }
    // The mode menu belongs only to the normal variant's anchor.
    if (_variant != StatusVariant::normal) closeModeMenu();
    // The stretch keeps the controls packed at the left.
    row->addStretch(1);
}

}  // namespace tavrel
