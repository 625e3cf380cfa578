// The kit's gallery: every control in every state, the alert and the agreement, drawn
// offscreen for one edition and brand theme and written as
// <edition>_<theme>_<subject>_<state>.png. Not a test: scripts/screenshots runs it once per
// edition and theme; it exits with 1 when a shot could not be made.
#include <QApplication>
#include <QDir>
#include <QEnterEvent>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPainter>
#include <QVBoxLayout>
#include <QVariantAnimation>
#include <cstdio>

#include "../ui/kit/agreement_dialog_test_peer.h"
#include "edition/dimension.h"
#include "generated/l10n.h"
#include "player_gallery.h"
#include "ui/tavrel_widgets_binding.h"
#include "ui/theme/brand_theme.h"
#include "ui/theme/font.h"
#include "ui/widget/base_button.h"
#include "ui/widget/dialog/agreement_dialog.h"
#include "ui/widget/dialog/alert_dialog.h"
#include "ui/widget/dialog/base_dialog.h"
#include "ui/widget/fixed_size_grid.h"
#include "ui/widget/highlight_tips.h"
#include "ui/widget/kit_timers.h"
#include "ui/widget/marquee_text.h"
#include "ui/widget/progress_button.h"
#include "ui/widget/search_bar.h"
#include "ui/widget/svg_icon.h"
#include "ui/widget/toast.h"
#include "ui/widget/units.h"
#include "ui/widget/x_label.h"

using namespace tavrel;

namespace {

// g_out is the output directory and g_prefix starts every file name; both are set in main before
// any section runs.
QString g_out, g_prefix;
int g_failures = 0;
// The time the marquee ticker reads through the clock set in main; sections set it before a grab
// to choose how far a scrolling text has moved.
qint64 g_clock = 0;

// Unlike the frame gallery, deferred deletions are not flushed here.
void drain() {
    for (int i = 0; i < 6; ++i) QCoreApplication::processEvents();
}

// For example, prefix "full_maruk_", subject "button" and state "hover" give
// full_maruk_button_hover.png. A null grab or a failed write is reported and counted without
// stopping the run.
void save(QWidget* w, QStringView subject, QStringView state) {
    drain();
    const QPixmap shot = w->grab();
    const QString file =
        QDir(g_out).filePath(QStringLiteral("%1%2_%3.png").arg(g_prefix, subject, state));
    if (shot.isNull() || !shot.save(file)) {
        std::fprintf(stderr, "shot failed: %s\n", qPrintable(file));
        ++g_failures;
    }
}

// A top-level stage with the edition's units around one control.
struct Stage {
    QWidget window;
    UnitsScope* scope;
    QVBoxLayout* layout;

