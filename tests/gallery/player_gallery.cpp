// The player's shots: the stereo layer off and on over a red | blue backdrop, the seek bar,
// volume and position controls in their states, and the engine-loading spinner. Drawn at
// the player's units (a 960 x 540 screen over the 1920 x 1080 design).
#include "player_gallery.h"

#include <QApplication>
#include <QDir>
#include <QEnterEvent>
#include <QHBoxLayout>
#include <QMouseEvent>
#include <QPainter>
#include <QVBoxLayout>
#include <cstdio>

#include "engine/scene_builder.h"
#include "manager/media/player.h"
#include "ui/widget/units.h"
#include "ui/widget/video/custom_cursor_page.h"
#include "ui/widget/video/desktop_video_controls.h"
#include "ui/widget/video/loading_page.h"
#include "ui/widget/video/position_controls.h"
#include "ui/widget/zcontainer/z_container_manager.h"
#include "ui/widget/zcontainer/z_root.h"

namespace tavrel::gallery {

namespace {

using namespace std::chrono_literals;

// A fixed ControlsPlayer: 307 s into a 3900 s clip, 20 min buffered, volume 35. seek and setVolume
// do nothing, so the values the controls read stay the same after any input.
class StillPlayer : public ControlsPlayer {
public:
    Micros position() const override { return 5min + 7s; }
    Micros duration() const override { return 1h + 5min; }
    Micros buffer() const override { return 20min; }
    double volume() const override { return 35; }
    void seek(Micros) override {}
    // Completes at once without changing what volume() returns.
    QCoro::Task<> setVolume(double) override { co_return; }
};

// The shared player as the overlay sees it: a clip 5 min 7 s into an hour and five minutes,
// playing, at volume 35, in a list of two.
class StillCore : public IPlayer {
public:
    // Index 0 of the two-item playlist is current. Position and duration match StillPlayer's, but
    // the buffer here is set to 600.
    StillCore() {
        _state.playlist.set({{QStringLiteral("a.mp4"), QStringLiteral("b.mp4")}, 0});
        _state.playing.set(true);
        _state.position.set(307);
        _state.duration.set(3900);
        _state.buffer.set(600);
        _state.volume.set(35);
    }
    // A fixed handle of 1. setStringProperty reports success without storing, and command and
    // setProperty drop what they get.
    std::optional<std::int64_t> handle() const override { return 1; }
    bool setStringProperty(const std::string&, const std::string&) override { return true; }
    std::set<std::string> decoderNames() override { return {}; }

protected:
    void command(const std::vector<std::string>&) override {}
    void setProperty(const std::string&, const std::string&) override {}
    bool pauseFlag() const override { return false; }
};

// Splits at width / 2 and gives the right half the remainder, so odd widths leave no gap: at 961
// the red part is 480 wide and the blue part 481.
class RedBlue : public QWidget {
protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.fillRect(QRect(0, 0, width() / 2, height()), QColor(0xC0, 0x20, 0x20));
        p.fillRect(QRect(width() / 2, 0, width() - width() / 2, height()),
                   QColor(0x20, 0x30, 0xC0));
    }
};

// Six passes. Unlike the other drains, this one flushes no deferred deletes.
void drain() {
    for (int i = 0; i < 6; ++i) QCoreApplication::processEvents();
}

// Delivers a synthetic event synchronously. Enter builds a QEnterEvent with the point as both
// local and scene position. Other types carry the point in widget, window and screen coordinates.
// A release reports no buttons held, while a press or move reports b as held, so press then move
// with Qt::LeftButton reads as a drag.
void send(QWidget* w, QEvent::Type type, QPointF at, Qt::MouseButton b = Qt::NoButton) {
    if (type == QEvent::Enter) {
        QEnterEvent e(at, at, w->mapToGlobal(at));
        QApplication::sendEvent(w, &e);
        return;
    }
    QMouseEvent e(type, at, w->mapTo(w->window(), at), w->mapToGlobal(at), b,
                  type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::MouseButtons(b),
                  Qt::NoModifier);
    QApplication::sendEvent(w, &e);
}

// One frame of the engine: the scene builder is active while the window is drawn.
bool frame(QWidget* window, const QString& file) {
    drain();
    // Cleared to black, so any area no widget paints comes out black.
    QImage img(window->size(), QImage::Format_ARGB32_Premultiplied);
    img.fill(Qt::black);
    engine::SceneBuilder builder;
    {
        // The builder is active only while render runs; the scope closes before the save. A failed
        // write prints the path and returns false.
        engine::SceneBuilder::ActiveScope scope(&builder);
        window->render(&img);
    }
    if (!img.save(file)) {
        std::fprintf(stderr, "shot failed: %s\n", qPrintable(file));
        return false;
    }
    return true;
}

// A 960 x 540 window with one UnitsScope at kFullDesignSize filling it. show() is still needed for
// layout and rendering, while WA_DontShowOnScreen keeps it off any display.
struct Screen {
    QWidget window;
    UnitsScope* scope;
    Screen() {
        window.setAttribute(Qt::WA_DontShowOnScreen);
        window.resize(960, 540);
        scope = new UnitsScope(UnitsScope::kFullDesignSize, &window);
        scope->setGeometry(window.rect());
        window.show();
    }
};

// The overlay as the player shows it: a bottom band with the seek bar, then a row of the
// volume button and the position text, over a translucent shade.
struct Overlay {
    // root is the overlay's top widget. The stretch added first pushes the seek bar and the
    // 28-high row to the bottom.
    QWidget* root;
    MaterialDesktopSeekBar* seek;
    MaterialDesktopVolumeButton* volume;
    Overlay(ControlsPlayer* player, QWidget* parent) {
        root = new QWidget(parent);
        auto* column = new QVBoxLayout(root);
        column->setContentsMargins(0, 0, 0, 0);
        column->setSpacing(0);
        column->addStretch(1);
        // Adding it to the column reparents it to root; the same holds for bar and the row's
        // widgets.
        seek = new MaterialDesktopSeekBar(player, {}, {});
        column->addWidget(seek);
        auto* bar = new QWidget;
        bar->setFixedHeight(28);
        auto* row = new QHBoxLayout(bar);
        row->setContentsMargins(8, 0, 8, 0);
        volume = new MaterialDesktopVolumeButton(player);
        row->addWidget(volume);
        row->addWidget(new MaterialDesktopPositionIndicator(player));
        row->addStretch(1);
        column->addWidget(bar);
    }
};

}  // namespace

