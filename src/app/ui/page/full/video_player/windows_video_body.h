#pragma once

// The playing video: a video output for the shared player with the shader filter, the
// filter and 2D-to-3D attributes sent after the first frame and again on every change of
// the stereo switch, record or size, and the video view with the desktop controls inside
// a stereo layer.
#include <QPointer>
#include <QWidget>
#include <cstdint>
#include <memory>

#include "engine/encodable_value.h"
#include "kestrune/video.h"
#include "manager/database/dao/windows_3d_media.h"
#include "ui/widget/video/desktop_video_controls.h"

namespace tavrel {

class IPlayer;
class VideoController;

// The attributes one sending sequence sends, from the switch and the record at its end.
struct VideoBodyAttributes {
    engine::EncodableMap filter;
    engine::EncodableMap transpose;
    QString logLine;
};
VideoBodyAttributes videoBodyAttributes(bool enableZ, const Windows3DMedia& media, int width,
                                        int height);
// The one message of a body that goes away.
engine::EncodableMap transposeOff();

// The video view of the body: on a new configuration it pushes the controls, width and
// height into the view parameters at once.
class Video3d : public Video {
    Q_OBJECT
public:
    Video3d(VideoController* controller, VideoViewParameters parameters, QWidget* parent);
    void setConfiguration(VideoControlsBuilder controls, double width, double height);
};

class WindowsVideoBody : public QWidget {
    Q_OBJECT
public:
    WindowsVideoBody(Windows3DMedia media, IPlayer* player, int width, int height,
                     DesktopControlsContext controls, QWidget* parent = nullptr);
    ~WindowsVideoBody() override;

    // A new record or size: the view follows, and a new id, width or height sends again.
    void setConfiguration(Windows3DMedia media, int width, int height);

    const Windows3DMedia& media() const { return _media; }
    int outputWidth() const { return _width; }
    int outputHeight() const { return _height; }
    Video3d* video() const { return _video; }
    std::shared_ptr<VideoController> controller() const { return _controller; }
    int sequencesStarted() const { return _sequences; }

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void _setVideoFilterAttributes();
    void _onEnableZChange();
    VideoControlsBuilder _video3dDesktopVideoControls();

    Windows3DMedia _media;
    QPointer<IPlayer> _player;
    int _width, _height;
    DesktopControlsContext _controls;
    std::shared_ptr<VideoController> _controller;
    VideoControlsBuilder _builder;
    Video3d* _video = nullptr;
    std::uint64_t _listener = 0;
    int _sequences = 0;
};

}  // namespace tavrel