    Stage(QSize size, bool lite) {
        // The window is treated as shown for layout and painting but is never put on a screen.
        window.setAttribute(Qt::WA_DontShowOnScreen);
        window.resize(size);
        auto* outer = new QVBoxLayout(&window);
        outer->setContentsMargins(0, 0, 0, 0);
        // Only a Lite stage of exactly 715 × 650 gets the design-size scope; smaller Lite stages
        // use the fixed factor 0.5, and full stages use 0.6.
        if (lite && size == QSize(715, 650)) {
            scope = new UnitsScope(UnitsScope::kLiteDesignSize, &window);
        } else if (lite) {
            // A control on its own: the units of a Lite window of 715 × 650.
            scope = new UnitsScope(0.5, &window);
        } else {
            scope = new UnitsScope(0.6, &window);
        }
        // A dark filled background, so light controls are visible in the shot.
        scope->setAutoFillBackground(true);
        QPalette pal = scope->palette();
        pal.setColor(QPalette::Window, QColor(0x14, 0x16, 0x1C));
        scope->setPalette(pal);
        outer->addWidget(scope);
        layout = new QVBoxLayout(scope);
        // Controls are centred by default; the grid and dialog sections reset the alignment to
        // fill the stage instead.
        layout->setAlignment(Qt::AlignCenter);
        window.show();
    }
    // Reparents the widget into the scope, either centred at its own size or stretched with factor
    // 1 to fill. It then shows the widget and drains events, so geometry is final before any
    // synthetic event uses its centre.
    void add(QWidget* w, bool centred = true) {
        w->setParent(scope);
        if (centred) {
            layout->addWidget(w, 0, Qt::AlignCenter);
        } else {
            layout->addWidget(w, 1);
        }
        w->show();
        drain();
    }
};

// Sends an enter event at the widget's centre straight to the widget, bypassing any real cursor.
void enter(QWidget* w) {
    const QPointF p(w->width() / 2.0, w->height() / 2.0);
    QEnterEvent e(p, p, w->mapToGlobal(p));
    QApplication::sendEvent(w, &e);
}

// A left-button press at the centre with no release, so the control stays in its pressed look for
// the shot.
void press(QWidget* w) {
    const QPointF p(w->width() / 2.0, w->height() / 2.0);
    QMouseEvent e(QEvent::MouseButtonPress, p, w->mapToGlobal(p), Qt::LeftButton, Qt::LeftButton,
                  Qt::NoModifier);
    QApplication::sendEvent(w, &e);
}

// A full click is a press followed by a release at the same centre point.
void click(QWidget* w) {
    press(w);
    const QPointF p(w->width() / 2.0, w->height() / 2.0);
    QMouseEvent e(QEvent::MouseButtonRelease, p, w->mapToGlobal(p), Qt::LeftButton, Qt::NoButton,
                  Qt::NoModifier);
    QApplication::sendEvent(w, &e);
}

// Notices fade in over 500 ms: the shot shows them once faded in.
void settleNotices(QWidget* window) {
    // Draining first lets the notices start their animations before those are found.
    drain();
    // Every QVariantAnimation under the window is jumped to its end, not only the notices' ones.
    for (auto* anim : window->findChildren<QVariantAnimation*>())
        anim->setCurrentTime(anim->duration());
}

// Full-window stage size for each edition, used by the grid and dialog sections.
QSize stageSize(bool lite) { return lite ? QSize(715, 650) : QSize(1152, 648); }

void buttons(bool lite) {
    const QStringList states{QStringLiteral("normal"), QStringLiteral("hover"),
                             QStringLiteral("press"), QStringLiteral("disabled")};
    // Each state gets a new stage so no hover or press from an earlier state carries over.
    for (const QString& state : states) {
        Stage stage(QSize(400, 120), lite);
        BaseButton::Options o;
        o.textProvider = [] { return S::current.str_confirm(); };
        o.width = 260;
        o.height = 58;
        // Only the disabled button has no tap handler, and it is also given dimmed colours.
        if (state == u"disabled") {
            o.backgroundColor = 0x1AFFFFFF;
            o.textColor = 0x66FFFFFF;
        } else {
            o.onTap = [] {};
        }
        auto* b = new BaseButton(o);
        stage.add(b);
        // A press shot is entered first, so it shows pressed on top of hovered.
        if (state == u"hover" || state == u"press") enter(b);
        if (state == u"press") press(b);
        save(&stage.window, u"button", state);
    }
    for (const QString& state : {QStringLiteral("normal"), QStringLiteral("hover")}) {
        Stage stage(QSize(400, 120), lite);
        BaseButton::Options o;
        // A label wider than the 300-wide button, to show how overflowing text is drawn.
        o.text = QStringLiteral("A label far too long for the button it stands on");
        o.width = 300;
        o.backgroundColor = 0x1AFFFFFF;
        o.textColor = 0xFFFFFFFF;
        o.borderColor = 0x80FFFFFF;
        o.onTap = [] {};
        auto* b = new BaseButton(o);
        stage.add(b);
        if (state == u"hover") {
            // The clock is zero when the hover starts the scroll, then moved forward before the
            // grab so the text is caught partway along.
            g_clock = 0;
            enter(b);
            drain();
            g_clock = 2500;  // past the start delay, mid-pass
        }
        save(&stage.window, u"button_long", state);
    }
}

void progress(bool lite) {
    const std::pair<double, const char16_t*> values[] = {{0, u"0"}, {0.5, u"0.5"}, {1, u"1"}};
    // Three fixed progress values, each labelled with the percent text the smooth button derives
    // from the value.
    for (auto [v, name] : values) {
        Stage stage(QSize(400, 120), lite);
        auto* b = new ProgressButton(SmoothProgressButton::percentLabel(v), v, 400, 58);
        stage.add(b);
        save(&stage.window, u"progress", name);
    }
    {
        Stage stage(QSize(400, 120), lite);
        // Given a tap handler, so this one reacts to hover and press; the press shot is taken
        // while it is still hovered.
        auto* b = new ProgressButton(QStringLiteral("Update"), 0.5, 400, 58, std::nullopt, [] {});
        stage.add(b);
        enter(b);
        save(&stage.window, u"progress", u"hover");
        press(b);
        save(&stage.window, u"progress", u"press");
    }
    {
        Stage stage(QSize(400, 120), lite);
        auto* b = new SmoothProgressButton(0.2, 400, 58);
        stage.add(b);
        // Moving from 0.2 to 0.8 starts the smoothing animation, which is jumped to its full
        // duration so the bar shows the settled value.
        b->setProgress(0.8);
        b->animation()->setCurrentTime(SmoothProgressButton::kDurationMs);
        save(&stage.window, u"smooth_progress", u"settled");
    }
}

void texts(bool lite) {
    const QString longText =
        QStringLiteral("A game name much longer than the room it is given in the list");
    {
        Stage stage(QSize(300, 80), lite);
        // Marquee off: text that is too wide is cut with an ellipsis at the 260 width.
        auto* t = new MaybeMarqueeText(longText, XFonts::t(24, 0xFFFFFFFF), false);
        t->setFixedWidth(260);
        stage.add(t);
        save(&stage.window, u"marquee", u"ellipsis");
    }
    {
        // The clock is reset before the widget exists, so scrolling counts from 0; it is read at
        // 3000 for the shot.
        g_clock = 0;
        Stage stage(QSize(300, 80), lite);
        auto* t = new MaybeMarqueeText(longText, XFonts::t(24, 0xFFFFFFFF), true);
        t->setFixedWidth(260);
        stage.add(t);
        g_clock = 3000;
        save(&stage.window, u"marquee", u"scrolling");
    }
    {
        Stage stage(QSize(500, 100), lite);
        auto* bar = new TavrelSearchBar([](const QString&) {},
                                        [] { return S::current.str_searching_game(); });
        bar->setFixedWidth(440);
        stage.add(bar);
        save(&stage.window, u"search", u"hint");
        // The second shot has typed text and focus in the same bar that first showed the hint.
        bar->field()->setText(QStringLiteral("Game One"));
        bar->field()->setFocus();
        save(&stage.window, u"search", u"text");
    }
    for (bool tail : {true, false}) {
        Stage stage(QSize(200, 80), lite);
        stage.add(new HighLightTips(QStringLiteral("NEW"), XColors::primary(), XColors::onPrimary(),
                                    tail));
        save(&stage.window, u"tips", tail ? u"tail" : u"notail");
    }
    {
        Stage stage(QSize(600, 260), lite);
        auto* column = new QWidget();
        auto* l = new QVBoxLayout(column);
        const std::pair<const char*, TextStyle> styles[] = {
            {"fontPriorityTitle", XTheme::fontPriorityTitle()},
            {"fontSubTitle", XTheme::fontSubTitle()},
            {"fontInfo", XTheme::fontInfo()},
            {"fontSubInfo", XTheme::fontSubInfo()},
            {"fontMinorInfo", XTheme::fontMinorInfo()},
            {"t30 primary", XFonts::t30(XColors::primary())},
            {"Barlow 40", XFonts::tBarlowCondensedBold(40)},
        };
        // Each style is drawn as its name followed by the same sample text, so the rows can be
        // compared.
        for (const auto& [name, style] : styles)
            l->addWidget(new XLabel(QString::fromLatin1(name) + QStringLiteral(" 3D \u6e38\u620f"),
                                    style, column));
        stage.add(column);
        save(&stage.window, u"styles", u"normal");
    }
    {
        Stage stage(QSize(200, 80), lite);
        auto* row = new QWidget();
        auto* l = new QHBoxLayout(row);
        // One icon comes through the brand helper and one is built directly, both at 48.
        l->addWidget(BrandSvg::asset(QStringLiteral("images/ic_check.svg"), 48));
        l->addWidget(new SvgIcon(QStringLiteral("images/ic_close.svg"), QSizeF(48, 48)));
        stage.add(row);
        save(&stage.window, u"icons", u"normal");
    }
}

void hoverBackground(bool lite) {
    for (const QString& state :
         {QStringLiteral("normal"), QStringLiteral("hover"), QStringLiteral("press")}) {
        Stage stage(QSize(200, 100), lite);
        // A detector with a hover background around a label; normal, hover and press each get
        // their own stage.
        auto* d = new MouseGestureDetector();
        d->setShowHoverBackground(true);
        d->setOnTap([] {});
        d->setChild(new XLabel(QStringLiteral("List item"), XTheme::fontInfo()));
        d->setFixedSize(160, 60);
        stage.add(d);
        if (state != u"normal") enter(d);
        if (state == u"press") press(d);
        save(&stage.window, u"list_item", state);
    }
}

void grid(bool lite) {
    Stage stage(stageSize(lite), lite);
    auto* g = new FixedSizeGrid(
        SliverGridDelegateWithFixedSize{190, 260, 24, 24}, [](int i, QWidget* parent) {
            auto* tile = new QWidget(parent);
            tile->setAutoFillBackground(true);
            QPalette pal = tile->palette();
            pal.setColor(QPalette::Window, QColor(0x2A, 0x2D, 0x36));
            tile->setPalette(pal);
            auto* l = new QVBoxLayout(tile);
            // Tiles are numbered from 1, so tile i shows i + 1.
            l->addWidget(new XLabel(QString::number(i + 1), XTheme::fontSubTitle(), tile));
            return tile;
        });
    g->setItemCount(40);
    // The alignment is cleared and the grid stretched, so it fills the stage rather than sitting
    // centred at its natural size.
    stage.layout->setAlignment(Qt::Alignment());
    stage.add(g);
    stage.layout->setStretchFactor(g, 1);
    // At least the window size less 40 on each axis, so the grid has room to lay out several rows
    // of its 40 items.
    g->setMinimumSize(stage.window.size() - QSize(40, 40));
    save(&stage.window, u"grid", u"normal");
}

// A page behind dialogs and notices: half white, half dark, with a title line.
QWidget* pageBehind(UnitsScope* scope) {
    auto* page = new QWidget(scope);
    page->setAutoFillBackground(true);
    QPalette pal = page->palette();
    pal.setColor(QPalette::Window, Qt::white);
    page->setPalette(pal);
    auto* l = new QHBoxLayout(page);
    l->setContentsMargins(0, 0, 0, 0);
    auto* dark = new QWidget(page);
    dark->setAutoFillBackground(true);
    QPalette dp = dark->palette();
    dp.setColor(QPalette::Window, QColor(0x14, 0x16, 0x1C));
    dark->setPalette(dp);
    auto* dl = new QVBoxLayout(dark);
    dl->addWidget(new XLabel(QStringLiteral("Page content"), XFonts::t40(), dark));
    l->addWidget(dark, 1);
    l->addStretch(1);
    return page;
}

// Each dialog stage lays a full-size page behind, with no margins and no centring.
void dialogs(bool lite) {
    {
        Stage stage(stageSize(lite), lite);
        stage.layout->setAlignment(Qt::Alignment());
        stage.layout->setContentsMargins(0, 0, 0, 0);
        stage.add(pageBehind(stage.scope), false);
        auto* alert = new TavrelAlertDialog(stage.scope, QStringLiteral("Uninstall the 3D mod?"));
        alert->show();
        save(&stage.window, u"alert", u"shown");
        // The toast is added to the stage that already shows the alert, so the second shot has
        // both.
        ToastHelper::simpleShow(stage.scope, new XLabel(QStringLiteral("The mod was installed"),
                                                        XTheme::fontMinorInfo()));
        settleNotices(&stage.window);
        save(&stage.window, u"toast", u"over_alert");
    }
    {
        Stage stage(stageSize(lite), lite);
        stage.layout->setAlignment(Qt::Alignment());
        stage.layout->setContentsMargins(0, 0, 0, 0);
        stage.add(pageBehind(stage.scope), false);
        ToastHelper::simpleShow(
            stage.scope,
            new XLabel(QStringLiteral("Installation failed, try again"), XTheme::fontMinorInfo()));
        settleNotices(&stage.window);
        save(&stage.window, u"toast", u"shown");
    }
    const char16_t* names[] = {u"none", u"one", u"both"};
    // checked counts how many agreement rows are clicked before the shot: 0 gives "none", 1 clicks
    // the user row and 2 also the privacy row.
    for (int checked = 0; checked < 3; ++checked) {
        Stage stage(stageSize(lite), lite);
        stage.layout->setAlignment(Qt::Alignment());
        stage.layout->setContentsMargins(0, 0, 0, 0);
        stage.add(pageBehind(stage.scope), false);
        BaseDialog* dialog = AgreementDialogTestPeer::_show(stage.scope);
        drain();
        if (checked >= 1)
            click(dialog->layer()->findChild<QWidget*>(QStringLiteral("AgreementUserRow")));
        if (checked >= 2)
            click(dialog->layer()->findChild<QWidget*>(QStringLiteral("AgreementPrivacyRow")));
        save(&stage.window, u"agreement", names[checked]);
    }
}

}  // namespace

