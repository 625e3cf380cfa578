/*
 * Maps an update item's status to what its control shows and does, and to a line's version tag,
 * and picks the update manager the screens use. otaForUi returns the manager set by
 * setOtaForUiTesting when there is one, else the app's instance. otaLineControl starts from the
 * bar's spec. It changes only the labels for items without a valid current version, and it
 * replaces the statuses the bar leaves empty with a Check control.
 */
#include "ui/widget/ota/ota_ui.h"

#include "generated/l10n.h"
#include "manager/business/environment.h"
#include "manager/ota/tavrel_ota.h"

namespace tavrel {

namespace {
// A function-local static, so the pointer is null until a test sets it; setting it back to null
// brings back the app's manager.
TavrelOta*& testOta() {
    static TavrelOta* ota = nullptr;
    return ota;
}
}  // namespace

TavrelOta& otaForUi() { return testOta() ? *testOta() : TavrelOta::getInstance(); }
void setOtaForUiTesting(TavrelOta* ota) { testOta() = ota; }

QString uiVersionName() {
    // Any std::exception from the environment gives an empty text instead of leaving this
    // function.
    try {
        return Environment::getInstance().versionName();
    } catch (const std::exception&) {
        return QString();
    }
}

OtaControlSpec otaBarControl(int status) {
    switch (static_cast<OtaStatus>(status)) {
    case OtaStatus::available:
        return {OtaControlKind::button, OtaControlAction::download,
                S::current.str_download_update(), true};
    case OtaStatus::downloading:
        return {OtaControlKind::progress, OtaControlAction::pause, QString(), false};
    case OtaStatus::paused:
        return {OtaControlKind::progress, OtaControlAction::download, S::current.str_continue(),
                false};
    case OtaStatus::downloaded:
        return {OtaControlKind::progress, OtaControlAction::install,
                S::current.str_install_update(), true};
    case OtaStatus::installing:
        return {OtaControlKind::grey, OtaControlAction::none, S::current.str_installing(), false};
    // Any other status, including values outside the enum, gives kind none with no action, label
    // or dot, which the bar shows as nothing.
    default:
        return {};
    }
}

OtaControlSpec otaLineControl(int status, bool validVersion) {
    OtaControlSpec spec = otaBarControl(status);
    switch (static_cast<OtaStatus>(status)) {
    case OtaStatus::available:
        // For example, status available without a valid version keeps the bar's button, download
        // action and red dot; only the label becomes the download-and-install text.
        if (!validVersion) spec.label = S::current.str_download_install();
        break;
    case OtaStatus::downloaded:
        if (!validVersion) spec.label = S::current.str_to_install();
        break;
    case OtaStatus::downloading:
    case OtaStatus::paused:
    case OtaStatus::installing:
        break;
    default:
        // Statuses the bar leaves empty get a Check control here, so a line's control is never of
        // kind none.
        spec = {OtaControlKind::check, OtaControlAction::check, S::current.str_check_updates(),
                false};
    }
    return spec;
}

QString otaVersionTag(bool hasRecord, int status, bool currentVersionValid,
                      const QString& recordVersion) {
    // The record's version is named only when there is a record and the status offers an update;
    // the wording then depends on whether a current version is known.
    if (hasRecord && otaStatusOffersUpdate(status)) {
        return currentVersionValid ? S::current.str_update_to(recordVersion)
                                   : S::current.str_install_to(recordVersion);
    }
    return currentVersionValid ? S::current.str_update_to_date() : S::current.str_no_version();
}

}  // namespace tavrel
