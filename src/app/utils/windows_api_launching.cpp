// WindowsAPI: launching, windows by title, exit, file versions and module installers.

#include <qcoro/qcorotimer.h>

#include <algorithm>
#include <cstring>
#include <mutex>
#include <vector>

#include "platform/seam/process_exit.h"
#include "platform/seam/shell.h"
#include "platform/seam/version_info.h"
#include "utils/log/xlog.h"
#include "utils/windows_api.h"
#include "utils/windows_api_internal.h"

namespace tavrel {

using windows_api_detail::kTag;

namespace {

// This lock guards the test delay hook.
std::mutex gDelayLock;
WindowsAPI::Delay& delayHook() {
    static WindowsAPI::Delay hook;
    return hook;
}

QCoro::Task<> pause(std::chrono::microseconds d) {
    // The hook is copied under the lock and awaited outside it. The lock is therefore never held
    // across a suspension, and a concurrent setDelayForTest does not change a pause already
    // running.
    WindowsAPI::Delay hook;
    {
        std::lock_guard g(gDelayLock);
        hook = delayHook();
    }
    if (hook) {
        co_await hook(d);
        co_return;
    }
    // Without a hook, the pause is a real timer sleep.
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
    // A size of 0 has already been logged by getVersionBlockSize.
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
    // The "\\" query yields the fixed version record. Its length is checked so that the copy below
    // never reads past what the block holds.
    if (!api.verQueryValueW(block.data(), u"\\", &fixed, &length) || fixed == nullptr ||
        length < sizeof(platform::FixedFileInfo)) {
        TdLog::w(kTag, QStringLiteral("VerQueryValue failed."));
        return std::nullopt;
    }
    platform::FixedFileInfo info;
    // The record is copied out because `fixed` points into `block`, which is freed when this
    // function returns.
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

// ---- launching, windows, exit --------------------------------------------------------

QCoro::Task<bool> WindowsAPI::launchApp(QString path, std::optional<QString> params,
                                        std::optional<QString> curDir) {
    TdLog::d(kTag, QStringLiteral("launchApp ") + path + QStringLiteral(", params ") +
                       orNull(params) + QStringLiteral(", curDir ") + orNull(curDir));
    const std::u16string file = path.toStdU16String();
    // A nullopt argument becomes a null pointer for the shell, while a present but empty string
    // becomes "". The converted strings live until the task ends, so they outlive the shell call.
    const std::u16string parameters = params ? params->toStdU16String() : std::u16string();
    const std::u16string directory = curDir ? curDir->toStdU16String() : std::u16string();
    platform::ShellExecuteInfo info{};
    info.cbSize = 112;
    // NOASYNC makes the shell finish its work before returning, and FLAG_NO_UI suppresses its
    // error dialogs.
    info.fMask = platform::kSEE_MASK_NOASYNC | platform::kSEE_MASK_FLAG_NO_UI;
    info.hwnd = 0;
    info.lpVerb = u"open";
    info.lpFile = file.c_str();
    info.lpParameters = params ? parameters.c_str() : nullptr;
    info.lpDirectory = curDir ? directory.c_str() : nullptr;
    info.nShow = platform::kSW_SHOW;
    // The task completes without suspending; only a return of exactly 1 counts as launched.
    const bool ok = platform::shellApi().shellExecuteExW(&info) == 1;
    co_return ok;
}

platform::HWnd WindowsAPI::getWndByTitle(const QString& title) {
    const std::u16string t = title.toStdU16String();
    // With no class name, this finds a top-level window whose title is exactly `title`, or 0 when
    // there is none.
    return platform::topWindowsApi().findWindowW(nullptr, t.c_str());
}

bool WindowsAPI::hideWindowByTitle(const QString& title) {
    auto& w = platform::topWindowsApi();
    const platform::HWnd h = getWndByTitle(title);
    w.showWindow(h, platform::kSW_MINIMIZE);
    // The window is minimised before it is hidden. ShowWindow returns the earlier visibility, so
    // true here means the window was visible just before the hide.
    return w.showWindow(h, platform::kSW_HIDE) == 1;
}

void WindowsAPI::restoreWindowByTitle(const QString& title) {
    auto& w = platform::topWindowsApi();
    const platform::HWnd h = getWndByTitle(title);
    // The window is restored only if it is hidden or minimised. It is then shown, brought to the
    // foreground, activated and given focus, in that order.
    if (w.isWindowVisible(h) == 0 || w.isIconic(h) == 1) w.showWindow(h, platform::kSW_RESTORE);
    w.showWindow(h, platform::kSW_SHOWWINDOW);
    w.setForegroundWindow(h);
    w.setActiveWindow(h);
    w.setFocus(h);
}

QCoro::Task<> WindowsAPI::exitApplication() {
    TdLog::d(kTag, QStringLiteral("enter exitApplication."));
    // The log is flushed first, because the process may end inside the next call.
    TdLog::flush();
    auto& api = platform::processExitApi();
    try {
        // If the seam's exit throws, the process is ended directly instead; co_return is reached
        // only when exit returns.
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
    const std::uint32_t size =
        platform::versionInfoApi().getFileVersionInfoSizeW(wpath.c_str(), &handle);
    // A size of 0 means no version resource could be read from the file.
    if (size == 0) TdLog::w(kTag, QStringLiteral("GetFileVersionInfoSize failed. fviSize = 0"));
    return size;
}

QString WindowsAPI::_getFileVersion(const QString& path) {
    const std::u16string wpath = path.toStdU16String();
    // A missing file gets its own warning, before any version read is attempted.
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
    // launcher and launcherDemo share one program path, and so do component3d and ombrelDepth3d.
    // Any other type gives "10".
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
        return _getFileVersion(
            QStringLiteral("C:\\Program Files (x86)\\SorvanePlus\\SorvanePlus.exe"));
    default:
        return QStringLiteral("10");
    }
}

Pair<std::int64_t, QString> WindowsAPI::getCurrentExecutableVersion() {
    const QString self =
        QString::fromStdU16String(platform::versionInfoApi().currentExecutablePath());
    const auto info = readFixedInfo(self);
    // A failed read gives the version code 1 and the text "1.0".
    if (!info) return {1, QStringLiteral("1.0")};
    const std::int64_t a = info->dwFileVersionMS >> 16, b = info->dwFileVersionMS & 0xFFFF;
    const std::int64_t c = info->dwFileVersionLS >> 16, d = info->dwFileVersionLS & 0xFFFF;
    return {a * 1000000 + b * 10000 + c * 1000 + d, versionText(*info)};
}

// ---- installers ----------------------------------------------------------------------

QString WindowsAPI::_getPath(const QString& path) {
    QString result = path;
    // Only a path ending in "exe" (any case, no dot required) is cut to its folder; any other path
    // is returned unchanged. For example, "C:\\dl\\setup.exe" gives "C:\\dl" and "setup.exe" gives
    // "".
    if (path.endsWith(QStringLiteral("exe"), Qt::CaseInsensitive)) {
        const qsizetype cut =
            std::max(path.lastIndexOf(QLatin1Char('\\')), path.lastIndexOf(QLatin1Char('/')));
        // A bare file name has no folder of its own: the launch then uses the current one.
        result = cut >= 0 ? path.left(cut) : QString();
    }
    TdLog::v(kTag, QStringLiteral("_getPath ") + path + QStringLiteral(" to ") + result +
                       QStringLiteral(" ."));
    return result;
}

QCoro::Task<bool> WindowsAPI::updateLauncher(QString path) {
    // The installer is started with no parameters, and its own folder is the working folder.
    const bool launched = co_await launchApp(path, std::nullopt, _getPath(path));
    TdLog::d(kTag, QStringLiteral("updateLauncher launchApp torvin : ") + boolText(launched));
    // Ending the app only makes sense when its installer is running.
    if (!launched) co_return false;
    co_await exitApplication();
    co_return true;
}

QCoro::Task<bool> WindowsAPI::updateModLauncher(QString path) {
    // This installer gets the single parameter "/S".
    const bool launched = co_await launchApp(path, QStringLiteral("/S"), _getPath(path));
    TdLog::d(kTag, QStringLiteral("updateLauncher launchApp mod : ") + boolText(launched));
    if (!launched) co_return false;
    co_await exitApplication();
    co_return true;
}

QCoro::Task<bool> WindowsAPI::updateCorvane3D(QString path) {
    // QString() passes an empty parameter string rather than a null one. The launch result is only
    // logged: this routine returns true either way, after a 100 µs pause.
    const bool launched = co_await launchApp(path, QString(), _getPath(path));
    TdLog::d(kTag, QStringLiteral("updateCorvane3D launchApp : ") + boolText(launched));
    co_await pause(std::chrono::microseconds(100));
    co_return true;
}

QCoro::Task<bool> WindowsAPI::installModule(OTAInfo info) {
    const ModuleType type = info.moduleType.value_or(ModuleType::unknown);
    const QString path = info.url;
    TdLog::d(kTag, QStringLiteral("installModule ") + moduleTypePrinted(type) +
                       QStringLiteral(" path : ") + path);
    // Only a program in a folder of its own is started: the shell would open any other
    // file with whatever its type is bound to, and the working folder is its parent.
    const qsizetype cut =
        std::max(path.lastIndexOf(QLatin1Char('\\')), path.lastIndexOf(QLatin1Char('/')));
    // A cut of -1 (bare name) or 0 (a leading separator) is refused. For example, "\\setup.exe"
    // and "setup.exe" both fail, while "C:\\dl\\setup.exe" passes.
    if (!path.endsWith(QStringLiteral(".exe"), Qt::CaseInsensitive) || cut <= 0) {
        TdLog::w(kTag, QStringLiteral("installModule refused, not an installer path : ") + path);
        co_return false;
    }
    // Every accepted install waits one second before its routine starts; tests replace the wait
    // through setDelayForTest.
    co_await pause(std::chrono::seconds(1));
    switch (type) {
    case ModuleType::modLauncher:
        co_return co_await updateModLauncher(path);
    case ModuleType::tavrel:
    case ModuleType::tavrelLite:
        co_return co_await updateLauncher(path);
    case ModuleType::ombrelDepth3d:
    case ModuleType::sv3dApp:
        co_return co_await updateCorvane3D(path);
    // Any other module type completes with true without starting anything.
    default:
        co_return true;
    }
}

}  // namespace tavrel
