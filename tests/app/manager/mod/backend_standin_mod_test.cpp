// A mod the backend stand-in serves goes the whole way through the repository: it downloads
// (trusted through the machine's certs/ folder), verifies against the catalogue's MD5, is
// put into the game folder at start and leaves the folder as it was at exit.

#include <gtest/gtest.h>

#include <QCryptographicHash>

#include "app/facility/download/download_fixture.h"
#include "facility/download/download_manager.h"
#include "manager/mod/tavrel_list.h"
#include "mod_files_fixture.h"
#include "standins/backend/backend_server.h"
#include "standins/backend/ca_store.h"
#include "support/machine_tls.h"

namespace tavrel::test {
namespace {

using standin::SampleGame;

class StandinMod : public ModFilesFixture {
protected:
    void SetUp() override {
        ModFilesFixture::SetUp();
        const auto ca = standin::StoredCa::openOrCreate(machine.root() + "/standin-data", "Test");
        writeNative(machine.root() + "/certs/standin.pem", ca.pem());
        auto leaf = ca.issueLoopbackLeaf(1);
        cert = std::move(leaf.first);
        key = std::move(leaf.second);
        server = std::make_unique<standin::BackendServer>(cert.get(), key.get(), nullptr);
        std::string error;
        ASSERT_TRUE(server->start(0, &error, nullptr)) << error;
        auto o = time.options();
        o.tls = machineTls();
        manager = std::make_unique<download::DownloadManager>(std::move(o));
    }
    void TearDown() override {
        _repo.reset();
        manager.reset();
        drainEvents();
        if (server) server->stop();
        ModFilesFixture::TearDown();
    }
    void editDeps(Windows3DModRepo::Deps& d) override {
        d.downloads = manager.get();
        d.delay = [](std::chrono::milliseconds) -> QCoro::Task<> { co_return; };
    }

    standin::Cert cert;
    standin::Key key;
    std::unique_ptr<standin::BackendServer> server;
    ManualTime time;
    std::unique_ptr<download::DownloadManager> manager;
};

TEST_F(StandinMod, ServedModInstallsVerifiesAndLeavesTheGameAsItWas) {
    const SampleGame& g = standin::sampleGames().front();
    ASSERT_EQ(g.platform, standin::SamplePlatform::steam);
    const auto* doc = server->content().file(standin::BackendContent::cataloguePath(true));
    ASSERT_TRUE(doc);
    const auto read = TavrelList::fromJson(nlohmann::ordered_json::parse(doc->bytes));
    ASSERT_TRUE(read.ok()) << read.error.toStdString();
    repo().modList = std::shared_ptr<const TavrelList>(std::make_shared<TavrelList>(*read.value));

    // The sample game listed on this machine, its folder with its program.
    const QString folder = QString::fromStdString(g.name);
    writeNative(gameNative(g.name) + "/" + g.exeName, "MZ game");
    auto app = std::make_shared<LocalApp>(QString::fromStdString(g.platformId),
                                          QString::fromStdString(g.name), QStringLiteral("1"));
    app->platformType = kSteamApp;
    app->select = true;
    app->installPath = gameWin(folder);
    apps.push_back(app);
    selected = std::make_shared<const std::vector<LocalAppPtr>>(apps);
    const Tree before = treeOf(gameNative(g.name));

    ASSERT_EQ(runTask(repo().installMod(g.catalogueId, true), 20000), ModResultEnum::success);
    const std::string cached = readNative(archiveNative(g.catalogueId));
    EXPECT_EQ(cached, server->content().file(standin::BackendContent::modPath(g))->bytes);
    const auto& bean = *read.value->games.front();
    EXPECT_EQ(QString::fromLatin1(QCryptographicHash::hash(QByteArray::fromStdString(cached),
                                                           QCryptographicHash::Md5)
                                      .toHex()),
              bean.modFile->md5);
    ASSERT_EQ(stored().size(), 1u);
    EXPECT_EQ(stored()[0]->gameId, g.catalogueId);
    EXPECT_EQ(stored()[0]->modVersion, g.modVersion);

    // Game start in 3D: the archive's files beside the game's program, with the tag file.
    ASSERT_TRUE(runTask(repo().addModFileForGame(g.catalogueId), 20000));
    const Tree placed = treeOf(gameNative(g.name));
    for (const char* name : {"dxgi.dll", "ReShade.ini", "Stereo3D.ini",
                             "reshade-shaders/Shaders/Stereo3D.fx", "modVersion.st"})
        EXPECT_TRUE(placed.contains(name)) << name;
    EXPECT_TRUE(placed.at("dxgi.dll").find("sample 3D mod for " + g.name) != std::string::npos);

    // Game exit: the folder as it was before.
    ASSERT_TRUE(runTask(repo().deleteModFileForGame(g.catalogueId), 20000));
    EXPECT_EQ(treeOf(gameNative(g.name)), before);
}

}  // namespace
}  // namespace tavrel::test
