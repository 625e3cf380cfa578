// The repository's start-up with a game page opening meanwhile, against a loopback HTTPS
// backend: the start-up's load serves the page, so the backend is asked once; a failed
// start-up load is tried once more, by the age test, and not by the page.

#include <gtest/gtest.h>

#include "catalogue_chain_fixture.h"

using namespace tavrel;
using namespace tavrel::test;

namespace {

struct PageLoad {
    bool done = false;
    ModResultEnum result = ModResultEnum::success;
};
QCoro::Task<> openPage(Windows3DModRepo& repo, PageLoad& out) {
    out.result = co_await repo.loadModListForOpeningPage();
    out.done = true;
}
QCoro::Task<> reloadControl(Windows3DModRepo& repo, PageLoad& out) {
    out.result = co_await repo.reloadModList();
    out.done = true;
}

TEST(CatalogueStartup, APageOpenedDuringStartUpTakesItsLoadAndOnlyTheAgeTestRetries) {
    struct Case {
        const char* name;
        bool served;
        std::size_t urlCalls, catalogueGets;  // once start-up and its age test are over
        ModResultEnum pageResult;
    };
    const Case cases[] = {
        {"catalogue served", true, 1, 1, ModResultEnum::success},
        {"catalogue refused", false, 2, 2, ModResultEnum::jsonLoadFailed},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Chain chain;
        chain.answerUrl("/a.json");
        chain.backend.answer("GET", "/a.json",
                             c.served ? Answer{.body = catalogueDoc({1})} : Answer{.status = 500});
        LogCapture log;
        const auto lines = [&](const char* text) {
            return log.messages(QStringLiteral("DEBUG"), QStringLiteral("Windows3DModRepo"))
                .filter(QString::fromLatin1(text))
                .size();
        };

        // The page opens before the repository starts, as the app's window comes first.
        PageLoad page;
        auto pageTask = openPage(*chain.repo, page);
        drainEvents();
        EXPECT_EQ(chain.requestsTo(kGameFileUrlPath), 0u) << "the page waits for the start-up";
        runTask(chain.repo->init(), 30000);
        ASSERT_TRUE(spinUntil([&] { return page.done; }, 30000));
        EXPECT_EQ(page.result, c.pageResult);

        // The age test ends the start-up: fresh, it reloads nothing; after a failed load it
        // reloads once (the failure's stack is symbolised on a worker first: seconds on a
        // loaded machine).
        ASSERT_TRUE(spinUntil(
            [&] {
                return c.served ? lines(", need not update") == 1
                                : lines("loadModJsonFromNetwork end") == 2;
            },
            30000));
        drainEvents();
        EXPECT_EQ(chain.requestsTo(kGameFileUrlPath), c.urlCalls);
        EXPECT_EQ(chain.catalogueRequests(), c.catalogueGets);
        EXPECT_EQ(chain.refreshTime(), c.served ? kStartMs : 0);

        // The reload control still asks again.
        PageLoad reload;
        auto reloadTask = reloadControl(*chain.repo, reload);
        ASSERT_TRUE(spinUntil([&] { return reload.done; }, 30000));
        EXPECT_EQ(chain.requestsTo(kGameFileUrlPath), c.urlCalls + 1);
        EXPECT_EQ(chain.catalogueRequests(), c.catalogueGets + 1);

        // A page opened after the start-up reloads as well.
        PageLoad later;
        auto laterTask = openPage(*chain.repo, later);
        ASSERT_TRUE(spinUntil([&] { return later.done; }, 30000));
        EXPECT_EQ(chain.catalogueRequests(), c.catalogueGets + 2);
    }
}

}  // namespace