int main(int argc, char** argv) {
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() < 4) {
        std::fprintf(stderr, "usage: kit_gallery lite|full official|corvel|maruk OUTDIR\n");
        return 2;
    }
    const QString edition = args[1], theme = args[2];
    g_out = args[3];
    QDir().mkpath(g_out);
    // No "frame_" here, so these shots are named edition_theme_subject_state.png.
    g_prefix = edition + u'_' + theme + u'_';
    const bool lite = edition == QLatin1String("lite");
    const std::string themeText = theme.toStdString();
    Dimension::getInstance().initDimension(
        {"fn", "ulvex", lite ? "tavrelLite" : "tavrel", "production", themeText});
    BrandThemeManager::getInstance().setCurrentThemeByIndex(
        static_cast<int>(Dimension::getInstance().themeColor()));
    TavrelWidgetsBinding::ensureInitialized();
    S::load(QStringLiteral("en_US"));
    // The marquee reads g_clock, so each section decides where a scrolling text stands when it is
    // grabbed.
    MarqueeTicker::instance().setClockForTesting([] { return g_clock; });
    // Notices stay up for the shots.
    KitTimers::setSingleShotForTesting([](int, QObject*, std::function<void()>) {});

    buttons(lite);
    progress(lite);
    texts(lite);
    hoverBackground(lite);
    grid(lite);
    dialogs(lite);
    // Only the full edition also draws the player shots, whose failure count is added to this one.
    if (!lite) g_failures += gallery::playerShots(g_out, g_prefix);
    if (g_failures) std::fprintf(stderr, "%d shots failed\n", g_failures);
    return g_failures ? 1 : 0;
}
