/*
 * A Video widget paints a controller's frame texture, fitted and centred in its box, with a
 * subtitle layer and a controls overlay made by a builder. VideoState holds the controller and a
 * shared Observable of view parameters. It listens to the player's size and playing state and to
 * the app lifecycle, and emits changed. Video answers changed by rebuilding or resizing the
 * overlay and repainting. A second Video can borrow another's state, sharing controller and
 * parameters, as the full-screen copy does. The free functions pictureLayout, subtitleTextScale
 * and subtitleText compute geometry and text without touching widgets.
 */
#include "kestrune/video.h"

#include <QDebug>
#include <QGuiApplication>
#include <QPainter>
#include <QResizeEvent>
#include <cmath>

#include "engine/engine.h"
#include "engine/engine_textures.h"

namespace tavrel {

// A missing width or height keeps the old value, but controls is always replaced, even by an empty
// builder.
VideoViewParameters VideoViewParameters::copyWith(std::optional<double> w, std::optional<double> h,
                                                  VideoControlsBuilder c) const {
    VideoViewParameters p = *this;
    if (w) p.width = w;
    if (h) p.height = h;
    p.controls = std::move(c);
    return p;
}

// Fits the rect inside the box by the smaller ratio and centres it. For example, box 400x300 with
// rect 1920x1080 gives scale 0.208, size 400x225 and target at (0, 37.5). Missing platform, id or
// rect, an invisible picture, a non-positive rect or an empty box all give the default, unshown
// layout.
PictureLayout pictureLayout(const QSizeF& box, bool hasPlatform,
                            const std::optional<std::int64_t>& id,
                            const std::optional<VideoRect>& rect, bool visible) {
    PictureLayout out;
    if (!hasPlatform || !id || !rect || !visible) return out;
    const double w = rect->width();
    const double h = rect->height();
    if (w <= 0 || h <= 0 || box.isEmpty()) return out;
    const double scale = std::min(box.width() / w, box.height() / h);
    const QSizeF size(w * scale, h * scale);
    out.shown = true;
    out.target =
        QRectF(QPointF((box.width() - size.width()) / 2, (box.height() - size.height()) / 2), size);
    // A rect of at most 1x1 is marked cover, and paintEvent paints the fill colour over the
    // texture there.
    out.cover = w <= 1 && h <= 1;
    return out;
}

double subtitleTextScale(double systemScale, double width, double height) {
    // The area ratio is clamped to 1, so text never grows beyond systemScale. A box with a quarter
    // of the divisor's area gives sqrt(0.25) = 0.5.
    const double area = std::clamp(width * height / 2073600.0, 0.0, 1.0);
    return systemScale * std::sqrt(area);
}

QString subtitleText(const QStringList& lines) {
    // Lines are trimmed and blank ones dropped: {" a ", "", "b"} gives "a\nb". An empty result
    // means nothing is drawn.
    QStringList shown;
    for (const QString& line : lines) {
        const QString t = line.trimmed();
        if (!t.isEmpty()) shown.push_back(t);
    }
    return shown.join(u'\n');
}

VideoState::VideoState(VideoController* controller,
                       std::shared_ptr<Observable<VideoViewParameters>> params, bool keepAwake,
                       bool disposeNotifiers, QObject* parent)
    : QObject(parent),
      _controller(controller),
      _params(std::move(params)),
      _disposeNotifiers(disposeNotifiers) {
    IPlayer* player = controller ? controller->player() : nullptr;
    // The player is looked up again at each event rather than captured.
    _subscriptions.push_back(AppLifecycleFeed::instance().listen([this](AppLifecycleState state) {
        IPlayer* p = _controller ? _controller->player() : nullptr;
        // Only going to the background pauses; an inactive window keeps playing.
        if (state == AppLifecycleState::paused && p && p->state().playing.value()) p->pause();
    }));
    // Without a player, only the lifecycle listener exists: there is no visibility tracking, no
    // wakelock, and no changed signal on parameter updates.
    if (!player) return;
    _subscriptions.push_back(player->state().width.listen([this](auto) { recomputeVisibility(); }));
    _subscriptions.push_back(
        player->state().height.listen([this](auto) { recomputeVisibility(); }));
    // Seeded from the current sizes; after this, recomputeVisibility runs only from the size
    // listeners.
    _visible = player->state().width.value().value_or(0) > 0 &&
               player->state().height.value().value_or(0) > 0;
    if (keepAwake) {
        // Already playing at construction means the wakelock is taken at once, not only at the
        // next change.
        if (player->state().playing.value()) _wakelock.enable();
        _subscriptions.push_back(player->state().playing.listen([this](bool playing) {
            if (playing)
                _wakelock.enable();
            else
                _wakelock.disable();
        }));
    }
    _subscriptions.push_back(_params->listen([this](const auto&) { emit changed(); }));
}

VideoState::~VideoState() {
    // Listeners are dropped first, so no playing callback can turn the wakelock back on after it
    // is disabled.
    _subscriptions.clear();
    _wakelock.disable();
}

void VideoState::recomputeVisibility() {
    IPlayer* p = _controller ? _controller->player() : nullptr;
    const bool v =
        p && p->state().width.value().value_or(0) > 0 && p->state().height.value().value_or(0) > 0;
    // changed is emitted only when visibility actually flips.
    if (v == _visible) return;
    _visible = v;
    emit changed();
}

void VideoState::update(VideoControlsBuilder controls, std::optional<double> width,
                        std::optional<double> height) {
    // The whole value is replaced, so every state sharing this observable, including a borrowing
    // copy's, hears it and emits changed.
    _params->set(_params->value().copyWith(width, height, std::move(controls)));
}

namespace {

class SubtitleView final : public QWidget {
public:
    SubtitleView(VideoState& state, QWidget* parent) : QWidget(parent), _state(state) {
        // Clicks pass through the subtitle layer to the widgets beneath it.
        setAttribute(Qt::WA_TransparentForMouseEvents);
        if (IPlayer* p = state.controller() ? state.controller()->player() : nullptr) {
            _lines = p->state().subtitle.value();
            _subscription = p->state().subtitle.listen([this](const QStringList& lines) {
                _lines = lines;
                update();
            });
        }
    }

protected:
    void paintEvent(QPaintEvent*) override {
        const auto& config = _state.videoViewParametersNotifier().value().subtitle;
        const QString text = subtitleText(_lines);
        if (!config.visible || text.isEmpty()) return;
        // The system scale is fixed at 1 here. A fontSize of 20 at scale 0.5 gives 10 px, never
        // below 1.
        const double scale = subtitleTextScale(1.0, width(), height());
        if (scale <= 0) return;
        QPainter p(this);
        QFont font = p.font();
        font.setPixelSize(std::max(1, int(std::lround(config.fontSize * scale))));
        font.setWeight(QFont::Weight(config.weight));
        p.setFont(font);
        const QRect area = rect().marginsRemoved(config.padding);
        // The background covers only the text's bounds, aligned the same way the text is drawn.
        const QRect bounds =
            p.fontMetrics().boundingRect(area, Qt::AlignBottom | Qt::AlignHCenter, text);
        p.fillRect(bounds, config.background);
        p.setPen(config.color);
        p.drawText(area, Qt::AlignBottom | Qt::AlignHCenter, text);
    }

private:
    VideoState& _state;
    QStringList _lines;
    Subscription _subscription;
};

}  // namespace

Video::Video(VideoController* controller, VideoViewParameters parameters, bool keepAwake,
             QWidget* parent, engine::EngineTextures* textures)
    : QWidget(parent), _textures(textures) {
    auto params = std::make_shared<Observable<VideoViewParameters>>(std::move(parameters));
    // This view owns its parameters: a fresh observable, with disposeNotifiers set and keepAwake
    // passed through.
    _state = new VideoState(controller, std::move(params), keepAwake, true, this);
    build();
}

Video::Video(VideoState& borrowed, QWidget* parent) : QWidget(parent) {
    // It shares the lender's controller and parameter observable, never keeps the device awake,
    // and gets textures from the current engine in build.
    _state = new VideoState(borrowed.controller(), borrowed.sharedParameters(), false, false, this);
    build();
}

Video::~Video() = default;

void Video::build() {
    // Lets stateOf find this state from any descendant by climbing parents.
    setProperty("tavrelVideoState", QVariant::fromValue<QObject*>(_state));
    if (!_textures)
        if (auto* e = engine::currentEngine()) _textures = e->textures();
    connect(_state, &VideoState::changed, this, [this] {
        // The overlay keeps its state (shown bars, timers, focus) through every change but a
        // new builder: a padding or visibility change only repaints.
        const auto& builder = _state->videoViewParametersNotifier().value().controls;
        if (builder != _controlsBuilder) {
            if (_controls) _controls->deleteLater();
            _controls = nullptr;
            _controlsBuilder = builder;
            if (builder && *builder) _controls = (*builder)(*_state, this);
            if (_controls) {
                _controls->setGeometry(box().toRect());
                _controls->show();
            }
        } else if (_controls) {
            _controls->setGeometry(box().toRect());
        }
        if (_subtitles) _subtitles->update();
        update();
    });
    _subtitles = new SubtitleView(*_state, this);
    // The starting builder is recorded so that a later changed with the same builder only resizes
    // the overlay.
    _controlsBuilder = _state->videoViewParametersNotifier().value().controls;
    if (_controlsBuilder && *_controlsBuilder) _controls = (*_controlsBuilder)(*_state, this);
    watchController();
}

void Video::watchController() {
    VideoController* c = _state->controller();
    if (!c) return;
    auto repaint = [this](const auto&) { update(); };
    // Any change of the platform controller, id or rect repaints.
    _subscriptions.push_back(c->platformController().listen(repaint));
    _subscriptions.push_back(c->id().listen(repaint));
    _subscriptions.push_back(c->rect().listen(repaint));
    if (_textures)
        _frames = connect(_textures, &engine::EngineTextures::frameReady, this, [this](qint64 id) {
            VideoController* vc = _state->controller();
            // Repaints only for this controller's texture, and only when the engine does not put
            // that frame on screen itself.
            if (vc && vc->id().value() == id && !presentedByEngine(id)) update();
        });
}

bool Video::presentedByEngine(qint64 textureId) const {
    // The engine puts a frame on the screen itself only in the window of its own view; a copy
    // of this view in another window paints it.
    engine::Engine* e = engine::currentEngine();
    // All four must hold: a current engine, the same textures, this widget inside the engine's
    // view, and the frame already presented.
    return e && e->textures() == _textures && e->view() && e->view()->isAncestorOf(this) &&
           _textures->framePresented(textureId);
}

QRectF Video::box() const {
    const auto& p = _state->videoViewParametersNotifier().value();
    // Parameter sizes override the widget's. In an 800x600 widget, width 640 with no height gives
    // a 640x600 box.
    return QRectF(0, 0, p.width.value_or(width()), p.height.value_or(height()));
}

VideoState* Video::stateOf(const QWidget* widget) {
    for (const QWidget* w = widget; w; w = w->parentWidget())
        if (auto* s = qobject_cast<VideoState*>(w->property("tavrelVideoState").value<QObject*>()))
            return s;
    return nullptr;
}

void Video::resizeEvent(QResizeEvent*) {
    const QRect b = box().toRect();
    // Subtitles and overlay follow the box, not the whole widget.
    if (_subtitles) _subtitles->setGeometry(b);
    if (_controls) _controls->setGeometry(b);
}

void Video::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    const QRectF b = box();
    const auto& params = _state->videoViewParametersNotifier().value();
    // The fill is painted even when there is no controller.
    painter.fillRect(b, params.fill);
    VideoController* c = _state->controller();
    if (!c) return;
    const PictureLayout layout =
        pictureLayout(b.size(), bool(c->platformController().value()), c->id().value(),
                      c->rect().value(), _state->visible());
    if (!layout.shown) return;
    painter.setClipRect(b);
    // layout.shown guarantees the id is present, so dereferencing it is valid.
    if (_textures) _textures->paintTexture(painter, *c->id().value(), layout.target);
    if (layout.cover) painter.fillRect(layout.target, params.fill);
}

void Video::defaultEnterNativeFullscreen() {
    try {
        // Channel failures are logged and not passed on, so FullscreenRoute's closeEvent still
        // accepts the close.
        kestrune::channel().invokeMethod("Utils.EnterNativeFullscreen");
    } catch (const std::exception& e) {
        qDebug().noquote() << "Video: EnterNativeFullscreen:" << e.what();
    }
}

void Video::defaultExitNativeFullscreen() {
    try {
        kestrune::channel().invokeMethod("Utils.ExitNativeFullscreen");
    } catch (const std::exception& e) {
        qDebug().noquote() << "Video: ExitNativeFullscreen:" << e.what();
    }
}

}  // namespace tavrel
