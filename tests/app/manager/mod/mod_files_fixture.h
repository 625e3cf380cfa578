#pragma once

// Games with installed mods on a small machine: archives made here with libzip, folders
// compared as trees of names, kinds and bytes, and one builder for a game whose mod is
// installed (record, listed game, cached archive, optionally files already placed).

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zip.h>

#include <QString>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "../database/db_fixture.h"
#include "manager/database/database_mgr.h"
#include "manager/mod/windows_3d_mod_repo.h"
#include "support/machine_fixture.h"
#include "support/qt_test_util.h"
#include "windows_3d_mod_repo_test_peer.h"

namespace tavrel::test {

namespace fs = std::filesystem;

// ---- archives ----

struct ZipItem {
    std::string name;
    std::string content;
    bool folder = false;
    std::uint64_t zeros = 0;  // instead of content: this many zero bytes, generated
};

namespace detail {
struct ZeroSource {
    std::uint64_t size, pos = 0;
};
inline zip_int64_t zeroCallback(void* state, void* data, zip_uint64_t len, zip_source_cmd_t cmd) {
    auto* z = static_cast<ZeroSource*>(state);
    switch (cmd) {
    case ZIP_SOURCE_OPEN:
        z->pos = 0;
        return 0;
    case ZIP_SOURCE_READ: {
        const auto n = std::min<std::uint64_t>(len, z->size - z->pos);
        std::memset(data, 0, n);
        z->pos += n;
        return static_cast<zip_int64_t>(n);
    }
    case ZIP_SOURCE_CLOSE:
        return 0;
    case ZIP_SOURCE_STAT: {
        auto* st = static_cast<zip_stat_t*>(data);
        zip_stat_init(st);
        st->size = z->size;
        st->valid |= ZIP_STAT_SIZE;
        return sizeof(zip_stat_t);
    }
    case ZIP_SOURCE_FREE:
        delete z;
        return 0;
    case ZIP_SOURCE_SUPPORTS:
        return zip_source_make_command_bitmap(ZIP_SOURCE_OPEN, ZIP_SOURCE_READ, ZIP_SOURCE_CLOSE,
                                              ZIP_SOURCE_STAT, ZIP_SOURCE_FREE, -1);
    default:
        return -1;
    }
}
}  // namespace detail

// Writes a ZIP archive at a native path; names are stored exactly as given.
inline void makeZip(const std::string& native, const std::vector<ZipItem>& items) {
    fs::create_directories(fs::path(native).parent_path());
    int err = 0;
    zip_t* za = zip_open(native.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &err);
    ASSERT_NE(za, nullptr) << err;
    for (const auto& it : items) {
        if (it.folder) {
            ASSERT_GE(zip_dir_add(za, it.name.c_str(), ZIP_FL_ENC_UTF_8), 0) << it.name;
            continue;
        }
        zip_source_t* src =
            it.zeros
                ? zip_source_function(za, detail::zeroCallback, new detail::ZeroSource{it.zeros})
                : zip_source_buffer(za, it.content.data(), it.content.size(), 0);
        ASSERT_NE(src, nullptr);
        const zip_int64_t index = zip_file_add(za, it.name.c_str(), src, ZIP_FL_ENC_UTF_8);
        ASSERT_GE(index, 0) << it.name << ": " << zip_strerror(za);
        if (it.zeros)
            zip_set_file_compression(za, static_cast<zip_uint64_t>(index), ZIP_CM_DEFLATE, 1);
    }
    ASSERT_EQ(zip_close(za), 0) << zip_strerror(za);
}

// Rewrites the declared uncompressed size of every entry (local and central headers).
inline void patchDeclaredSizes(const std::string& native, std::uint32_t size) {
    std::fstream f(native, std::ios::in | std::ios::out | std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(f)), {});
    auto put = [&](std::size_t at) {
        for (int i = 0; i < 4; ++i) bytes[at + i] = static_cast<char>((size >> (8 * i)) & 0xFF);
    };
    for (std::size_t i = 0; i + 46 < bytes.size(); ++i) {
        if (bytes.compare(i, 4, "PK\x03\x04", 4) == 0) put(i + 22);
        if (bytes.compare(i, 4, "PK\x01\x02", 4) == 0) put(i + 24);
    }
    f.seekp(0);
    f.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// ---- trees ----

// Every entry below a native folder: relative name → kind and bytes (a link's target).
using Tree = std::map<std::string, std::string>;
inline Tree treeOf(const std::string& root) {
    Tree t;
    std::error_code ec;
    if (!fs::exists(fs::symlink_status(root, ec))) return t;
    for (auto it = fs::recursive_directory_iterator(root, ec);
         it != fs::recursive_directory_iterator(); it.increment(ec)) {
        const auto rel = fs::relative(it->path(), root).generic_string();
        const auto st = it->symlink_status();
        if (fs::is_symlink(st)) {
            t[rel] = "link:" + fs::read_symlink(it->path()).string();
            it.disable_recursion_pending();
        } else if (fs::is_directory(st)) {
            t[rel] = "folder";
        } else {
            std::ifstream in(it->path(), std::ios::binary);
            t[rel] = "file:" + std::string((std::istreambuf_iterator<char>(in)), {});
        }
    }
    return t;
}

inline std::string readNative(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), {});
}