int playerShots(const QString& outDir, const QString& prefix) {
    int failures = 0;
    StillPlayer player;
    // Path from prefix, subject and state: prefix "p_" gives p_player_stereo_on.png.
    const auto file = [&](QStringView subject, QStringView state) {
        return QDir(outDir).filePath(QStringLiteral("%1%2_%3.png").arg(prefix, subject, state));
    };
    auto& manager = ZContainerManager::getInstance();
    for (bool on : {false, true}) {
        // Set before the Screen is built, so each widget of this round is created with the switch
        // already in place.
        manager.setEnableZ(on);
        Screen screen;
        auto* backdrop = new RedBlue;
        backdrop->setParent(screen.scope);
        backdrop->setGeometry(screen.scope->rect());
        backdrop->show();
        // The host is created without a parent and handed to the CustomCursorPage, which the ZRoot
        // places in the scope.
        auto* overlayHost = new QWidget;
        Overlay overlay(&player, overlayHost);
        auto* page = new CustomCursorPage(overlayHost);
        auto* layer = new ZRoot(page, screen.scope);
        layer->setGeometry(screen.scope->rect());
        // Set once before showing and again after the drain, when the host has its laid-out size;
        // the first value may be stale.
        overlay.root->setGeometry(overlayHost->rect());
        layer->show();
        drain();
        overlay.root->setGeometry(overlayHost->rect());
        drain();
        // Enter, then a move at 60 % of the width and 18 down, so the seek bar draws its hover
        // state.
        send(overlay.seek, QEvent::Enter, QPointF(overlay.seek->width() * 0.6, 18));
        send(overlay.seek, QEvent::MouseMove, QPointF(overlay.seek->width() * 0.6, 18));
        // frame returns false on failure, so the negation adds 1 per failed shot.
        failures += !frame(&screen.window, file(u"player_stereo", on ? u"on" : u"off"));
    }
    // Reset so the next scenes start flat.
    manager.setEnableZ(false);

    // The player's whole overlay, bars shown, over the red | blue picture: flat, then with
    // the stereo switch on (the layer drawn squeezed into both halves).
    StillCore core;
    for (bool on : {false, true}) {
        manager.setEnableZ(on);
        Screen screen;
        auto* backdrop = new RedBlue;
        backdrop->setParent(screen.scope);
        backdrop->setGeometry(screen.scope->rect());
        backdrop->show();
        // Titles per playlist index: index 0 gives "Alpine lake", any other gives "Sea". Every
        // item is marked 3D.
        DesktopControlsContext context;
        context.itemExtras = [](int index) -> std::optional<QVariantMap> {
            return QVariantMap{{QStringLiteral("title"),
                                index == 0 ? QStringLiteral("Alpine lake") : QStringLiteral("Sea")},
                               {QStringLiteral("is3D"), true}};
        };
        auto* page = new CustomCursorPage(MaterialDesktopVideoControls(&core, context));
        auto* layer = new ZRoot(page, screen.scope);
        layer->setGeometry(screen.scope->rect());
        layer->show();
        drain();
        // If the controls overlay is not found, the shot counts as failed and is skipped. The
        // round's Screen is still destroyed at its end.
        auto* overlay = layer->findChild<MaterialDesktopVideoControlsOverlay*>();
        if (!overlay) {
            ++failures;
            continue;
        }
        // A move inside the overlay, then its fade set to the end of its duration, so the bars are
        // drawn fully shown.
        send(overlay, QEvent::MouseMove, QPointF(300, 200));
        overlay->fade().setCurrentTime(overlay->fade().duration());
        drain();
        failures += !frame(&screen.window, file(u"player_overlay", on ? u"3d" : u"2d"));
    }
    manager.setEnableZ(false);

    // The controls alone, closer: hovered and held seek bar, open volume slider.
    {
        Screen screen;
        // A plain dark panel stands in for the red and blue picture in the close-up.
        auto* backdrop = new QWidget(screen.scope);
        backdrop->setAutoFillBackground(true);
        QPalette pal = backdrop->palette();
        pal.setColor(QPalette::Window, QColor(0x20, 0x24, 0x2C));
        backdrop->setPalette(pal);
        backdrop->setGeometry(screen.scope->rect());
        backdrop->show();
        Overlay overlay(&player, backdrop);
        overlay.root->setGeometry(backdrop->rect());
        overlay.root->show();
        drain();
        failures += !frame(&screen.window, file(u"player_controls", u"normal"));
        // Hover state: the volume button is entered at (4, 8), and the seek bar is hovered at 30 %
        // of its width.
        send(overlay.volume, QEvent::Enter, QPointF(4, 8));
        send(overlay.seek, QEvent::Enter, QPointF(overlay.seek->width() * 0.3, 18));
        send(overlay.seek, QEvent::MouseMove, QPointF(overlay.seek->width() * 0.3, 18));
        // Makes the layout apply any size changes from the hover before the frame is taken.
        overlay.root->layout()->activate();
        failures += !frame(&screen.window, file(u"player_controls", u"hover"));
        // Press, then drag at 80 % of the width with the left button held.
        send(overlay.seek, QEvent::MouseButtonPress, QPointF(overlay.seek->width() * 0.8, 18),
             Qt::LeftButton);
        send(overlay.seek, QEvent::MouseMove, QPointF(overlay.seek->width() * 0.8, 18),
             Qt::LeftButton);
        failures += !frame(&screen.window, file(u"player_controls", u"seeking"));
    }

    {
        Screen screen;
        auto* loading = new LoadingPage(screen.scope);
        loading->setGeometry(screen.scope->rect());
        loading->show();
        // A fixed phase of 0.3, so the spinner is drawn at the same point on each run.
        loading->setPhase(0.3);
        failures += !frame(&screen.window, file(u"player_loading", u"shown"));
    }
    // The sum of failed shots across all scenes.
    return failures;
}

}  // namespace tavrel::gallery
