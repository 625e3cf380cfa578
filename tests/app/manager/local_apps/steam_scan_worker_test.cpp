// The Steam scan reads and parses on a worker: while the library list is held at its open,
// the UI thread's event loop goes on; the result and the Steam folder come back to it.
#include <gtest/gtest.h>

#include <QTimer>
#include <future>
#include <thread>

#include "manager/local_apps/windows_steam_games.h"
#include "platform/seam/seam_override.h"
#include "scanner_machine_fixture.h"
#include "support/qt_test_util.h"
#include "utils/async/isolate.h"

using namespace tavrel;
using namespace tavrel::test;

namespace {

TEST(SteamScanWorker, TheListIsReadOffTheUiThreadAndTheResultComesBack) {
    MachineBuilder machine;
    ScannerMachine layout{machine};
    layout.steamGames();
    WindowsSteamGames steam{[] { return std::int64_t{42}; }};

    FaultyFiles files;
    files.gate = std::make_shared<FaultyFiles::Gate>();
    files.gate->call = "createFileW";
    files.gate->containing = u"libraryfolders.vdf";
    platform::ScopedSeamOverride<platform::FilesApi> guard(platform::setFilesApiForTest, files);
    // Should the scan stand at the gate on this very thread, it is let go after a while, so
    // the test fails instead of hanging.
    std::promise<void> over;
    std::thread rescue([gate = files.gate, until = over.get_future()] {
        if (until.wait_for(std::chrono::seconds(15)) == std::future_status::timeout) gate->open();
    });

    bool done = false;
    ScanResult result;
    // The coroutine's closure must outlive it: named, not a temporary.
    const auto body = [&]() -> QCoro::Task<> {
        result = co_await steam.scanLocalApps();
        done = true;
    };
    auto scan = body();
    ASSERT_TRUE(spinUntil([&] { return files.gate->reached(); }, 20000));
    EXPECT_FALSE(done) << "the scan ran on the UI thread";
    bool ticked = false;
    QTimer::singleShot(0, [&] { ticked = true; });
    EXPECT_TRUE(spinUntil([&] { return ticked; }, 5000)) << "the event loop stood still";

    files.gate->open();
    ASSERT_TRUE(spinUntil([&] { return done; }, 20000));
    EXPECT_EQ(idsOf(result.apps), (QStringList{QStringLiteral("1942"), QStringLiteral("570"),
                                               QStringLiteral("700"), QStringLiteral("10")}));
    EXPECT_EQ(steam.steamPath, QStringLiteral("c:/program files (x86)/steam"));
    EXPECT_TRUE(isMainIsolate());
    over.set_value();
    rescue.join();
}

}  // namespace
