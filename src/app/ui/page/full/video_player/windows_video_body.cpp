/*
 * Creates a video controller for the shared player, configured with the GLSL fragment chosen for
 * the record, and shows it through a Video3d view whose desktop controls come from one stored
 * builder. The filter and transpose attributes are not set at construction. Instead, each
 * _setVideoFilterAttributes call starts a sequence that waits for the first rendered frame plus
 * 200 ms, computes both maps from the current stereo switch, record and size, and sends them.
 * Sequences start at construction, on each stereo-switch change, and on setConfiguration with a
 * changed id or size. The destructor turns transposition off and stops listening.
 */
#include "ui/page/full/video_player/windows_video_body.h"

#include <QResizeEvent>

#include "kestrune/video_controller.h"
#include "manager/media/player.h"
#include "manager/media/windows_3d_media_shader.h"
#include "ui/page/full/video_player/player_env.h"
#include "ui/widget/video/custom_cursor_page.h"
#include "ui/widget/zcontainer/z_container_manager.h"
#include "ui/widget/zcontainer/z_root.h"
#include "utils/async/async.h"
#include "utils/log/xlog.h"

namespace tavrel {

namespace {

const QString kTag = QStringLiteral("WindowsVideoBody");

QString boolText(bool b) { return b ? QStringLiteral("true") : QStringLiteral("false"); }

// Each send holds the controller, so a body gone meanwhile leaves nothing dangling.
QCoro::Task<> sendFilter(std::shared_ptr<VideoController> controller, engine::EncodableMap m) {
    auto send = controller->setVideoFilterAttrbuties(std::move(m));
    co_await send;
}

QCoro::Task<> sendTranspose(std::shared_ptr<VideoController> controller, engine::EncodableMap m) {
    auto send = controller->setTransposeAttrbuties(std::move(m));
    co_await send;
}

QCoro::Task<> sendingSequence(QPointer<WindowsVideoBody> body,
                              std::shared_ptr<VideoController> controller) {
    auto firstFrame = controller->waitUntilFirstFrameRendered();
    co_await firstFrame;
    auto wait = playerDelay(200);
    co_await wait;
    if (!body) co_return;  // left the screen meanwhile: nothing is sent
    // The switch and the record as they are now, at this sequence's end.
    const VideoBodyAttributes a =
        videoBodyAttributes(ZContainerManager::getInstance().enableZ(), body->media(),
                            body->outputWidth(), body->outputHeight());
    TdLog::d(kTag, a.logLine);
    // Neither send is awaited, so the order in which the two arrive is not fixed.
    fireAndForget(sendFilter(controller, a.filter), kTag);
    fireAndForget(sendTranspose(controller, a.transpose), kTag);
}

}  // namespace

VideoBodyAttributes videoBodyAttributes(bool enableZ, const Windows3DMedia& media, int width,
                                        int height) {
    // A record whose is3D is unknown counts as 2D.
    const bool is3D = media.is3D.value_or(false);
    // 3D uniforms are used only when the switch is on and the record is 3D. A 3D record with the
    // switch off, and every 2D record, get the 2D uniforms.
    const UniformMap uniforms = enableZ && is3D
                                    ? Windows3DMediaShader::calc3dUniform(media, width, height)
                                    : Windows3DMediaShader::calc2dUniform(media, width, height);
    VideoBodyAttributes out;
    // Stays the text null in the log when the uniforms have no edgeX key.
    QString edgeX = QStringLiteral("null");
    for (const auto& [key, value] : uniforms) {
        out.filter.insertOrAssign(key, value);
        if (key == "edgeX") edgeX = QString::fromStdString(value);
    }
    out.transpose.insertOrAssign(std::string("support_transpose"), true);
    // Transposition to 3D is asked only for a 2D record with the switch on: (on, 2D) → true, (on,
    // 3D) → false, (off, any) → false.
    out.transpose.insertOrAssign(std::string("transpose_to_3d"), enableZ && !is3D);
    out.transpose.insertOrAssign(std::string("parax_percent"), std::string("1.0"));
    out.transpose.insertOrAssign(std::string("zero_panel_percent"), std::string("1.0"));
    const QString splice =
        media.spliceType ? toString(*media.spliceType).section(u'.', -1) : QStringLiteral("null");
    out.logLine = QStringLiteral("_setVideoFilterAttributes enableZ ") + boolText(enableZ) +
                  QStringLiteral(", is3D ") + boolText(is3D) + QStringLiteral(", edgeX ") + edgeX +
                  QStringLiteral(", spliceType ") + splice;
    return out;
}

engine::EncodableMap transposeOff() {
    engine::EncodableMap m;
    m.insertOrAssign(std::string("support_transpose"), false);
    return m;
}

Video3d::Video3d(VideoController* controller, VideoViewParameters parameters, QWidget* parent)
    : Video(controller, std::move(parameters), true, parent) {}

void Video3d::setConfiguration(VideoControlsBuilder controls, double width, double height) {
    state().update(std::move(controls), width, height);
}

WindowsVideoBody::WindowsVideoBody(Windows3DMedia media, IPlayer* player, int width, int height,
                                   DesktopControlsContext controls, QWidget* parent)
    : QWidget(parent),
      _media(std::move(media)),
      _player(player),
      _width(width),
      _height(height),
      _controls(std::move(controls)) {
    setObjectName(QStringLiteral("WindowsVideoBody"));
    const std::optional<QString> fragment = Windows3DMediaShader::fragment(_media);
    VideoControllerConfiguration config;
    config.width = width;
    config.height = height;
    config.scale = 1.0;
    config.enableHardwareAcceleration = true;
    engine::EncodableMap filter;
    // A record with no fragment gets an empty string under fragment_glsl, nested inside
    // video_filter of the extra configuration.
    filter.insertOrAssign(std::string("fragment_glsl"), fragment.value_or(QString()).toStdString());
    engine::EncodableMap extra;
    extra.insertOrAssign(std::string("video_filter"), std::move(filter));
    config.extraConfiguration = std::move(extra);
    // Shared so that the sending coroutines can keep the controller alive after this body is gone.
    _controller = std::make_shared<VideoController>(player, std::move(config));

    // Made once and reused by setConfiguration, so the controls are always built from the context
    // given to the constructor.
    _builder = _video3dDesktopVideoControls();
    VideoViewParameters params;
    params.width = width;
    params.height = height;
    params.fill = Qt::black;
    params.alignment = Qt::AlignCenter;
    params.controls = _builder;
    // The view gets the raw controller; the body's shared pointer keeps the controller alive for
    // as long as the view exists.
    _video = new Video3d(_controller.get(), std::move(params), this);
    _video->setGeometry(rect());

    _setVideoFilterAttributes();
    // The listener captures this; the destructor removes it by the id kept here.
    _listener = ZContainerManager::getInstance().addListener([this] { _onEnableZChange(); });
}

WindowsVideoBody::~WindowsVideoBody() {
    // Transposition off at once; the send keeps the controller until it is answered.
    fireAndForget(sendTranspose(_controller, transposeOff()), kTag);
    ZContainerManager::getInstance().removeListener(_listener);
    // The view goes before the controller it shows.
    delete _video;
    _video = nullptr;
}

VideoControlsBuilder WindowsVideoBody::_video3dDesktopVideoControls() {
    // The player guard and context are copied into the builder, so controls can be built again
    // later without touching this body.
    QPointer<IPlayer> player = _player;
    DesktopControlsContext context = _controls;
    return std::make_shared<std::function<QWidget*(VideoState&, QWidget*)>>(
        [player, context](VideoState&, QWidget* parent) -> QWidget* {
            auto* controls = MaterialDesktopVideoControls(player, context);
            return new ZRoot(new CustomCursorPage(controls), parent);
        });
}

void WindowsVideoBody::_setVideoFilterAttributes() {
    // Counts sequences started. Earlier sequences still running are not cancelled, so each one
    // sends the values current at its own end.
    ++_sequences;
    fireAndForget(sendingSequence(QPointer<WindowsVideoBody>(this), _controller), kTag);
}

void WindowsVideoBody::_onEnableZChange() { _setVideoFilterAttributes(); }

void WindowsVideoBody::setConfiguration(Windows3DMedia media, int width, int height) {
    // A changed record is detected by id only. A record with the same id, width and height updates
    // the view but sends nothing.
    const bool changed = media.id != _media.id || width != _width || height != _height;
    _media = std::move(media);
    _width = width;
    _height = height;
    // The view is updated on every call, even when nothing changed.
    _video->setConfiguration(_builder, width, height);
    if (changed) _setVideoFilterAttributes();
}

void WindowsVideoBody::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    // The view follows this widget's geometry, while the stored output size changes only through
    // setConfiguration.
    if (_video) _video->setGeometry(rect());
}

}  // namespace tavrel
