/*
 * Finds installed Epic Games titles by reading the launcher's installation list and pairing each
 * entry, by AppName, with a file from the manifest folder. scanNow checks the launcher's presence
 * and both locations. Then _parseLauncherInstalledDat resets the per-scan state, lists the
 * manifests as unparsed candidates and walks the list, while _getLauncherMap finds and claims one
 * manifest per entry and reads files lazily through _parse. An entry whose install folder and
 * executable both exist becomes a record with a launcher-protocol launch command and an icon. Any
 * error, or any doubt that a game is really gone, marks the result unfinished so the merge keeps
 * the stored Epic rows.
 */
#include "manager/local_apps/windows_epic_games.h"

#include <QDateTime>
#include <stdexcept>

#include "manager/local_apps/epic_documents.h"
#include "manager/local_apps/game_file_names.h"
#include "manager/local_apps/game_icons.h"
#include "manager/local_apps/scan_checks.h"
#include "utils/log/xlog.h"
#include "utils/outside_json.h"
#include "utils/windows_api.h"
#include "utils/windows_utils.h"

namespace tavrel {

namespace {

const QString kTag = QStringLiteral("epic");

using scan::ScanError;
using scan::there;

// Throws nlohmann's type_error when the value is not a string; inside the scan's try block that
// ends the scan as unfinished.
QString text(const nlohmann::json& v) { return QString::fromStdString(v.get<std::string>()); }

QString yes(bool b) { return b ? QStringLiteral("true") : QStringLiteral("false"); }

}  // namespace

WindowsEpicGames& WindowsEpicGames::getInstance() {
    static auto* instance = new WindowsEpicGames();  // never destroyed
    return *instance;
}

WindowsEpicGames::WindowsEpicGames(std::function<std::int64_t()> nowMs)
    : _nowMs(nowMs ? std::move(nowMs) : [] { return QDateTime::currentMSecsSinceEpoch(); }) {}

QCoro::Task<ScanResult> WindowsEpicGames::scanLocalApps() { co_return scanNow(); }

ScanResult WindowsEpicGames::scanNow() {
    const WindowsAPI::Presence presence = WindowsAPI::epicPresence();
    // An absent launcher yields an empty, finished result, which lets the merge drop every stored
    // Epic row.
    if (presence == WindowsAPI::Presence::absent) return {};
    // While the launcher is there (or its test failed), a missing installation list or
    // manifest folder proves no game gone: its rows are kept.
    ScanResult none;
    none.finished = false;
    if (presence == WindowsAPI::Presence::unknown) {
        TdLog::e(kTag, QStringLiteral("Epic presence unknown, its games are kept"));
        return none;
    }
    if (!_initGameListData()) return none;
    WindowsUtils::createDirectoryIfNotExists(QStringLiteral("epic"));
    return _parseLauncherInstalledDat(installedDatPath);
}

bool WindowsEpicGames::_initGameListData() {
    const QString data = WindowsAPI::getProgramDataPath();
    manifestDir = data + QStringLiteral("\\Epic\\EpicGamesLauncher\\Data\\Manifests");
    installedDatPath = data + QStringLiteral("\\Epic\\UnrealEngineLauncher\\LauncherInstalled.dat");
    const FileCheck dat = checkFileExists(installedDatPath);
    const FileCheck dir = checkFolderExists(manifestDir);
    // _initFailed records only a test that failed; a file that is merely missing leaves it false,
    // yet the false return below still makes the scan unfinished.
    _initFailed = dat.failed() || dir.failed();
    if (_initFailed)
        TdLog::e(kTag, QStringLiteral("installdat test failed, error ") +
                           QString::number(dat.failed() ? dat.error : dir.error));
    if (dat.exists() && dir.exists()) {
        TdLog::d(kTag, QStringLiteral("installdat dir=") + manifestDir + QStringLiteral(" dat=") +
                           installedDatPath);
        return true;
    }
    TdLog::w(kTag, QStringLiteral("installdat miss or manifest miss"));
    return false;
}

// Marks the manifest parsed whatever the outcome, so each file is read at most once per scan. An
// unreadable or corrupt file sets _corruptPassed, which later turns a missing match into an
// unfinished scan.
void WindowsEpicGames::_parse(Manifest& m) {
    m.parsed = true;
    const TextRead read = readUtf8File(m.entry.path);
    if (!read.ok) {
        TdLog::e(kTag, QStringLiteral("manifest unreadable, skipped: ") + m.entry.path +
                           QStringLiteral(", error ") + QString::number(read.error));
        _corruptPassed = true;
        return;
    }
    if (read.text.isEmpty()) return;  // an empty file is no manifest, and no damage
    epic::ManifestRead doc = epic::readManifest(read.text);
    if (!doc.object) {
        TdLog::e(kTag, QStringLiteral("manifest corrupt, skipped: ") + m.entry.path +
                           QStringLiteral(", ") + doc.problem);
        _corruptPassed = true;
        return;
    }
    m.usable = true;
    m.object = std::move(*doc.object);
}

const nlohmann::json* WindowsEpicGames::_getLauncherMap(const QString& appName) {
    // The first unclaimed manifest of that AppName in listing order. Every candidate before
    // the cursor has been read, so an unclaimed match there is in the index; otherwise the
    // walk goes on from the cursor, reading in listing order as a walk from the start would,
    // and indexes what it passes over. Each file is read once per scan.
    const auto claim = [this](std::size_t i) {
        usedManifests.insert(_candidates[i].entry.path);
        return &_candidates[i].object;
    };
    // One step per lookup, plus one per candidate passed in the walk below; for example, 2 entries
    // and 2 candidates take at most 4 steps.
    ++_walkSteps;
    // Example: entries A then B, manifests listed as [B, A]. The lookup for A walks past B,
    // indexing it, and claims A. The lookup for B then pops B from the index without walking.
    if (const auto it = _byAppName.find(appName); it != _byAppName.end() && !it->empty()) {
        const std::size_t i = it->front();
        it->pop_front();
        return claim(i);
    }
    while (_cursor < _candidates.size()) {
        const std::size_t i = _cursor++;
        ++_walkSteps;
        Manifest& m = _candidates[i];
        // Folders in the listing and manifests already claimed are passed over without being read.
        if (m.entry.isFolder || usedManifests.count(m.entry.path)) continue;
        if (!m.parsed) _parse(m);
        if (!m.usable) continue;
        const QString name = text(m.object["AppName"]);
        if (name == appName) return claim(i);
        // A usable manifest with another AppName is indexed, so a later lookup finds it without
        // reading the file again.
        _byAppName[name].push_back(i);
    }
    // Every candidate has been read and none matched; the cursor stays at the end, so later
    // lookups use only the index.
    return nullptr;
}

ScanResult WindowsEpicGames::_parseLauncherInstalledDat(const QString& path) {
    ScanResult result;
    // All per-scan state is reset here, so a repeated scan on the singleton starts clean.
    // usedManifests and _walkSteps stay readable after the scan and are cleared only by the next
    // one.
    usedManifests.clear();
    _candidates.clear();
    _byAppName.clear();
    _cursor = 0;
    _walkSteps = 0;
    _corruptPassed = false;
    try {
        const TextRead read = readUtf8File(path);
        // A missing file is not an error here; only other read failures end the scan.
        if (!read.ok && !read.absent)
            throw ScanError(QStringLiteral("cannot read ") + path + QStringLiteral(", error ") +
                            QString::number(read.error));
        if (read.text.isEmpty()) {
            // The launcher writes the list whole, an empty one included: no text is a
            // damaged list, not an empty library.
            TdLog::w(kTag, QStringLiteral("installation list empty, its games are kept"));
            result.finished = false;
            return result;
        }
        const epic::InstallListRead doc = epic::readInstallList(read.text);
        if (!doc.list) throw ScanError(path + doc.error);
        const nlohmann::json* list = &*doc.list;
        TdLog::d(kTag,
                 QStringLiteral("_parseLauncherInstalledDat installList ") + jsonExcerpt(*list));

        // The manifest folder is listed once per scan. Its entries become unparsed candidates in
        // listing order, and that order decides which manifest wins when two share an AppName.
        const FolderListing listing = listFolder(manifestDir);
        if (!listing.ok)
            throw ScanError(QStringLiteral("cannot list ") + manifestDir +
                            QStringLiteral(", error ") + QString::number(listing.error));
        for (const auto& e : listing.entries) {
            Manifest m;
            m.entry = e;
            _candidates.push_back(std::move(m));
        }

        const QString ownEpic = WindowsUtils::getOwnDataDir(QStringLiteral("epic"));
        for (const auto& item : *list) {
            QString v[5];
            const char* const keys[] = {"NamespaceId", "ItemId", "ArtifactId", "AppName",
                                        "AppVersion"};
            bool texts = item.is_object();
            // All five members must be strings; the loop stops at the first that is missing or not
            // a string.
            for (int i = 0; texts && i < 5; ++i) {
                const auto it = item.find(keys[i]);
                texts = it != item.end() && it->is_string();
                if (texts) v[i] = text(*it);
            }
            if (!texts) {
                TdLog::e(kTag, QStringLiteral("invalid install item, a member missing or not a "
                                              "text: ") +
                                   jsonExcerpt(item));
                // The entry may be an installed game: the scan must not count as whole.
                result.finished = false;
                continue;
            }
            const QString &ns = v[0], &itemId = v[1], &artifact = v[2], &appName = v[3];
            // An entry with an empty or disallowed id is skipped without making the scan
            // unfinished, unlike a malformed entry above.
            if (ns.isEmpty() || itemId.isEmpty() || artifact.isEmpty() || appName.isEmpty() ||
                !game_names::isLaunchIdText(ns) || !game_names::isLaunchIdText(itemId) ||
                !game_names::isLaunchIdText(artifact)) {
                TdLog::w(kTag, QStringLiteral("invalid install item"));
                continue;
            }
            // The three ids are joined with "%3A", the URL-encoded colon, into the id that goes
            // into the launch address, e.g. "ns%3Aitem%3Aart".
            const QString launchId =
                ns + QStringLiteral("%3A") + itemId + QStringLiteral("%3A") + artifact;
            TdLog::v(kTag, QStringLiteral("get ") + launchId);
            const nlohmann::json* manifest = _getLauncherMap(appName);
            if (!manifest) {
                // The missing one may be the corrupt file: its game must not be dropped.
                if (_corruptPassed) result.finished = false;
                continue;
            }
            const QString location = text((*manifest)["InstallLocation"]);
            const QString exe = text((*manifest)["LaunchExecutable"]);
            const QString displayName = text((*manifest)["DisplayName"]);
            // A full path that cannot lead elsewhere: mod files are later placed below it.
            if (!game_names::isPlainAbsolutePath(location)) {
                TdLog::w(kTag, QStringLiteral("InstallLocation is not a plain absolute path, "
                                              "skipped: ") +
                                   location);
                continue;
            }
            const QString exePath = location + QLatin1Char('\\') + exe;
            // Either test throws ScanError when the test itself fails, which ends the whole scan
            // as unfinished; a game whose executable or folder is simply absent is dropped here.
            const bool exeThere = there(exePath, false);
            const bool folderThere = there(location, true);
            TdLog::d(kTag, QStringLiteral("epic game ") + displayName +
                               QStringLiteral(", exePath ") + exePath + QStringLiteral(" exist ") +
                               yes(exeThere) + QStringLiteral(", installLocation ") + location +
                               QStringLiteral(" exist ") + yes(folderThere));
            if (!exeThere || !folderThere) continue;

            auto app = std::make_shared<LocalApp>(artifact, displayName, v[4]);
            app->platformType = 4;
            app->installPath = location;
            app->exeBaseName = game_names::exeBaseName(exePath);
            app->select = true;
            app->addTimeMillis = _nowMs();
            app->launchCmd =
                QStringLiteral("com.epicgames.launcher://apps/%1?action=launch&silent=true")
                    .replace(QStringLiteral("%1"), launchId);
            writeGameIcon(kTag, ownEpic, displayName, exePath, *app);
            result.apps.push_back(std::move(app));
        }
    } catch (const std::exception& e) {
        TdLog::e(kTag, QStringLiteral("_parseLauncherInstalledDat Error: ") +
                           QString::fromUtf8(e.what()));
        // Records gathered before the error stay in the result, but the unfinished flag makes the
        // merge keep this platform's stored rows as well.
        result.finished = false;
    }
    // The parsed manifests are dropped after each scan, releasing their JSON; the claimed paths
    // and the step count are kept.
    _candidates.clear();
    _byAppName.clear();
    _cursor = 0;
    TdLog::d(kTag, QStringLiteral("_parseLauncherInstalledDat finish"));
    return result;
}

}  // namespace tavrel