// ---- the repository over a machine with games ----

class ModFilesFixture : public DbFixture {
protected:
    static constexpr std::int64_t kGameId = 1;
    static constexpr std::int64_t kSteamIndex = 1;  // GamePlatformType::steam
    static constexpr std::int64_t kSteamApp = 3;    // LocalApp's Steam

    void SetUp() override {
        DbFixture::SetUp();
        driveD = machine.drive('d');
        dbMgr =
            std::make_unique<DatabaseManager>([] { return std::optional<QString>(winFolder()); });
        runTask(dbMgr->init());
        ASSERT_TRUE(dbMgr->hasDatabase());
    }

    // Other ways to reach drive D's folders: drive E mapped onto the same folder, a folder
    // link D:\Lib to D:\Games, and drive Z on the whole Linux tree (Wine's own mapping), so
    // Z:\<machine>\drive_d\Games\G is D:\Games\G.
    void aliasDrives() {
        fs::create_directory_symlink("../drive_d", machine.root() + "/dosdevices/e:");
        fs::create_directory_symlink("/", machine.root() + "/dosdevices/z:");
        fs::create_directory_symlink("Games", driveD + "/Lib");
    }
    // D:\Games\<name> as drive Z spells it.
    QString viaZ(const QString& name = QStringLiteral("G")) const {
        QString root = QString::fromStdString(fs::canonical(machine.root()).string());
        root.replace(u'/', u'\\');
        return QStringLiteral("Z:") + root + QStringLiteral("\\drive_d\\Games\\") + name;
    }

    // The placement records both editions share.
    static constexpr const char* kStore = "C:\\shared\\placements";
    std::string storeNative() const { return machine.driveC() + "/shared/placements"; }
    // The records in the store, without the lock files beside them.
    Tree storeRecords() const {
        Tree t = treeOf(storeNative());
        std::erase_if(t, [](const auto& e) { return e.first.ends_with(".lock"); });
        return t;
    }

    // The app's own data folder: C:\own on this machine.
    static QString ownDir(const QString& sub) { return QStringLiteral("C:\\own\\") + sub; }
    std::string ownNative() const { return machine.driveC() + "/own"; }
    std::string gameNative(const std::string& name = "G") const {
        return driveD + "/Games/" + name;
    }
    static QString gameWin(const QString& name = QStringLiteral("G")) {
        return QStringLiteral("D:\\Games\\") + name;
    }
    std::string archiveNative(std::int64_t gameId = kGameId) const {
        return ownNative() + "/mod_" + std::to_string(gameId) + "/mod";
    }

    struct GameSpec {
        std::int64_t gameId = kGameId;
        QString folder = QStringLiteral("G");
        QString appId = QStringLiteral("101");
        QString modRelativePath = QStringLiteral("G");
        std::optional<std::int64_t> modVersion = 3;
        bool listed = true;
        std::vector<ZipItem> mod = {{"dxgi.dll", "MOD-DXGI"},
                                    {"reshade-shaders/", "", true},
                                    {"reshade-shaders/a.fx", "shader a"},
                                    {"addon/x.addon", "addon x"}};
        std::function<void(TavrelGameDao&)> editRecord;
    };

