#pragma once

// The video view: the texture of one video controller (contained, centred, on its fill
// colour), subtitles over it, and a control overlay over both. Its state publishes itself
// to the subtree (stateOf), holds the wake lock while the player plays, and pauses the
// player when the application goes to the background.
#include <QColor>
#include <QMargins>
#include <QPointer>
#include <QWidget>
#include <functional>
#include <memory>
#include <optional>

#include "kestrune/video_controller.h"
#include "manager/auto_task/app_lifecycle.h"
#include "manager/media/wakelock.h"

namespace tavrel {

namespace engine {
class EngineTextures;
}

class VideoState;

struct SubtitleViewConfiguration {
    bool visible = true;
    QColor color = Qt::white;
    QColor background = QColor::fromRgba(0xAA000000);
    double fontSize = 32;
    int weight = 400;
    double lineHeight = 1.4;
    QMargins padding{16, 0, 16, 24};
    bool operator==(const SubtitleViewConfiguration&) const = default;
};

// Builds the control overlay for a view; compared by identity.
using VideoControlsBuilder = std::shared_ptr<std::function<QWidget*(VideoState&, QWidget*)>>;

struct VideoViewParameters {
    std::optional<double> width, height;  // none: the parent's size
    QColor fill = Qt::black;
    Qt::Alignment alignment = Qt::AlignCenter;
    VideoControlsBuilder controls;
    SubtitleViewConfiguration subtitle;
    bool operator==(const VideoViewParameters&) const = default;
    // A width or height of none keeps the old one; controls are always replaced.
    VideoViewParameters copyWith(std::optional<double> width, std::optional<double> height,
                                 VideoControlsBuilder controls) const;
};

// Where the picture goes in a box: hidden (nothing drawn), or the target rectangle of the
// texture with a cover of the fill colour while the output is at most 1 × 1.
struct PictureLayout {
    bool shown = false;
    QRectF target;
    bool cover = false;
};
PictureLayout pictureLayout(const QSizeF& box, bool hasPlatform,
                            const std::optional<std::int64_t>& id,
                            const std::optional<VideoRect>& rect, bool visible);

// The subtitle text scale at a layout of width × height.
double subtitleTextScale(double systemScale, double width, double height);
// The shown lines: each trimmed, empty ones dropped, joined by line breaks.
QString subtitleText(const QStringList& lines);

class VideoState : public QObject {
    Q_OBJECT
public:
    VideoState(VideoController* controller, std::shared_ptr<Observable<VideoViewParameters>> params,
               bool keepAwake, bool disposeNotifiers, QObject* parent);
    ~VideoState() override;

    VideoController* controller() const { return _controller.data(); }
    Observable<VideoViewParameters>& videoViewParametersNotifier() { return *_params; }
    std::shared_ptr<Observable<VideoViewParameters>> sharedParameters() const { return _params; }
    bool visible() const { return _visible; }
    const Wakelock& wakelock() const { return _wakelock; }

    void update(VideoControlsBuilder controls, std::optional<double> width,
                std::optional<double> height);

signals:
    void changed();

private:
    void recomputeVisibility();
    QPointer<VideoController> _controller;
    std::shared_ptr<Observable<VideoViewParameters>> _params;
    bool _disposeNotifiers = true;
    Wakelock _wakelock;
    bool _visible = false;
    std::vector<Subscription> _subscriptions;
};

class Video : public QWidget {
    Q_OBJECT
public:
    // `textures` null: the running engine's.
    Video(VideoController* controller, VideoViewParameters parameters, bool keepAwake,
          QWidget* parent = nullptr, engine::EngineTextures* textures = nullptr);
    // A copy for full screen: the same controller, borrowing `state`'s notifiers.
    Video(VideoState& borrowed, QWidget* parent = nullptr);
    ~Video() override;

    VideoState& state() { return *_state; }

    // The state of the nearest video view at or above `widget`; null when there is none.
    static VideoState* stateOf(const QWidget* widget);

    // Operations of the output's window.
    static void defaultEnterNativeFullscreen();
    static void defaultExitNativeFullscreen();

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void build();
    void watchController();
    // Whether the engine has put the texture's newest frame into this view's window itself.
    bool presentedByEngine(qint64 textureId) const;
    QRectF box() const;

    VideoState* _state = nullptr;
    engine::EngineTextures* _textures = nullptr;
    QWidget* _subtitles = nullptr;
    QWidget* _controls = nullptr;
    VideoControlsBuilder _controlsBuilder;
    std::vector<Subscription> _subscriptions;
    QMetaObject::Connection _frames;
};

}  // namespace tavrel
