/*
 * Finds installed Steam games on Windows and turns each into a LocalApp record. scanNow checks
 * that Steam is present, reads the Steam folder from the registry and parses the library list. For
 * every numbered library it lists the "steamapps" folder and parses each ".acf" manifest into a
 * record. Pictures come from Steam's local library cache, else from a CDN address. Doubt about
 * completeness clears ScanResult.finished, and unreachable libraries go into skippedFolders.
 * scanLocalApps runs the same scan on a worker through a copy of the scanner, then copies the
 * Steam folder back.
 */
#include "manager/local_apps/windows_steam_games.h"

#include <QDateTime>
#include <stdexcept>

#include "build_hosts.h"
#include "edition/backend_hosts.h"
#include "manager/local_apps/game_file_names.h"
#include "manager/local_apps/scan_checks.h"
#include "utils/async/compute.h"
#include "utils/file_utils.h"
#include "utils/log/xlog.h"
#include "utils/vdf.h"
#include "utils/windows_api.h"

namespace tavrel {

namespace {

const QString kTag = QStringLiteral("steam");

using scan::ScanError;
using scan::there;

// A read or decode failure throws ScanError naming the path; the callers' catch blocks turn it
// into an unfinished scan or a partly read library.
nlohmann::ordered_json readVdf(const QString& path) {
    const TextRead read = readUtf8File(path);
    if (!read.ok)
        throw ScanError(QStringLiteral("cannot read ") + path + QStringLiteral(", error ") +
                        QString::number(read.error));
    VdfResult r = vdfCodec.decoder().convert(read.text);
    if (!r.ok()) throw ScanError(path + QStringLiteral(": ") + r.error);
    return std::move(r.value);
}

// get<std::string> throws on any non-string value, so each caller checks is_string before calling
// this.
QString text(const nlohmann::ordered_json& v) {
    return QString::fromStdString(v.get<std::string>());
}

// The text form of a value: a text as it is, a missing value "null", anything else as
// written in JSON.
QString textForm(const nlohmann::ordered_json& map, const char* key) {
    const auto it = map.find(key);
    if (it == map.end()) return QStringLiteral("null");
    if (it->is_string()) return text(*it);
    // A non-text value is dumped as JSON, e.g. the number 440 becomes "440", which still passes
    // the digit check on app ids, while an object dumps with braces and fails it.
    return QString::fromStdString(it->dump());
}

}  // namespace

WindowsSteamGames& WindowsSteamGames::getInstance() {
    static auto* instance = new WindowsSteamGames();  // never destroyed
    return *instance;
}

// A null clock falls back to the wall clock in milliseconds; the stored function stamps
// addTimeMillis on every record, so passing one fixes that stamp.
WindowsSteamGames::WindowsSteamGames(std::function<std::int64_t()> nowMs)
    : _nowMs(nowMs ? std::move(nowMs) : [] { return QDateTime::currentMSecsSinceEpoch(); }) {}

QString WindowsSteamGames::cdnBase() {
    return QStringLiteral("https://") + backendHost(TAVREL_STEAM_CDN_HOST) +
           QStringLiteral("/steam/apps");
}

QCoro::Task<ScanResult> WindowsSteamGames::scanLocalApps() {
    // The library list can run to megabytes, and every game has a manifest: they are read
    // and parsed on a worker by a copy of this scanner, so the worker shares nothing with
    // the UI thread, which takes the result (and the Steam folder found) back here.
    struct Found {
        QString steamPath;
        ScanResult result;
    };
    // The lambda takes the scanner by value, so the worker runs scanNow on its own copy;
    // "steamScan" only names the job.
    Found found = co_await _compute(
        [](WindowsSteamGames scanner) {
            Found f;
            f.result = scanner.scanNow();
            f.steamPath = std::move(scanner.steamPath);
            return f;
        },
        *this, QStringLiteral("steamScan"));
    // The worker set steamPath on its copy only; without this line the singleton would keep its
    // previous Steam folder.
    steamPath = std::move(found.steamPath);
    co_return std::move(found.result);
}

ScanResult WindowsSteamGames::scanNow() {
    switch (WindowsAPI::steamPresence()) {
    case WindowsAPI::Presence::absent:
        // An absent Steam gives a default ScanResult with no apps, whereas the unknown case below
        // clears finished explicitly.
        return {};
    case WindowsAPI::Presence::unknown: {
        // A test that failed is no answer: Steam's games may all still be there.
        TdLog::e(kTag, QStringLiteral("Steam presence unknown, its games are kept"));
        ScanResult unknown;
        unknown.finished = false;
        return unknown;
    }
    case WindowsAPI::Presence::installed:
        break;
    }
    // steamPath must be set before the libraries are parsed, because _firstCached builds every
    // cached picture path from it.
    steamPath = _getSteamPath();
    return _parseSteamLibraryFolders(steamPath);
}

QString WindowsSteamGames::_getSteamPath() {
    return WindowsAPI::getRegistryKeyValue(WindowsAPI::kHKeyCurrentUser,
                                           QStringLiteral("Software\\Valve\\Steam"),
                                           QStringLiteral("SteamPath"));
}

// Each bad entry clears finished and the walk goes on, so one damaged library costs completeness
// but not other libraries' games. An exception, e.g. from readVdf, ends the walk keeping the apps
// already appended, with finished false.
ScanResult WindowsSteamGames::_parseSteamLibraryFolders(const QString& root) {
    ScanResult result;
    try {
        const QString listFile = root + QStringLiteral("\\steamapps\\libraryfolders.vdf");
        // Steam lists its own folder as a library, so while it is installed a list that is
        // missing or names no library is a damaged one: it proves no game gone.
        if (!there(listFile)) {
            TdLog::w(kTag, QStringLiteral("folderFile not exit"));
            result.finished = false;
            return result;
        }
        const auto doc = readVdf(listFile);
        bool anyLibrary = false;
        for (const auto& [topKey, top] : doc.items()) {
            if (!top.is_object()) {
                TdLog::w(kTag, QStringLiteral("library list entry ") +
                                   QString::fromStdString(topKey) +
                                   QStringLiteral(" is not a block, skipped"));
                result.finished = false;
                continue;
            }
            for (const auto& [libKey, lib] : top.items()) {
                // Libraries are the numbered entries; Steam keeps plain values of its own
                // beside them ("contentstatsid"), which are no library.
                if (!game_names::isAsciiDigits(QString::fromStdString(libKey))) {
                    TdLog::v(kTag, QStringLiteral("library list value ") +
                                       QString::fromStdString(libKey) +
                                       QStringLiteral(" is no library"));
                    continue;
                }
                anyLibrary = true;
                // find is used only on a block, and lib.end() marks "no path"; a numbered entry
                // that is not a block still counts as a library, so it clears finished below.
                const auto path = lib.is_object() ? lib.find("path") : lib.end();
                if (!lib.is_object() || path == lib.end() || !path->is_string()) {
                    TdLog::w(kTag, QStringLiteral("library ") + QString::fromStdString(libKey) +
                                       QStringLiteral(" has no path text, skipped"));
                    result.finished = false;
                    continue;
                }
                const QString folder = text(*path);
                if (folder.isEmpty()) {
                    TdLog::w(kTag, QStringLiteral("path empty or not exist ") + folder);
                    result.finished = false;
                    continue;
                }
                // A library that cannot be read (its drive unplugged) hides only its own
                // games: the rows under it are kept, every other row is judged by the scan.
                if (!there(folder, true)) {
                    TdLog::w(kTag, QStringLiteral("path empty or not exist ") + folder);
                    // Unlike an empty path, an unreachable one leaves finished as it is and is
                    // only recorded in skippedFolders.
                    result.skippedFolders.push_back(folder);
                    continue;
                }
                // whole adds nothing; skipped lists the library like an unreachable one; partly
                // clears finished, because a game whose manifest failed may still be installed.
                switch (
                    _findAcfFiles(folder + QStringLiteral("\\steamapps"), folder, result.apps)) {
                case LibraryRead::whole:
                    break;
                case LibraryRead::skipped:
                    result.skippedFolders.push_back(folder);
                    break;
                case LibraryRead::partly:
                    result.finished = false;
                    break;
                }
            }
        }
        // E.g. a list holding only plain values such as "contentstatsid" never sets anyLibrary, so
        // the scan is marked unfinished.
        if (!anyLibrary) {
            TdLog::w(kTag, QStringLiteral("library list names no library"));
            result.finished = false;
        }
    } catch (const std::exception& e) {
        TdLog::e(kTag,
                 QStringLiteral("_parseSteamLibraryFolders Error: ") + QString::fromUtf8(e.what()));
        result.finished = false;
    }
    return result;
}

// dir is the library's "steamapps" folder and lib the library root, passed on so game folders
// resolve under lib\steamapps\common.
WindowsSteamGames::LibraryRead WindowsSteamGames::_findAcfFiles(const QString& dir,
                                                                const QString& lib,
                                                                std::vector<LocalAppPtr>& out) {
    if (!there(dir, true)) {
        TdLog::w(kTag, QStringLiteral("library without steamapps, skipped: ") + dir);
        return LibraryRead::skipped;
    }
    const FolderListing listing = listFolder(dir);
    if (!listing.ok) {
        TdLog::w(kTag, QStringLiteral("cannot list ") + dir + QStringLiteral(", error ") +
                           QString::number(listing.error) + QStringLiteral(", skipped"));
        return LibraryRead::skipped;
    }
    LibraryRead read = LibraryRead::whole;
    for (const auto& entry : listing.entries) {
        // QString::endsWith is case-sensitive by default, so only names ending in lower-case
        // ".acf" are parsed.
        if (entry.isFolder || !entry.path.endsWith(QStringLiteral(".acf"))) continue;
        // A manifest Steam is writing, or one left empty by a crash, hides one game: the
        // others are still read, and no row is judged gone by this scan.
        try {
            // A null return (missing file, bad or ignored id, bad installdir, missing game folder)
            // is a plain skip that leaves read whole; only a throw makes it partly.
            if (auto app = _parseAppManifestFile(entry.path, lib)) out.push_back(std::move(app));
        } catch (const std::exception& e) {
            TdLog::e(kTag, QStringLiteral("_parseAppManifestFile Error, skipped: ") +
                               QString::fromUtf8(e.what()));
            read = LibraryRead::partly;
        }
    }
    return read;
}

LocalAppPtr WindowsSteamGames::_parseAppManifestFile(const QString& p, const QString& lib) {
    TdLog::v(kTag,
             QStringLiteral("_parseAppManifestFile ") + p + QStringLiteral(", in library ") + lib);
    if (!there(p)) {
        TdLog::w(kTag, QStringLiteral("_parseAppManifestFile file not exist ") + p);
        return nullptr;
    }
    const auto doc = readVdf(p);
    // ordered_json keeps file order, so begin() is the manifest's first top-level value, which
    // must be the app-state block.
    if (doc.empty() || !doc.begin()->is_object())
        throw ScanError(p + QStringLiteral(": the app state is not a block"));
    const auto& state = *doc.begin();
    const QString id = textForm(state, "appid");
    // E.g. appid "440" passes; a missing appid gives "null" and the manifest is skipped without
    // error.
    if (!game_names::isAsciiDigits(id)) {
        TdLog::w(kTag, QStringLiteral("_parseAppManifestFile appId=") + id +
                           QStringLiteral(" is not a number, skipped: ") + p);
        return nullptr;
    }
    if (ignoreAppIds.contains(id)) {
        TdLog::w(kTag,
                 QStringLiteral("_parseAppManifestFile appId=") + id + QStringLiteral(" ignore"));
        return nullptr;
    }
    const QString nameForm = textForm(state, "name");
    const QString installDir = textForm(state, "installdir");
    TdLog::v(kTag, QStringLiteral("_parseAppManifestFile file ") + id + QLatin1Char(' ') +
                       nameForm + QLatin1Char(' ') + installDir);
    // The game's folder is one folder of the library's "common": anything else (a parent
    // reference, a drive path) would lead mod files out of the library.
    if (!game_names::isOneFolderName(installDir)) {
        TdLog::w(kTag, QStringLiteral("_parseAppManifestFile installdir is not one folder name, "
                                      "skipped: ") +
                           installDir);
        return nullptr;
    }
    // E.g. lib "D:\SteamLibrary" and installdir "Foo" give "D:\SteamLibrary\steamapps\common\Foo".
    const QString folder = lib + QStringLiteral("\\steamapps\\common\\") + installDir;
    const bool exists = there(folder, true);
    TdLog::v(kTag, QStringLiteral("installPath ") + folder + QStringLiteral(" exist ") +
                       (exists ? QStringLiteral("true") : QStringLiteral("false")));
    if (!exists) return nullptr;
    // textForm above served only the log; the record needs the name as real text, and a non-text
    // name throws, which _findAcfFiles counts as a partly read library.
    const auto name = state.find("name");
    if (name == state.end() || !name->is_string())
        throw ScanError(p + QStringLiteral(": the name is not a text"));
    return _generatorSteamLocalApp(id, text(*name), folder);
}

LocalAppPtr WindowsSteamGames::_generatorSteamLocalApp(const QString& appId, const QString& name,
                                                       const QString& installPath) {
    auto app = std::make_shared<LocalApp>(appId, name, QStringLiteral("version"));
    app->platformType = 3;
    app->installPath = installPath;
    app->select = true;
    app->addTimeMillis = _nowMs();
    app->imageUri = _getImagePath(appId);
    app->iconPath = _getIconPath(appId);
    app->bgImageUri = _getBgImagePath(appId);
    app->headerImageUri = _getHeaderImagePath(appId);
    app->launchCmd = QStringLiteral("steam://rungameid/") + appId;
    return app;
}

// Suffixes are tried in order under steamPath\appcache\librarycache\<id>, e.g. id 440 with
// "_header.jpg" tests "...\librarycache\440_header.jpg"; the first existing file wins.
std::optional<QString> WindowsSteamGames::_firstCached(const QString& appId,
                                                       const QStringList& suffixes) {
    const QString base = steamPath + QStringLiteral("\\appcache\\librarycache\\") + appId;
    for (const auto& s : suffixes)
        if (there(base + s)) return base + s;
    return std::nullopt;
}

namespace {
// The local file wins when found; otherwise the CDN address is built from cdnBase, the id and
// cdnFile. step only labels the log line.
QString pictureOf(const std::optional<QString>& local, const QString& step, const QString& appId,
                  const QString& cdnFile) {
    if (local) {
        TdLog::v(kTag, step + QStringLiteral(" path=") + *local);
        return *local;
    }
    const QString uri = WindowsSteamGames::cdnBase() + QLatin1Char('/') + appId + cdnFile;
    TdLog::v(kTag, step + QStringLiteral(" netUri=") + uri);
    return uri;
}
}  // namespace

QString WindowsSteamGames::_getImagePath(const QString& appId) {
    return pictureOf(_firstCached(appId, {QStringLiteral("_library_600x900.jpg"),
                                          QStringLiteral("_library_600x900_schinese.jpg")}),
                     QStringLiteral("_getImagePath"), appId,
                     QStringLiteral("/library_600x900.jpg"));
}

// Unlike the other pictures, the icon has no CDN fallback: none when no cached "_icon.jpg" exists.
std::optional<QString> WindowsSteamGames::_getIconPath(const QString& appId) {
    return _firstCached(appId, {QStringLiteral("_icon.jpg")});
}

QString WindowsSteamGames::_getBgImagePath(const QString& appId) {
    return pictureOf(_firstCached(appId, {QStringLiteral("_library_hero.jpg"),
                                          QStringLiteral("_library_hero_schinese.jpg")}),
                     QStringLiteral("_getBgImagePath"), appId, QStringLiteral("/library_hero.jpg"));
}

QString WindowsSteamGames::_getHeaderImagePath(const QString& appId) {
    // The header tries three cached names in this order before the CDN's "/header.jpg".
    return pictureOf(
        _firstCached(appId, {QStringLiteral("_header.jpg"), QStringLiteral("_library_header.jpg"),
                             QStringLiteral("_header_schinese.jpg")}),
        QStringLiteral("_getHeaderImagePath"), appId, QStringLiteral("/header.jpg"));
}

}  // namespace tavrel
