/*
 * Runs the WMI getters of WindowsAPI against the fake COM layer of DeviceFakes. It checks both the
 * string each getter returns and the bookkeeping the fake keeps: initialise and uninitialise
 * counts, live interfaces, cleared variants and the queries sent. Each test sets the fake's
 * classes, result codes and failure flags before it calls one getter, so the fake must be fully
 * configured first. The tables build a fresh DeviceFakes for each case, so no count carries over
 * from one row to the next. Whenever the getter cannot read a value, the expected answer is an
 * empty string, never an error.
 */
#include <gtest/gtest.h>

#include "device_fakes_fixture.h"
#include "utils/windows_api.h"

namespace tavrel::test {
namespace {

// The fake serves objects keyed by the full query text, so these strings must match the getters'
// WQL exactly, spaces and case included.
const std::u16string kBoardQuery = u"SELECT * FROM Win32_BaseBoard";
const std::u16string kGpuQuery = u"SELECT * FROM Win32_VideoController";
const std::u16string kMacQuery =
    u"SELECT MACAddress FROM Win32_NetworkAdapterConfiguration WHERE IPEnabled = TRUE";

class WmiTest : public ::testing::Test {
protected:
    DeviceFakes fakes;
    FakeComApi& com = fakes.com;

    // Run after a getter: every interface the fake handed out must have been released exactly
    // once, and no uninitialise may come while any of them was still live.
    void expectBalanced() {
        EXPECT_EQ(com.counters.live, 0) << "an interface was not released";
        EXPECT_EQ(com.counters.overReleased, 0);
        EXPECT_EQ(com.uninitWithLive, 0) << "COM went before an interface";
    }
};

// The COM state of the calling thread decides whether the getter runs and how often it
// uninitialises.
TEST_F(WmiTest, ComStatesBalanceInitialisation) {
    struct Case {
        const char* name;
        std::optional<std::uint32_t> before;  // apartment the thread is already in
        HResult createResult;
        QString expected;
        int uninits;
        int initsAfter;
    };
    // Traced by row. On a fresh thread, the getter's one uninitialise leaves 0 inits. On a thread
    // already in the STA, the test's own init (1) remains after the getter's single uninitialise.
    // In the MTA, the getter returns empty without uninitialising. When the locator cannot be
    // created, the getter still uninitialises once.
    const Case cases[] = {
        {"fresh thread", std::nullopt, kS_OK, QStringLiteral("BSN-1"), 1, 0},
        {"already STA", kCOINIT_APARTMENTTHREADED, kS_OK, QStringLiteral("BSN-1"), 1, 1},
        {"MTA refuses", kCOINIT_MULTITHREADED, kS_OK, QStringLiteral(""), 0, 1},
        {"no locator", std::nullopt, kREGDB_E_CLASSNOTREG, QStringLiteral(""), 1, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        DeviceFakes local;
        FakeComApi& api = local.com;
        if (c.before) api.coInitializeEx(nullptr, *c.before);
        api.createResult = c.createResult;
        // One board object whose SerialNumber is "BSN-1", so every run that reaches the query
        // answers that.
        api.classes[kBoardQuery] = {{{{u"SerialNumber", u"BSN-1"}}}};
        EXPECT_EQ(WindowsAPI::getMotherBoardSn(), c.expected);
        EXPECT_EQ(api.uninitCalls, c.uninits);
        EXPECT_EQ(api.inits, c.initsAfter);
        EXPECT_EQ(api.counters.live, 0);
    }
}

TEST_F(WmiTest, ConnectAndBlanketFailuresReleaseEverything) {
    // Connect fails in one pass and the proxy blanket in the other. Either way no query is sent,
    // and everything made so far is released before COM is uninitialised.
    for (const bool failBlanket : {false, true}) {
        SCOPED_TRACE(failBlanket ? "blanket" : "connect");
        DeviceFakes local;
        (failBlanket ? local.com.blanketResult : local.com.connectResult) = kE_FAIL;
        local.com.classes[kGpuQuery] = {{{{u"Name", u"GPU"}}}};
        EXPECT_EQ(WindowsAPI::getGpuModel(), QStringLiteral(""));
        EXPECT_EQ(local.com.uninitCalls, 1);
        EXPECT_EQ(local.com.counters.live, 0);
        EXPECT_EQ(local.com.uninitWithLive, 0);
        EXPECT_TRUE(local.com.queries.empty());
    }
}

TEST_F(WmiTest, FirstObjectOfClassAndItsBlanket) {
    // Two adapters are offered, but only the first one's Name may be read.
    com.classes[kGpuQuery] = {{{{u"Name", u"First GPU"}}}, {{{u"Name", u"Second GPU"}}}};
    EXPECT_EQ(WindowsAPI::getGpuModel(), QStringLiteral("First GPU"));
    EXPECT_EQ(com.counters.objectsRead, 1) << "only the first adapter is read";
    // The blanket the fake recorded on the services proxy must be exactly these five values, in
    // this order.
    EXPECT_EQ(com.blanket, (std::vector<std::uint32_t>{10, 0, 3, 3, 0}));
    EXPECT_EQ(com.uninitCalls, 1);
    expectBalanced();
}

TEST_F(WmiTest, MissingNullOrFailedPropertyGivesEmpty) {
    struct Case {
        const char* name;
        std::vector<FakeWmiObject> objects;
        HResult queryResult;
    };
    // Each row is a different way of having no serial: a null property, no object at all, a get
    // that fails (the true flag), and a query refused with an error code. In every row the cleared
    // variants must still equal the objects read.
    const Case cases[] = {
        {"null serial", {{{{u"SerialNumber", std::nullopt}}}}, kS_OK},
        {"no object", {}, kS_OK},
        {"get fails", {{{{u"SerialNumber", u"X"}}, true}}, kS_OK},
        {"query rejected", {{{{u"SerialNumber", u"X"}}}}, kWBEM_E_INVALID_QUERY},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        DeviceFakes local;
        local.com.classes[kBoardQuery] = c.objects;
        local.com.queryResult = c.queryResult;
        EXPECT_EQ(WindowsAPI::getMotherBoardSn(), QStringLiteral(""));
        EXPECT_EQ(local.com.uninitCalls, 1);
        EXPECT_EQ(local.com.counters.live, 0);
        EXPECT_EQ(local.com.counters.variantsCleared, local.com.counters.objectsRead);
    }
}

TEST_F(WmiTest, MacIsTheFirstAdapterThatHasOne) {
    // Null and empty MAC values are skipped, so the third adapter wins. The count of 3 shows that
    // the fourth is never read.
    com.classes[kMacQuery] = {
        {{{u"MACAddress", std::nullopt}}},
        {{{u"MACAddress", u""}}},
        {{{u"MACAddress", u"00:1A:2B:3C:4D:5E"}}},
        {{{u"MACAddress", u"AA:AA:AA:AA:AA:AA"}}},
    };
    EXPECT_EQ(WindowsAPI::getMacAddress(), QStringLiteral("00:1A:2B:3C:4D:5E"));
    EXPECT_EQ(com.counters.objectsRead, 3) << "the adapter after the match is not read";
    EXPECT_EQ(com.counters.variantsCleared, 3);
    EXPECT_EQ(com.queries, std::vector<std::u16string>{kMacQuery});
    expectBalanced();
}

TEST_F(WmiTest, NoAdapterWithMacGivesEmpty) {
    // The first object's get fails and the second holds null, so both are read and neither gives a
    // MAC.
    com.classes[kMacQuery] = {{{{u"MACAddress", std::nullopt}}, true},
                              {{{u"MACAddress", std::nullopt}}}};
    EXPECT_EQ(WindowsAPI::getMacAddress(), QStringLiteral(""));
    EXPECT_EQ(com.counters.objectsRead, 2);
    expectBalanced();
}

}  // namespace
}  // namespace tavrel::test