    // A stored record, its listed game and the cached archive.
    void addGame(const GameSpec& g) {
        TavrelGameDao r(g.gameId, QStringLiteral("Game ") + QString::number(g.gameId), kSteamIndex,
                        1, 0);
        r.platformGameId = g.appId;
        r.modRelativePath = g.modRelativePath;
        r.modVersion = g.modVersion;
        if (g.editRecord) g.editRecord(r);
        auto& db = dbMgr->database();
        db.writeTxnSync([&] { db.tavrelGameDaos().put(r); });
        fs::create_directories(gameNative(g.folder.toStdString()));
        auto app = std::make_shared<LocalApp>(g.appId, QStringLiteral("App ") + g.appId,
                                              QStringLiteral("1"));
        app->platformType = kSteamApp;
        app->select = true;
        app->installPath = gameWin(g.folder);
        app->use3D = true;
        if (g.listed) apps.push_back(app);
        makeZip(archiveNative(g.gameId), g.mod);
        selected = std::make_shared<const std::vector<LocalAppPtr>>(apps);
    }

    class NoSteps : public ModCatalogueSteps {
    public:
        void initHttpClients(Windows3DModRepo&) override {}
        QCoro::Task<> reloadModList(Windows3DModRepo&) override { co_return; }
        QCoro::Task<> deleteMods(Windows3DModRepo&, std::vector<TavrelGameDaoPtr>) override {
            co_return;
        }
        QCoro::Task<> autoCheckAndUpdateMods(Windows3DModRepo&) override { co_return; }
    };

    // What a derived fixture adds to the repository's dependencies.
    virtual void editDeps(Windows3DModRepo::Deps&) {}

    // A repository with the stored records loaded and the lists computed.
    Windows3DModRepo& repo() {
        if (!_repo) {
            Windows3DModRepo::Deps deps{dbMgr.get(), &selected, std::make_unique<NoSteps>(), true};
            deps.clearUse3D = [this](LocalApp app) -> QCoro::Task<> {
                cleared.push_back(app.appId);
                co_return;
            };
            deps.reportEvent = [this](QString name, nlohmann::ordered_json params) {
                reports.push_back({name, params});
            };
            deps.ownDataDir = &ownDir;
            deps.placementStore = QString::fromUtf8(kStore);
            editDeps(deps);
            _repo = std::make_unique<Windows3DModRepo>(std::move(deps));
            runTask(peerOf(*_repo)._loadSupportGamesFromDb());
        }
        return *_repo;
    }

    // The other edition places game `gameId`'s mod: data of its own (a copy of this
    // edition's mod folder in C:\own2) and the same shared records. True when it placed.
    bool placeAsTheOtherEdition(long long gameId) {
        std::filesystem::create_directories(machine.driveC() + "/own2");
        std::filesystem::copy(ownNative() + "/mod_1", machine.driveC() + "/own2/mod_1",
                              std::filesystem::copy_options::recursive |
                                  std::filesystem::copy_options::overwrite_existing);
        Windows3DModRepo::Deps deps{dbMgr.get(), &selected, std::make_unique<NoSteps>(), true};
        deps.clearUse3D = [](LocalApp) -> QCoro::Task<> { co_return; };
        deps.reportEvent = [](QString, nlohmann::ordered_json) {};
        deps.ownDataDir = [](const QString& s) { return QStringLiteral("C:\\own2\\") + s; };
        deps.placementStore = QString::fromUtf8(kStore);
        Windows3DModRepo other(std::move(deps));
        runTask(peerOf(other)._loadSupportGamesFromDb());
        return runTask(other.addModFileForGame(gameId));
    }

    // Game 1 with a config file below its install folder: cfg/settings.ini.
    void addConfigGame(const std::function<void(TavrelGameDao&)>& edit = {}) {
        GameSpec g;
        g.editRecord = [edit](TavrelGameDao& r) {
            r.useConfigFile = true;
            r.configPathType = 1;
            r.configRelativePath = QStringLiteral("cfg/settings.ini");
            if (edit) edit(r);
        };
        addGame(g);
        fs::create_directories(gameNative() + "/cfg");
    }

    std::vector<TavrelGameDaoPtr> stored() {
        return dbMgr->database().tavrelGameDaos().findAllNow();
    }

    std::unique_ptr<DatabaseManager> dbMgr;
    std::string driveD;
    std::vector<LocalAppPtr> apps;
    Observable<SharedList<LocalAppPtr>> selected{
        std::make_shared<const std::vector<LocalAppPtr>>()};
    std::vector<QString> cleared;
    std::vector<std::pair<QString, nlohmann::ordered_json>> reports;
    std::unique_ptr<Windows3DModRepo> _repo;
};

}  // namespace tavrel::test
