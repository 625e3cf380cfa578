/*
 * Finds installed Plorix games in two places. One is the sub-keys under the current user's
 * SOFTWARE\Vorda branch; the other is the entries of a game list, taken from the roaming
 * plorix_list.json or else the bundled asset, each entry naming its own registry key. scanNow runs
 * both parts only when the launcher is present and appends the list's records after the branch's;
 * the result is unfinished if either part was. Both parts require a plain absolute install folder
 * that exists, a numeric game id and an existing executable, then build the record with newRecord
 * and write its icon. KeyOwner closes every key they open.
 */
#include "manager/local_apps/windows_plorix_games.h"

#include <QRegularExpression>
#include <stdexcept>

#include "edition/flavors.h"
#include "manager/local_apps/app_assets.h"
#include "manager/local_apps/game_file_names.h"
#include "manager/local_apps/game_icons.h"
#include "manager/local_apps/scan_checks.h"
#include "platform/seam/registry.h"
#include "utils/file_utils.h"
#include "utils/log/xlog.h"
#include "utils/windows_api.h"
#include "utils/windows_utils.h"

namespace tavrel {

namespace {

const QString kTag = QStringLiteral("plorix");
// "卸载.exe", the uninstaller's ending.
const QString kUninstaller = QStringLiteral("\u5378\u8F7D.exe");
// The game id replaces %1, and both scan parts check first that the id is ASCII digits, so the
// address gets only digits there.
const QString kLaunch = QStringLiteral("plorix://action=StartFor&game_id=%1&auto_launch=1");
// WindowsAPI::enumSubKey's answers: the end of the sub-keys, and a failed enumeration.
constexpr std::intptr_t kNoMoreSubKeys = -2;
constexpr std::intptr_t kSubKeyEnumFailed = -1;

using scan::ScanError;
using scan::there;

// Owns an opened key handle and closes it on every way out.
class KeyOwner {
public:
    explicit KeyOwner(std::intptr_t handle) : _h(handle) {}
    ~KeyOwner() {
        // Handles below 1 are the failure answers, such as the negative enumeration codes, and are
        // never closed.
        if (_h >= 1) platform::registryApi().regCloseKey(static_cast<platform::HKey>(_h));
    }
    KeyOwner(const KeyOwner&) = delete;
    KeyOwner& operator=(const KeyOwner&) = delete;
    std::intptr_t get() const { return _h; }

private:
    std::intptr_t _h;
};

// The text after the last backslash, or the whole path when it has none, e.g. "C:\Games\Foo (12)"
// gives "Foo (12)".
QString lastSegment(const QString& path) { return path.section(QLatin1Char('\\'), -1); }

LocalAppPtr newRecord(const QString& appId, const QString& name, const QString& installPath,
                      const QString& exeBaseName) {
    // The version text is left empty; neither scan part reads one.
    auto app = std::make_shared<LocalApp>(appId, name, QString());
    app->platformType = 5;
    app->installPath = installPath;
    app->exeBaseName = exeBaseName;
    app->select = true;
    app->launchCmd = QString(kLaunch).replace(QStringLiteral("%1"), appId);
    return app;
}

// Parses one list's text. It returns nullopt on a parse error, logged with the step name, and
// otherwise the list's entries, which may be empty.
std::optional<std::vector<farnholm::PlorixConfigItem>> entriesOf(const QString& text,
                                                                 const QString& step) {
    const auto read = farnholm::plorixConfigFromText(text);
    if (!read.value) {
        TdLog::e(kTag, step + QStringLiteral(" Error: ") + read.error);
        return std::nullopt;
    }
    TdLog::d(kTag, step + QLatin1Char(' ') + QString::number(read.value->dataVersion));
    return read.value->data;
}

}  // namespace

WindowsPlorixGames& WindowsPlorixGames::getInstance() {
    static auto* instance = new WindowsPlorixGames();  // never destroyed
    return *instance;
}

// The list path is fixed at construction: the roaming folder joined with the edition's brand and
// product sub-paths.
WindowsPlorixGames::WindowsPlorixGames() : configPath(_getConfigPath()) {}

QString WindowsPlorixGames::_getConfigPath() {
    return WindowsAPI::getAppDataRoamingPath() + QLatin1Char('\\') +
           F::windowsRoamingBrandSubPath() + QLatin1Char('\\') + F::windowsRoamingProductSubPath() +
           QStringLiteral("\\plorix_list.json");
}

// The scan runs synchronously; the coroutine only carries its result.
QCoro::Task<ScanResult> WindowsPlorixGames::scanLocalApps() { co_return scanNow(); }

ScanResult WindowsPlorixGames::scanNow() {
    switch (WindowsAPI::plorixPresence()) {
    case WindowsAPI::Presence::absent:
        return {};
    case WindowsAPI::Presence::unknown: {
        TdLog::e(kTag, QStringLiteral("Plorix presence unknown, its games are kept"));
        ScanResult unknown;
        unknown.finished = false;
        return unknown;
    }
    case WindowsAPI::Presence::installed:
        break;
    }
    WindowsUtils::createDirectoryIfNotExists(QStringLiteral("plorix"));
    // The registry branch is scanned first, so its records come before the list's in the result.
    ScanResult out = _scanPlorixVordaApps();
    ScanResult byList = _scanPlorixByConfig();
    out.apps.insert(out.apps.end(), byList.apps.begin(), byList.apps.end());
    // The whole scan counts as finished only when both parts finished.
    out.finished = out.finished && byList.finished;
    return out;
}

ScanResult WindowsPlorixGames::_scanPlorixVordaApps() {
    ScanResult result;
    // Any failure to open the branch is treated as no branch: an empty, finished result.
    const KeyOwner branch(WindowsAPI::getRegistryKeyHandle(WindowsAPI::kHKeyCurrentUser,
                                                           QStringLiteral("SOFTWARE\\Vorda")));
    if (branch.get() < 1) {
        TdLog::w(kTag, QStringLiteral("_scanPlorixVordaApps key not find "));
        return result;
    }
    try {
        const QString iconFolder = WindowsUtils::getOwnDataDir(QStringLiteral("plorix"));
        // The walk stops after kMaxVordaSubKeys indexes or at the end answer, whichever comes
        // first.
        for (int i = 0; i < kMaxVordaSubKeys; ++i) {
            const KeyOwner sub(WindowsAPI::enumSubKey(branch.get(), i));
            TdLog::v(kTag, QStringLiteral("_scanPlorixVordaApps ") + QString::number(i) +
                               QStringLiteral(" subkey: ") + QString::number(sub.get()) +
                               QLatin1Char(' '));
            if (sub.get() == kNoMoreSubKeys) break;
            if (sub.get() < 0) {
                // A sub-key that cannot be read may be an installed game: the branch is not
                // whole, but the sub-keys after it are still read.
                TdLog::w(kTag, QStringLiteral("_scanPlorixVordaApps subkey ") + QString::number(i) +
                                   QStringLiteral(" unreadable: ") + QString::number(sub.get()));
                result.finished = false;
                // A failed enumeration stops the walk; any other negative answer skips only that
                // index.
                if (sub.get() == kSubKeyEnumFailed) break;
                continue;
            }
            const QString folder =
                WindowsAPI::regQueryValue(sub.get(), QStringLiteral("InstallPath"));
            // A sub-key without an install path is skipped without making the scan unfinished.
            if (folder.isEmpty()) continue;
            if (!game_names::isPlainAbsolutePath(folder)) {
                TdLog::w(kTag, QStringLiteral("_scanPlorixVordaApps InstallPath is not a plain "
                                              "absolute path, skipped: ") +
                                   folder);
                continue;
            }
            // there throws on a failed test, so an unreadable folder ends this part as unfinished
            // rather than being read as missing.
            if (!there(folder, true)) continue;
            const QString name = _getVordaAppName(folder);
            // The name comes from the uninstaller's file name inside the folder, and the id from
            // the parentheses in the folder's name, e.g. "Foo (123)" gives id "123".
            const QString id = _getVordaGameId(folder);
            if (name.isEmpty() || id.isEmpty()) continue;
            if (!game_names::isAsciiDigits(id)) {
                TdLog::w(kTag,
                         QStringLiteral("_scanPlorixVordaApps gameId is not a number: ") + id);
                continue;
            }
            TdLog::d(kTag, QStringLiteral("appName ") + name + QStringLiteral(", gameId ") + id +
                               QStringLiteral(", install path ") + folder);
            const QString setup = WindowsAPI::regQueryValue(sub.get(), QStringLiteral("setup"));
            const QString setup64 =
                WindowsAPI::regQueryValue(sub.get(), QStringLiteral("setup_x64"));
            QString exe;
            // setup is preferred; setup_x64 is used only when setup is empty or its file is
            // absent, and with neither file the sub-key is skipped.
            if (!setup.isEmpty() && there(setup, false))
                exe = setup;
            else if (!setup64.isEmpty() && there(setup64, false))
                exe = setup64;
            if (exe.isEmpty()) continue;
            auto app = newRecord(id, name, folder, game_names::exeBaseName(exe));
            writeGameIcon(kTag, iconFolder, name, exe, *app);
            result.apps.push_back(std::move(app));
        }
    } catch (const std::exception& e) {
        TdLog::e(kTag,
                 QStringLiteral("_scanPlorixVordaApps Error: ") + QString::fromUtf8(e.what()));
        result.finished = false;
    }
    TdLog::d(kTag, QStringLiteral("_scanPlorixVordaApps apps: ") +
                       QString::number(result.apps.size()) + QLatin1Char(' '));
    return result;
}

QString WindowsPlorixGames::_getVordaAppName(const QString& f) {
    TdLog::v(kTag, QStringLiteral("_getVordaAppName installPath: ") + f + QLatin1Char(' '));
    // A missing folder gives an empty name, which the caller skips.
    if (!there(f, true)) return QString();
    const FolderListing listing = listFolder(f);
    if (!listing.ok)
        throw ScanError(QStringLiteral("cannot list ") + f + QStringLiteral(", error ") +
                        QString::number(listing.error));
    QString first;
    for (const auto& e : listing.entries)
        if (e.path.endsWith(kUninstaller)) {
            first = e.path;
            break;
        }
    TdLog::d(kTag, QStringLiteral("_getVordaAppName firstExeFile: ") + first + QLatin1Char(' '));
    if (!first.isEmpty()) {
        // The name is the file name with every kUninstaller occurrence removed, e.g. "Foo"
        // followed by kUninstaller gives "Foo". A file named just kUninstaller gives an empty
        // name, which the caller skips.
        const QString name = lastSegment(first).remove(kUninstaller);
        TdLog::d(kTag, QStringLiteral("_getVordaAppName appName: ") + name + QLatin1Char(' '));
        return name;
    }
    TdLog::w(kTag, QStringLiteral("_getVordaAppName appName: null path=") + f);
    return QString();
}

QString WindowsPlorixGames::_getVordaGameId(const QString& f) {
    QString id;
    if (f.isEmpty()) {
        TdLog::w(kTag, QStringLiteral("_getVordaGameId path: null"));
    } else {
        const QString segment = lastSegment(f);
        TdLog::v(kTag, QStringLiteral("_getVordaGameId dirName: ") + segment + QLatin1Char(' '));
        // A lazy match takes the first parenthesised group of the last segment, e.g. "Foo (12)
        // (34)" gives "12", and "Foo ()" gives an empty id that the caller skips.
        static const QRegularExpression inParens(QStringLiteral("\\((.*?)\\)"));
        const auto m = inParens.match(segment);
        if (m.hasMatch()) id = m.captured(1);
    }
    TdLog::d(kTag, QStringLiteral("_getVordaGameId : ") + id + QLatin1Char(' '));
    return id;
}

ScanResult WindowsPlorixGames::_scanPlorixByConfig() {
    auto entries = _getPlorixConfigFromJson();
    // The bundled asset is used when the roaming list is missing, unreadable, corrupt or empty.
    if (!entries || entries->empty()) entries = _getPlorixConfigFromDefaultJson();
    // With neither list usable, this part yields an empty, finished result.
    if (!entries || entries->empty()) return {};
    return _scanPlorixConfigItems(*entries);
}

std::optional<std::vector<farnholm::PlorixConfigItem>>
WindowsPlorixGames::_getPlorixConfigFromJson() {
    const FileCheck check = checkFileExists(configPath);
    // A failed test and a missing file both lead to the asset; only the log differs.
    if (!check.exists()) {
        if (check.failed())
            TdLog::e(kTag, QStringLiteral("_getPlorixConfigFromJson Error: cannot test ") +
                               configPath + QStringLiteral(", error ") +
                               QString::number(check.error));
        else
            TdLog::w(kTag, QStringLiteral("roaming config not exist ") + configPath);
        return std::nullopt;
    }
    const TextRead read = readUtf8File(configPath);
    if (!read.ok) {
        TdLog::e(kTag, QStringLiteral("_getPlorixConfigFromJson Error: cannot read ") + configPath +
                           QStringLiteral(", error ") + QString::number(read.error));
        return std::nullopt;
    }
    return entriesOf(read.text, QStringLiteral("_getPlorixConfigFromJson"));
}

std::optional<std::vector<farnholm::PlorixConfigItem>>
WindowsPlorixGames::_getPlorixConfigFromDefaultJson() {
    const auto text = AppAssets::readText(QStringLiteral("plorix_list.json"));
    if (!text) {
        TdLog::e(kTag, QStringLiteral("_getPlorixConfigFromDefaultJson Error: cannot read the "
                                      "asset plorix_list.json in ") +
                           AppAssets::folder());
        return std::nullopt;
    }
    return entriesOf(*text, QStringLiteral("_getPlorixConfigFromDefaultJson"));
}

ScanResult WindowsPlorixGames::_scanPlorixConfigItems(
    const std::vector<farnholm::PlorixConfigItem>& items) {
    ScanResult result;
    try {
        const QString iconFolder = WindowsUtils::getOwnDataDir(QStringLiteral("plorix"));
        for (const auto& item : items) {
            // An entry without an id would be a row the merge never removes.
            if (item.regInstall.isEmpty() || item.zolkName.isEmpty() || item.gameId.isEmpty())
                continue;
            if (!game_names::isAsciiDigits(item.gameId)) {
                TdLog::w(kTag, QStringLiteral("_scanPlorixConfigItems game_id is not a number: ") +
                                   item.gameId);
                continue;
            }
            // Each entry names its own key under SOFTWARE. An entry whose key cannot be opened is
            // skipped without making the scan unfinished.
            const KeyOwner key(WindowsAPI::getRegistryKeyHandle(
                WindowsAPI::kHKeyCurrentUser, QStringLiteral("SOFTWARE\\") + item.regInstall));
            if (key.get() < 1) {
                TdLog::w(kTag, QStringLiteral("_scanPlorixConfigItems hKey failed "));
                continue;
            }
            const QString folder = WindowsAPI::regQueryValue(
                key.get(),
                item.regLocation.isEmpty() ? QStringLiteral("InstallPath") : item.regLocation);
            if (folder.isEmpty()) continue;
            if (!game_names::isPlainAbsolutePath(folder)) {
                TdLog::w(kTag, QStringLiteral("_scanPlorixConfigItems install folder is not a "
                                              "plain absolute path, skipped: ") +
                                   folder);
                continue;
            }
            if (!there(folder, true)) continue;
            // Joins fileSignatures onto the folder. It gives nullopt when there are no signatures,
            // or when game_names::joinInside refuses a path that would fall outside the folder.
            const auto signaturePath = [&]() -> std::optional<QString> {
                if (item.fileSignatures.isEmpty()) return std::nullopt;
                auto p = game_names::joinInside(folder, item.fileSignatures);
                if (!p)
                    TdLog::w(kTag, QStringLiteral("_scanPlorixConfigItems file_signatures "
                                                  "outside the game folder: ") +
                                       item.fileSignatures);
                return p;
            };
            QString path;
            // With useSignatures, the signature file is the executable to test. Otherwise the
            // setup values are read, and setup wins over setup_x64 when both are set, whether or
            // not its file exists.
            if (item.useSignatures && !item.fileSignatures.isEmpty()) {
                const auto p = signaturePath();
                if (!p) continue;
                path = *p;
                TdLog::d(kTag, QStringLiteral("appName ") + item.zolkName +
                                   QStringLiteral(", gameId ") + item.gameId +
                                   QStringLiteral(", use fileSignatures ") + path);
            } else {
                const QString setup = WindowsAPI::regQueryValue(
                    key.get(), item.regSetup.isEmpty() ? QStringLiteral("setup") : item.regSetup);
                const QString setup64 =
                    WindowsAPI::regQueryValue(key.get(), QStringLiteral("setup_x64"));
                if (!setup.isEmpty() || !setup64.isEmpty()) {
                    TdLog::d(kTag, QStringLiteral("appName ") + item.zolkName +
                                       QStringLiteral(", gameId ") + item.gameId +
                                       QStringLiteral(", installPath ") + folder);
                    path = setup.isEmpty() ? setup64 : setup;
                }
            }
            // An empty or absent executable falls back to the signature file. For example, if
            // setup names a deleted file and fileSignatures is "bin\game.exe", the folder plus
            // that path is tried; with no signatures the entry is skipped.
            if (path.isEmpty() || !there(path, false)) {
                const auto p = signaturePath();
                if (!p) continue;
                path = *p;
            }
            // The chosen path is tested again, because a fallback signature file has not been
            // checked yet.
            if (!there(path, false)) continue;
            // The executable's base name is taken from fileSignatures, while the icon is taken
            // from the chosen path.
            auto app = newRecord(item.gameId, item.zolkName, folder,
                                 game_names::exeBaseName(item.fileSignatures));
            writeGameIcon(kTag, iconFolder, item.zolkName, path, *app);
            result.apps.push_back(std::move(app));
        }
    } catch (const std::exception& e) {
        TdLog::e(kTag,
                 QStringLiteral("_scanPlorixConfigItems Error: ") + QString::fromUtf8(e.what()));
        // Records found before the error are still returned, marked unfinished so the merge keeps
        // the stored Plorix rows.
        result.finished = false;
    }
    return result;
}

}  // namespace tavrel
