#pragma once

#include <QString>
#include <optional>

class QWidget;

namespace tavrel {

class TavrelOta;

// The update manager the screens show (the app's; tests put their own in).
TavrelOta& otaForUi();
void setOtaForUiTesting(TavrelOta* ota);

// The app's version text, "" until the environment has read it.
QString uiVersionName();

// What an update control shows for an item's status.
enum class OtaControlKind { none, button, progress, grey, check };
enum class OtaControlAction { none, download, pause, install, check };
struct OtaControlSpec {
    OtaControlKind kind = OtaControlKind::none;
    OtaControlAction action = OtaControlAction::none;
    QString label;  // in the current language; empty for the downloading percentage
    bool redDot = false;
};
// The update bar's control (statuses 0 and 6 show nothing).
OtaControlSpec otaBarControl(int status);
// A line's control; `validVersion` is whether the item's stored current version is valid.
OtaControlSpec otaLineControl(int status, bool validVersion);
// A line's version tag.
QString otaVersionTag(bool hasRecord, int status, bool currentVersionValid,
                      const QString& recordVersion);

}  // namespace tavrel
