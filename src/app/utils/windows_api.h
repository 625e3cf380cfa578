#pragma once

#include <QByteArray>
#include <QCoroTask>
#include <QList>
#include <QString>
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>

#include "platform/seam/icons_gdi.h"
#include "platform/seam/registry.h"
#include "platform/seam/top_windows.h"
#include "utils/struct/monitor_info.h"
#include "utils/struct/ota_info.h"
#include "utils/struct/pair.h"

namespace tavrel {

// The static Windows services of the app core; log tag "windowsapi". Nothing here throws
// to its caller.
class WindowsAPI {
public:
    WindowsAPI() = delete;

    // Folders and paths (windows_api_folders.cpp). Windows-form texts, never ending in a backslash
    // of their own, not checked for existence. A failed special-folder lookup gives
    // "error code 0x" and the failure's code in the place of the path.
    static QString getCurrentUserPath();
    static QString getSystemDiskPath();
    static QString getDocumentsPath();
    static QString getProgramDataPath();
    static QString getAppDataRoamingPath();
    static QString getAppDataLocalPath();
    static QString getAppDataLocalLowPath();
    // The special folder by its CSIDL; nullopt (with the HRESULT in `*code`) on failure.
    static std::optional<QString> _specialFolder(int csidl, std::int32_t* code = nullptr);

    // Registry, read only (windows_api_registry.cpp). Hives and keys are pointer-sized handles; the
    // negative results of the handle operations are codes, never handles. A key an
    // operation opens for itself is closed by it; a returned handle belongs to the caller.
    static constexpr std::intptr_t kHKeyCurrentUser =
        static_cast<std::intptr_t>(platform::kHKEY_CURRENT_USER);
    static constexpr std::intptr_t kHKeyLocalMachine =
        static_cast<std::intptr_t>(platform::kHKEY_LOCAL_MACHINE);
    static QString getRegistryKeyValue(std::intptr_t hive, const QString& subKey,
                                       const QString& valueName);
    static bool isSteamInstalled();
    static bool isEpicInstalled();
    static bool isPlorixInstalled();
    // The same tests with their third answer: `unknown` when a key or value was refused or
    // could not be read (rather than missing), so nothing is known of the launcher. The
    // scanners keep a launcher's games while it is not known to be gone.
    enum class Presence { absent, installed, unknown };
    static Presence steamPresence();
    static Presence epicPresence();
    static Presence plorixPresence();
    static QString getProductName();
    static QString getManufacture();
    static QString getCpuModel();
    // The opened key (the caller closes it) or -1.
    static std::intptr_t getRegistryKeyHandle(std::intptr_t hive, const QString& path);
    static QString regQueryValue(std::intptr_t key, const QString& valueName);
    // The opened sub-key number `index` (the caller closes it), or -1 (failure), -2 (no
    // sub-key at this index), -3 (name too long) or -4 (the sub-key would not open).
    static std::intptr_t enumSubKey(std::intptr_t key, int index);

    // Device facts through WMI; "" on any failure (windows_api_devices.cpp, with the monitors).
    static QString getMotherBoardSn();
    static QString getGpuModel();
    static QString getProcessorId();
    static QString getMacAddress();

    // Present monitors with a readable EDID, in enumeration order.
    static QList<MonitorInfo> getAllMonitorsInfo();

    // ICO bytes of the file's icon and whether the shell's associated icon stood in
    // (windows_api_icons.cpp).
    static Pair<QByteArray, bool> analyseExeIconWithIconType(const QString& path);
    // ICO bytes of an icon handle; the caller keeps and destroys the icon.
    static QByteArray getIconBytes(platform::HIcon icon);

    // Launching, windows, exit, versions and installers (windows_api_launching.cpp).
    static QCoro::Task<bool> launchApp(QString path, std::optional<QString> params = std::nullopt,
                                       std::optional<QString> curDir = std::nullopt);
    static platform::HWnd getWndByTitle(const QString& title);
    static bool hideWindowByTitle(const QString& title);
    static void restoreWindowByTitle(const QString& title);
    // Flushes the log and ends the process; completes only where the exit is faked.
    static QCoro::Task<> exitApplication();

    static QString getModuleVersion(ModuleType type);
    static std::uint32_t getVersionBlockSize(const QString& path);
    // (version code, version text) of the running program; (1, "1.0") on failure.
    static Pair<std::int64_t, QString> getCurrentExecutableVersion();

    // Starts the downloaded installer in `info.url` by the module's routine. Completes with
    // false when a routine that would end the app could not start its installer.
    static QCoro::Task<bool> installModule(OTAInfo info);
    static QCoro::Task<bool> updateLauncher(QString path);
    static QCoro::Task<bool> updateModLauncher(QString path);
    static QCoro::Task<bool> updateCorvane3D(QString path);

    // The pauses of the installer routines; tests put an instant one in.
    using Delay = std::function<QCoro::Task<>(std::chrono::microseconds)>;
    static void setDelayForTest(Delay delay);

private:
    friend class WindowsAPITestPeer;

    // Registry.
    static bool _isRegKeyExist(std::intptr_t hive, const QString& subKey);
    static bool _isExeFileExist(std::intptr_t hive, const QString& subKey,
                                const QString& valueName);
    // A monitor's facts from its EDID block.
    static QString _extractManufacturer(const QByteArray& edid);
    static QString _extractEDID(const QByteArray& edid, int tag);
    static QString _extractDigitalSN(const QByteArray& edid);
    static MonitorInfo _monitorInfoFromEdid(const QByteArray& edid);
    // Versions and installers: the file's version text, and the folder an installer starts in.
    static QString _getFileVersion(const QString& path);
    static QString _getPath(const QString& path);
};

}  // namespace tavrel
