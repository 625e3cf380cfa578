// WindowsAPI: device facts, monitors, icons, launching, windows, versions and installers.

#include "utils/windows_api.h"

#include "platform/seam/com_wmi.h"
#include "platform/seam/process_exit.h"
#include "platform/seam/setupapi.h"
#include "platform/seam/shell.h"
#include "platform/seam/version_info.h"
#include "utils/log/xlog.h"
#include "utils/struct/output_buffer.h"
#include "utils/win32_ext/ico_writer.h"
#include "utils/win32_ext/win32_gdi_ext.h"
#include "utils/win32_wmi_helper.h"

#include <QRegularExpression>
#include <QTimer>
#include <qcoro/qcorotimer.h>

#include <algorithm>
#include <cstring>
#include <exception>
#include <mutex>
#include <vector>

namespace tavrel {

namespace {

const QString kTag = QStringLiteral("windowsapi");

static_assert(sizeof(platform::BitmapInfo) == 32, "GetObjectW is asked for a 32-byte BITMAP");

// One WMI read: COM for this thread, the services, the query, and exactly one
// CoUninitialize for a successful initialisation.
template <class Query>
QString wmiRead(Query query) {
    auto& helper = Win32WMIHelper::getInstance();
    if (!helper.initializeCOM()) return {};
    platform::WbemServices* services = nullptr;
    if (!helper.createAndConnectWMIService(&services)) {
        platform::comApi().coUninitialize();
        return {};
    }
    QString text;
    try {
        text = query(helper, services);
    } catch (...) {
        services->release();
        platform::comApi().coUninitialize();
        throw;
    }
    services->release();
    platform::comApi().coUninitialize();
    return text;
}

std::mutex gDelayLock;
WindowsAPI::Delay& delayHook() {
    static WindowsAPI::Delay hook;
    return hook;
}

QCoro::Task<> pause(std::chrono::microseconds d) {
    WindowsAPI::Delay hook;
    {
        std::lock_guard g(gDelayLock);
        hook = delayHook();
    }
    if (hook) {
        co_await hook(d);
        co_return;
    }
    co_await QCoro::sleepFor(d);
}

QString versionText(const platform::FixedFileInfo& f) {
    return QStringLiteral("%1.%2.%3.%4")
        .arg(f.dwFileVersionMS >> 16)
        .arg(f.dwFileVersionMS & 0xFFFF)
        .arg(f.dwFileVersionLS >> 16)
        .arg(f.dwFileVersionLS & 0xFFFF);
}

// Steps 2 to 4 of a version read; nullopt after the matching warning line.
std::optional<platform::FixedFileInfo> readFixedInfo(const QString& path) {
    const std::uint32_t size = WindowsAPI::getVersionBlockSize(path);
    if (size == 0) return std::nullopt;
    auto& api = platform::versionInfoApi();
    const std::u16string wpath = path.toStdU16String();
    std::vector<std::uint8_t> block(size, 0);
    if (!api.getFileVersionInfoW(wpath.c_str(), 0, size, block.data())) {
        TdLog::w(kTag, QStringLiteral("GetFileVersionInfo failed."));
        return std::nullopt;
    }
    void* fixed = nullptr;
    std::uint32_t length = 0;
    if (!api.verQueryValueW(block.data(), u"\\", &fixed, &length) || fixed == nullptr ||
        length < sizeof(platform::FixedFileInfo)) {
        TdLog::w(kTag, QStringLiteral("VerQueryValue failed."));
        return std::nullopt;
    }
    platform::FixedFileInfo info;
    std::memcpy(&info, fixed, sizeof info);
    return info;
}

QString orNull(const std::optional<QString>& v) { return v ? *v : QStringLiteral("null"); }

QString boolText(bool b) { return b ? QStringLiteral("true") : QStringLiteral("false"); }

}  // namespace

void WindowsAPI::setDelayForTest(Delay delay) {
    std::lock_guard g(gDelayLock);
    delayHook() = std::move(delay);
}

// ---- device facts --------------------------------------------------------------------

QString WindowsAPI::getMotherBoardSn() {
    return wmiRead([](Win32WMIHelper& h, platform::WbemServices* s) {
        return h.queryPropertyString(s, QStringLiteral("Win32_BaseBoard"), QStringLiteral("SerialNumber"));
    });
}

QString WindowsAPI::getGpuModel() {
    try {
        return wmiRead([](Win32WMIHelper& h, platform::WbemServices* s) {
            return h.queryPropertyString(s, QStringLiteral("Win32_VideoController"), QStringLiteral("Name"));
        });
    } catch (const std::exception& e) {
        TdLog::e(kTag, QStringLiteral("getGpuModel error: ") + QString::fromUtf8(e.what()));
        return {};
    }
}

QString WindowsAPI::getProcessorId() {
    return wmiRead([](Win32WMIHelper& h, platform::WbemServices* s) {
        return h.queryPropertyString(s, QStringLiteral("Win32_Processor"), QStringLiteral("ProcessorId"));
    });
}

QString WindowsAPI::getMacAddress() {
    try {
        return wmiRead([](Win32WMIHelper& h, platform::WbemServices* s) { return h.queryMacAddress(s); });
    } catch (const std::exception& e) {
        TdLog::e(kTag, QStringLiteral("getMacAddress error: ") + QString::fromUtf8(e.what()));
        return {};
    }
}

// ---- monitors ------------------------------------------------------------------------

QString WindowsAPI::_extractManufacturer(const QByteArray& edid) {
    if (edid.size() < 10) return {};
    const auto b = [&](int i) { return static_cast<unsigned>(static_cast<unsigned char>(edid[i])); };
    const unsigned w = b(8) * 256 + b(9);
    QString out;
    out += QChar(static_cast<char16_t>(((w >> 10) & 31) + 64));
    out += QChar(static_cast<char16_t>(((w >> 5) & 31) + 64));
    out += QChar(static_cast<char16_t>((w & 31) + 64));
    return out;
}

QString WindowsAPI::_extractEDID(const QByteArray& edid, int tag) {
    const auto b = [&](qsizetype i) { return static_cast<unsigned>(static_cast<unsigned char>(edid[i])); };
    const qsizetype length = edid.size();
    for (qsizetype i = 70; i < length - 1; ++i) {
        const unsigned v = b(i) + 256 * b(i + 1);
        if (v != static_cast<unsigned>(tag)) continue;
        TdLog::d(kTag, QStringLiteral("find edid tag: ") + QString::number(tag, 16) + QStringLiteral(" ") +
                           QString::number(i));
        QString text;
        for (qsizetype j = i + 3; j < length; ++j) {
            const unsigned c = b(j);
            if (c < 32 || c > 126) {
                TdLog::w(kTag, QStringLiteral("find unformat char: ") + QString::number(c, 16) + QStringLiteral(" ") +
                                   QString::number(c) + QStringLiteral(" ,exit extract index=") + QString::number(j));
                break;
            }
            text += QChar(static_cast<char16_t>(c));
        }
        if (!text.isEmpty()) {
            TdLog::d(kTag, QStringLiteral("find edid field: ") + text);
            return text;
        }
    }
    return {};
}

QString WindowsAPI::_extractDigitalSN(const QByteArray& edid) {
    if (edid.size() < 16) return {};
    const auto b = [&](int i) { return static_cast<std::uint32_t>(static_cast<unsigned char>(edid[i])); };
    bool allBlank = true;
    for (int i = 12; i < 16; ++i) allBlank = allBlank && (b(i) == 0 || b(i) == 255);
    if (allBlank) return {};
    const std::uint32_t sn = b(12) + 256u * b(13) + 65536u * b(14) + 16777216u * b(15);
    return QString::number(sn);
}

MonitorInfo WindowsAPI::_monitorInfoFromEdid(const QByteArray& edid) {
    QString model = _extractEDID(edid, 0xFC00);
    model.remove(QRegularExpression(QStringLiteral("\\s")));
    QString serial = _extractEDID(edid, 0xFF00);
    if (serial.isEmpty()) serial = _extractDigitalSN(edid);
    return MonitorInfo(_extractManufacturer(edid), model, serial);
}

QList<MonitorInfo> WindowsAPI::getAllMonitorsInfo() {
    QList<MonitorInfo> list;
    auto& api = platform::setupApi();
    const platform::DevInfoSet set =
        api.setupDiGetClassDevsW(&platform::kGUID_DEVCLASS_MONITOR, nullptr, 0, platform::kDIGCF_PRESENT);
    if (set < 0) {
        TdLog::d(kTag, QStringLiteral("getAllMonitorsInfo SetupDiGetClassDevs failed: ") + QString::number(set) +
                           QStringLiteral(" error=") + QString::number(api.getLastError()));
        // Nothing to destroy: the set was never created.
        return list;
    }
    platform::SpDevInfoData data{};
    data.cbSize = sizeof(platform::SpDevInfoData);
    for (std::uint32_t i = 0; api.setupDiEnumDeviceInfo(set, i, &data); ++i) {
        const platform::DevRegKey key = api.setupDiOpenDevRegKey(set, &data, platform::kDICS_FLAG_GLOBAL, 0,
                                                                 platform::kDIREG_DEV, platform::kKEY_READ);
        TdLog::d(kTag, QStringLiteral("getAllMonitorsInfo  ") + QString::number(i) +
                           QStringLiteral(" SetupDiOpenDevRegKey: ") +
                           QString::number(static_cast<quint64>(key), 16) + QStringLiteral(" "));
        if (key == platform::kINVALID_HANDLE_VALUE) continue;
        std::uint32_t type = 0;
        std::uint32_t size = 512;
        const std::int32_t status = api.regQueryValueExW(key, u"EDID", nullptr, &type, nullptr, &size);
        TdLog::d(kTag, QStringLiteral("getAllMonitorsInfo RegQueryValueEx: ") + QString::number(status) +
                           QStringLiteral(" ") + QString::number(type) + QStringLiteral(" ") + QString::number(size));
        if (status == platform::kERROR_SUCCESS && type == platform::kREG_BINARY && size > 0) {
            TdLog::d(kTag, QStringLiteral("getAllMonitorsInfo get EDID"));
            std::vector<std::uint8_t> buffer(size, 0);
            std::uint32_t read = size;
            if (api.regQueryValueExW(key, u"EDID", nullptr, nullptr, buffer.data(), &read) == platform::kERROR_SUCCESS) {
                TdLog::d(kTag, QStringLiteral("getAllMonitorsInfo get EDID success"));
                const auto n = static_cast<qsizetype>(std::min(read, size));
                list.append(_monitorInfoFromEdid(QByteArray(reinterpret_cast<const char*>(buffer.data()), n)));
            }
        } else {
            TdLog::d(kTag, QStringLiteral("getAllMonitorsInfo get EDID error ") + QString::number(api.getLastError()));
        }
        api.regCloseKey(key);
    }
    api.setupDiDestroyDeviceInfoList(set);
    return list;
}

// ---- icons ---------------------------------------------------------------------------

QByteArray WindowsAPI::getIconBytes(platform::HIcon icon) {
    auto& gdi = platform::iconsGdiApi();
    OutputBuffer out;
    platform::IconInfo info{};
    const bool gotInfo = gdi.getIconInfo(icon, &info);
    if (gotInfo) {
        platform::BitmapInfo color{};
        platform::BitmapInfo mask{};
        const int colorRead = gdi.getObjectW(info.hbmColor, sizeof color, &color);
        const int maskRead = gdi.getObjectW(info.hbmMask, sizeof mask, &mask);
        if (colorRead != 0 && maskRead != 0) {
            const std::uint32_t colorCount = icoBitmapByteCount(color);
            const std::uint32_t maskCount = icoBitmapByteCount(mask);
            TdLog::d(kTag, QStringLiteral("getIconBytes mask= ") + QString::number(gotInfo ? 1 : 0) +
                               QStringLiteral(" w=") + QString::number(mask.bmWidth) + QStringLiteral(" h=") +
                               QString::number(mask.bmHeight) + QStringLiteral(" ") + QString::number(maskCount) +
                               QStringLiteral(" ") + QString::number(colorCount));
            if (mask.bmWidth > 256 || mask.bmHeight > 256) {
                TdLog::w(kTag, QStringLiteral("ICO and CUR support only sizes until 256"));
            }
            writeIcoHeader(out, color, mask);
            TdLog::v(kTag, QStringLiteral("getIconBytes info header ok"));
            {
                std::vector<std::uint8_t> bits(colorCount, 0);
                GetBitmapBits(info.hbmColor, static_cast<std::int32_t>(colorCount), bits.data());
                writeIcoBitmapRows(out, color, bits);
                TdLog::v(kTag, QStringLiteral("getIconBytes color ok"));
            }
            {
                std::vector<std::uint8_t> bits(maskCount, 0);
                GetBitmapBits(info.hbmMask, static_cast<std::int32_t>(maskCount), bits.data());
                writeIcoBitmapRows(out, mask, bits);
                TdLog::v(kTag, QStringLiteral("getIconBytes mask ok"));
            }
        }
        TdLog::v(kTag, QStringLiteral("getIconBytes free bmp ok "));
    }
    gdi.deleteObject(info.hbmColor);
    gdi.deleteObject(info.hbmMask);
    TdLog::d(kTag, QStringLiteral("getIconBytes finish "));
    const auto bytes = out.getBytes();
    return QByteArray(reinterpret_cast<const char*>(bytes.data()), static_cast<qsizetype>(bytes.size()));
}

Pair<QByteArray, bool> WindowsAPI::analyseExeIconWithIconType(const QString& path) {
    auto& gdi = platform::iconsGdiApi();
    const std::u16string wpath = path.toStdU16String();
    platform::HIcon icon = 0;
    std::uint32_t id = 0;
    const std::uint32_t count = gdi.privateExtractIconsW(wpath.c_str(), 0, 256, 256, &icon, &id, 1, 0);
    bool fallback = false;
    if (count == 0) {
        // The shell may write another path into this buffer.
        char16_t buffer[platform::kMAX_PATH] = {};
        const std::size_t n = std::min<std::size_t>(wpath.size(), platform::kMAX_PATH - 1);
        std::copy_n(wpath.data(), n, buffer);
        std::uint16_t index = 0;
        icon = gdi.extractAssociatedIconW(0, buffer, &index);
        if (icon == 0) {
            TdLog::w(kTag, QStringLiteral("analyseAndSaveExeIcon failed ") + path);
            return {QByteArray(), true};
        }
        fallback = true;
    }
    QByteArray bytes = getIconBytes(icon);
    if (icon != 0) gdi.destroyIcon(icon);
    return {bytes, fallback};
}

// ---- launching, windows, exit --------------------------------------------------------

QCoro::Task<bool> WindowsAPI::launchApp(QString path, std::optional<QString> params, std::optional<QString> curDir) {
    TdLog::d(kTag, QStringLiteral("launchApp ") + path + QStringLiteral(", params ") + orNull(params) +
                       QStringLiteral(", curDir ") + orNull(curDir));
    const std::u16string file = path.toStdU16String();
    const std::u16string parameters = params ? params->toStdU16String() : std::u16string();
    const std::u16string directory = curDir ? curDir->toStdU16String() : std::u16string();
    platform::ShellExecuteInfo info{};
    info.cbSize = 112;
    info.fMask = platform::kSEE_MASK_NOASYNC | platform::kSEE_MASK_FLAG_NO_UI;
    info.hwnd = 0;
    info.lpVerb = u"open";
    info.lpFile = file.c_str();
    info.lpParameters = params ? parameters.c_str() : nullptr;
    info.lpDirectory = curDir ? directory.c_str() : nullptr;
    info.nShow = platform::kSW_SHOW;
    const bool ok = platform::shellApi().shellExecuteExW(&info) == 1;
    co_return ok;
}

platform::HWnd WindowsAPI::getWndByTitle(const QString& title) {
    const std::u16string t = title.toStdU16String();
    return platform::topWindowsApi().findWindowW(nullptr, t.c_str());
}

bool WindowsAPI::hideWindowByTitle(const QString& title) {
    auto& w = platform::topWindowsApi();
    const platform::HWnd h = getWndByTitle(title);
    w.showWindow(h, platform::kSW_MINIMIZE);
    return w.showWindow(h, platform::kSW_HIDE) == 1;
}

void WindowsAPI::restoreWindowByTitle(const QString& title) {
    auto& w = platform::topWindowsApi();
    const platform::HWnd h = getWndByTitle(title);
    if (w.isWindowVisible(h) == 0 || w.isIconic(h) == 1) w.showWindow(h, platform::kSW_RESTORE);
    w.showWindow(h, platform::kSW_SHOWWINDOW);
    w.setForegroundWindow(h);
    w.setActiveWindow(h);
    w.setFocus(h);
}

QCoro::Task<> WindowsAPI::exitApplication() {
    TdLog::d(kTag, QStringLiteral("enter exitApplication."));
    TdLog::flush();
    auto& api = platform::processExitApi();
    try {
        api.exit(0);
    } catch (...) {
        api.exitProcess(0);
    }
    co_return;
}

// ---- versions ------------------------------------------------------------------------

std::uint32_t WindowsAPI::getVersionBlockSize(const QString& path) {
    const std::u16string wpath = path.toStdU16String();
    std::uint32_t handle = 0;
    const std::uint32_t size = platform::versionInfoApi().getFileVersionInfoSizeW(wpath.c_str(), &handle);
    if (size == 0) TdLog::w(kTag, QStringLiteral("GetFileVersionInfoSize failed. fviSize = 0"));
    return size;
}

QString WindowsAPI::_getFileVersion(const QString& path) {
    const std::u16string wpath = path.toStdU16String();
    if (!platform::versionInfoApi().fileExists(wpath.c_str())) {
        TdLog::w(kTag, QStringLiteral("_getFileVersion ") + path + QStringLiteral(" not exist ."));
        return {};
    }
    const auto info = readFixedInfo(path);
    if (!info) return {};
    const QString text = versionText(*info);
    TdLog::d(kTag, QStringLiteral("Version of launcher: ") + text);
    return text;
}

QString WindowsAPI::getModuleVersion(ModuleType type) {
    switch (type) {
        case ModuleType::launcher:
        case ModuleType::launcherDemo:
            return _getFileVersion(QStringLiteral("C:\\Program Files (x86)\\Torvin\\torvin.exe"));
        case ModuleType::modLauncher:
            return _getFileVersion(QStringLiteral("C:\\Program Files (x86)\\Mod\\mod.exe"));
        case ModuleType::component3d:
        case ModuleType::ombrelDepth3d:
            return _getFileVersion(QStringLiteral("C:\\Program Files\\Sorvane\\Sorvane.exe"));
        case ModuleType::sv3dApp:
            return _getFileVersion(QStringLiteral("C:\\Program Files (x86)\\SorvanePlus\\SorvanePlus.exe"));
        default:
            return QStringLiteral("10");
    }
}

Pair<std::int64_t, QString> WindowsAPI::getCurrentExecutableVersion() {
    const QString self = QString::fromStdU16String(platform::versionInfoApi().currentExecutablePath());
    const auto info = readFixedInfo(self);
    if (!info) return {1, QStringLiteral("1.0")};
    const std::int64_t a = info->dwFileVersionMS >> 16, b = info->dwFileVersionMS & 0xFFFF;
    const std::int64_t c = info->dwFileVersionLS >> 16, d = info->dwFileVersionLS & 0xFFFF;
    return {a * 1000000 + b * 10000 + c * 1000 + d, versionText(*info)};
}

// ---- installers ----------------------------------------------------------------------

QString WindowsAPI::_getPath(const QString& path) {
    QString result = path;
    if (path.endsWith(QStringLiteral("exe"), Qt::CaseInsensitive)) {
        const qsizetype cut = std::max(path.lastIndexOf(QLatin1Char('\\')), path.lastIndexOf(QLatin1Char('/')));
        // A bare file name has no folder of its own: the launch then uses the current one.
        result = cut >= 0 ? path.left(cut) : QString();
    }
    TdLog::v(kTag, QStringLiteral("_getPath ") + path + QStringLiteral(" to ") + result + QStringLiteral(" ."));
    return result;
}

QCoro::Task<bool> WindowsAPI::updateLauncher(QString path) {
    const bool launched = co_await launchApp(path, std::nullopt, _getPath(path));
    TdLog::d(kTag, QStringLiteral("updateLauncher launchApp torvin : ") + boolText(launched));
    // Ending the app only makes sense when its installer is running.
    if (!launched) co_return false;
    co_await exitApplication();
    co_return true;
}

QCoro::Task<bool> WindowsAPI::updateModLauncher(QString path) {
    const bool launched = co_await launchApp(path, QStringLiteral("/S"), _getPath(path));
    TdLog::d(kTag, QStringLiteral("updateLauncher launchApp mod : ") + boolText(launched));
    if (!launched) co_return false;
    co_await exitApplication();
    co_return true;
}

QCoro::Task<bool> WindowsAPI::updateCorvane3D(QString path) {
    const bool launched = co_await launchApp(path, QString(), _getPath(path));
    TdLog::d(kTag, QStringLiteral("updateCorvane3D launchApp : ") + boolText(launched));
    co_await pause(std::chrono::microseconds(100));
    co_return true;
}

QCoro::Task<bool> WindowsAPI::installModule(OTAInfo info) {
    const ModuleType type = info.moduleType.value_or(ModuleType::unknown);
    const QString path = info.url;
    TdLog::d(kTag, QStringLiteral("installModule ") + moduleTypePrinted(type) + QStringLiteral(" path : ") + path);
    co_await pause(std::chrono::seconds(1));
    switch (type) {
        case ModuleType::modLauncher: co_return co_await updateModLauncher(path);
        case ModuleType::tavrel:
        case ModuleType::tavrelLite: co_return co_await updateLauncher(path);
        case ModuleType::ombrelDepth3d:
        case ModuleType::sv3dApp: co_return co_await updateCorvane3D(path);
        default: co_return true;
    }
}

}  // namespace tavrel
