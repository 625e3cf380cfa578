#pragma once

#include <QWidget>

#include "manager/local_apps/windows_apps_interface.h"
#include "ui/page/game/game_block.h"
#include "ui/widget/mouse_gesture_detector.h"
#include "utils/observable.h"

namespace tavrel {

class MaybeMarqueeText;

// A store button: the launcher's picture (32 units); Steam's glows white on hover and press,
// the others show the hover background. A tap opens the store page of the game (not
// awaited) when the record has the ids the store needs; without them it does nothing.
class GameStoreButton : public MouseGestureDetector {
    Q_OBJECT
public:
    GameStoreButton(const GameVO& game, QWidget* parent = nullptr);
    GamePlatformType platform() const { return _platform; }
    // The glow's alpha now (0 at rest; Steam only).
    int glowAlpha() const;

protected:
    void paintEvent(QPaintEvent* e) override;
    void unitsChanged() override;

private:
    GamePlatformType _platform;
};

// The "Game Basic Information" block: installed or not, through which launcher, the store
// button and the install folder. The local record is the listed one with the game's app id
// on the game's own launcher, so games of two launchers with the same id never show each
// other's channel or folder. Names and paths are plain text.
class GameBasicInfoWidget : public GameBlock {
    Q_OBJECT
public:
    GameBasicInfoWidget(GameBlockContext context, QWidget* parent = nullptr);

    // The local record of `game` among `apps` (none without an app id).
    static LocalAppPtr localRecordOf(const GameVO& game, const std::vector<LocalAppPtr>& apps);

    QString installStatusText() const;
    // Null where the view has no such column or line.
    MaybeMarqueeText* channelValue() const { return _channel; }
    MaybeMarqueeText* pathValue() const { return _path; }
    GameStoreButton* storeButton() const { return _store; }

protected:
    void build(QWidget* content, const GameVO& game) override;

private:
    LocalAppPtr currentRecord(const GameVO& game) const;

    MaybeMarqueeText* _status = nullptr;
    MaybeMarqueeText* _channel = nullptr;
    MaybeMarqueeText* _path = nullptr;
    GameStoreButton* _store = nullptr;
    LocalAppPtr _record;
    Subscription _appsSubscription;
};

// The link that removes a game's 3D components, shown from the first install on. A tap
// uninstalls at once (no confirmation); a failure shows one toast over the page. While an
// update or reinstall runs the link is shown but inert: no call, no toast.
class UninstallGameModWidget : public GameBlock {
    Q_OBJECT
public:
    UninstallGameModWidget(GameBlockContext context, QWidget* parent = nullptr);

    MouseGestureDetector* link() const { return _link; }
    QRgb textColor() const;

protected:
    void build(QWidget* content, const GameVO& game) override;

private:
    MouseGestureDetector* _link = nullptr;
};

}  // namespace tavrel
