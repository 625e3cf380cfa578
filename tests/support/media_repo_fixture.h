#pragma once

// A video library store over a fresh machine and database: the reader and the thumbnail
// maker are whatever the test hands in. Videos live below C:\videos, pictures in
// C:\thumbs.

#include <QByteArray>
#include <QString>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>

#include "facility/media_info/media_info.h"
#include "facility/thumbnail/video_thumbnailer.h"
#include "manager/database/database_mgr.h"
#include "manager/media/windows_3d_media_repo.h"
#include "support/machine_fixture.h"
#include "support/qt_test_util.h"
#include "utils/app_paths.h"

namespace tavrel::test {

class MediaRepoFixture {
public:
    // `reader` is handed to the store at start-up (null: a reader that never loaded).
    MediaRepoFixture(std::function<std::unique_ptr<IMediaInfo>()> makeReader,
                     std::shared_ptr<IVideoThumbnailer> thumbnailer,
                     std::chrono::milliseconds probeTimeLimit = std::chrono::seconds(20)) {
        std::filesystem::create_directories(machine.driveC() + "/db");
        std::filesystem::create_directories(machine.driveC() + "/videos");
        dbMgr = std::make_unique<DatabaseManager>(
            [] { return std::optional<QString>(QStringLiteral("C:\\db")); });
        runTask(dbMgr->init());
        Windows3DMediaRepo::Deps d;
        d.databaseManager = dbMgr.get();
        d.makeReader = std::move(makeReader);
        d.thumbnailer = std::move(thumbnailer);
        d.nowMs = [this] { return ++clock; };
        d.probeTimeLimit = probeTimeLimit;
        d.thumbnailFolder = [] { return QStringLiteral("C:\\thumbs"); };
        d.createThumbnailFolder = [this] {
            ++folderCreations;
            std::filesystem::create_directories(machine.driveC() + "/thumbs");
        };
        repo = std::make_unique<Windows3DMediaRepo>(std::move(d));
    }

    // The Windows-form path of a video below C:\videos, and its place on this system.
    static QString winVideo(const QString& name) { return QStringLiteral("C:\\videos\\") + name; }
    std::string nativeVideo(const QString& name) const {
        return machine.driveC() + "/videos/" + name.toStdString();
    }
    static QString native(const QString& windowsPath) {
        return nativePath(windowsPath).value_or(QString());
    }
    std::string nativeThumbs() const { return machine.driveC() + "/thumbs"; }

    PickedFile writeVideo(const QString& name, const std::string& bytes = "video") {
        writeNative(nativeVideo(name), bytes);
        return PickedFile{name, winVideo(name), static_cast<std::int64_t>(bytes.size())};
    }

    static QByteArray readNative(const std::string& path) {
        std::ifstream in(path, std::ios::binary);
        std::stringstream s;
        s << in.rdbuf();
        return QByteArray::fromStdString(s.str());
    }

    std::vector<Windows3DMedia> records() const {
        const auto list = repo->mediaList.value();
        return list ? *list : std::vector<Windows3DMedia>{};
    }

    MachineBuilder machine;
    std::unique_ptr<DatabaseManager> dbMgr;
    std::unique_ptr<Windows3DMediaRepo> repo;
    std::int64_t clock = 1000;
    int folderCreations = 0;
};

}  // namespace tavrel::test
