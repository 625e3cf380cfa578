#pragma once

// The full-screen player: its own root (units over 1920 x 1080, black until the window is
// maximised and then full screen), the wait for the 2D-to-3D engine, and the body that
// owns the playlist on the shared player.
#include <QCoroTask>
#include <QPointer>
#include <QVariantMap>
#include <QWidget>
#include <cstdint>
#include <optional>
#include <vector>

#include "manager/database/dao/windows_3d_media.h"
#include "ui/widget/units.h"
#include "utils/observable.h"

namespace tavrel {

class IPlayer;
class WindowsVideoBody;

// One item of the player's playlist made from a record: its file and the extra data the
// top bar reads ({"title": name, "is3D": is3D is true}).
struct PlayerItem {
    QString path;
    QVariantMap extras;
};
PlayerItem playerItemOf(const Windows3DMedia& media);

// Whether the item may use hardware decoding: not for "AVC" of width 4096 or more, nor of
// height 2160 or more (the width is tested first); every other record, also an "AVC" one
// without sizes, and no record at all may.
bool hardwareDecodingFor(const Windows3DMedia* media);

// Whole seconds watched: ((now in µs ÷ 1000) − start in ms) ÷ 1000, each truncated.
std::int64_t playDurationSeconds(std::int64_t nowMicros, std::int64_t startMillis);

class VideoBodyPage : public QWidget {
    Q_OBJECT
public:
    VideoBodyPage(std::vector<Windows3DMedia> playlist, int index, QWidget* parent = nullptr);
    ~VideoBodyPage() override;

    int currentIndex() const { return _currentIndex; }
    // The record at the current index, or null while it is negative or past the end.
    const Windows3DMedia* currentMedia() const;
    WindowsVideoBody* body() const { return _body; }
    const std::vector<PlayerItem>& items() const { return _items; }

    // A playlist event of the player at index i.
    void setCurrentMediaIndex(int i);

protected:
    void resizeEvent(QResizeEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    struct LastPlayMedia {
        bool is3D = false;
        std::int64_t startMillis = 0;
    };
    void build();
    void _buildVideo();
    void _checkIfEnableHardwareDecode();
    void reportLastPlayed();

    std::vector<Windows3DMedia> _playlist;
    std::vector<PlayerItem> _items;
    int _currentIndex = -1;
    QPointer<IPlayer> _player;
    Subscription _subscription;
    std::optional<LastPlayMedia> _lastPlayed;
    QWidget* _background = nullptr;
    WindowsVideoBody* _body = nullptr;
};

class VideoPlayerPage : public QWidget {
    Q_OBJECT
public:
    VideoPlayerPage(std::vector<Windows3DMedia> playlist, int index, QWidget* parent = nullptr);

    // The loading page until the engine's load has ended, then the body.
    QWidget* shown() const { return _shown; }
    VideoBodyPage* bodyPage() const;

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void showPage(QWidget* page);
    std::vector<Windows3DMedia> _playlist;
    int _index;
    QPointer<QWidget> _shown;
};

class FullVideoPlayerApp : public UnitsScope {
    Q_OBJECT
public:
    FullVideoPlayerApp(std::vector<Windows3DMedia> playlist, int index, QWidget* parent = nullptr);

    // Maximise, 500 ms, full screen; once per player.
    QCoro::Task<> delayAndSetFullScreen();
    // Null while the screen is still black.
    VideoPlayerPage* playerPage() const { return _page; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    std::vector<Windows3DMedia> _playlist;
    int _index;
    QPointer<VideoPlayerPage> _page;
};

}  // namespace tavrel
