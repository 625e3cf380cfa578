#pragma once

#include <QString>
#include <QStringList>
#include <functional>
#include <optional>

#include "manager/local_apps/windows_apps_interface.h"

namespace tavrel {

// Steam games: the library list "libraryfolders.vdf" under the Steam folder of the registry,
// and every ".acf" manifest of every library. Log tag "steam".
class WindowsSteamGames : public WindowsAppsInterface {
public:
    static WindowsSteamGames& getInstance();
    explicit WindowsSteamGames(std::function<std::int64_t()> nowMs = {});

    std::int64_t platformType() const override { return 3; }
    QCoro::Task<ScanResult> scanLocalApps() override;

    // The scan, without waiting on anything.
    ScanResult scanNow();

    // The Steam image CDN's address of a game's pictures: base + "/" + app id.
    static QString cdnBase();

    QString steamPath;
    const QStringList ignoreAppIds{QStringLiteral("228980"), QStringLiteral("1007")};

private:
    // The scan's steps.
    QString _getSteamPath();
    ScanResult _parseSteamLibraryFolders(const QString& root);
    // How much of a library was read: all of it; none (its "steamapps" missing or not
    // listable); all but manifests that could not be read.
    enum class LibraryRead { whole, skipped, partly };
    // Appends the records of one library's "steamapps" folder.
    LibraryRead _findAcfFiles(const QString& dir, const QString& lib,
                              std::vector<LocalAppPtr>& out);
    LocalAppPtr _parseAppManifestFile(const QString& path, const QString& lib);
    LocalAppPtr _generatorSteamLocalApp(const QString& appId, const QString& name,
                                        const QString& installPath);
    QString _getImagePath(const QString& appId);
    std::optional<QString> _getIconPath(const QString& appId);
    QString _getBgImagePath(const QString& appId);
    QString _getHeaderImagePath(const QString& appId);
    std::optional<QString> _firstCached(const QString& appId, const QStringList& suffixes);
    std::function<std::int64_t()> _nowMs;
};

}  // namespace tavrel
