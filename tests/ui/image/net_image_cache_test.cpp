/*
 * Tests NetImageCache over an ImageFetcher that talks to a LoopbackBackend serving leaves from a
 * test CA. Fixture builds the fetcher from its options and then a cache over that fetcher. Its
 * load helper answers through a fresh cache on each call, so no pixmap kept in memory can answer,
 * and returns whatever the callback delivered. Each failure case expects a callback carrying a
 * null pixmap rather than no call at all. Request counts are read at both the backend and the
 * fetcher, to show that refused sources never reach the network.
 */
#include "ui/image/net_image_cache.h"

#include <gtest/gtest.h>

#include <QBuffer>
#include <QImage>
#include <QLabel>
#include <QTemporaryDir>
#include <memory>
#include <optional>

#include "facility/net/image_fetcher.h"
#include "support/loopback_backend.h"
#include "support/machine_fixture.h"
#include "support/qt_test_util.h"
#include "support/test_ca.h"

using namespace tavrel;
using namespace std::chrono_literals;
using test::Answer;
using test::LoopbackBackend;
using test::spinUntil;
using test::TestCa;

namespace {

// Encodes a solid-colour image as PNG bytes in memory, returned as std::string so it can serve as
// an Answer body or as a file's contents.
std::string pngOf(QSize size, QColor color) {
    QImage image(size, QImage::Format_ARGB32);
    image.fill(color);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes.toStdString();
}

// A PNG header announcing `w` x `h` pixels, followed by nothing decodable.
std::string pngHeaderOnly(quint32 w, quint32 h) {
    // Starts from a real 1x1 PNG and overwrites the IHDR width and height, which sit at bytes 16
    // and 20 after the 8-byte signature and the 8-byte chunk header, so the pixel data still holds
    // only one pixel.
    std::string s = pngOf({1, 1}, Qt::red);
    auto put = [&s](std::size_t at, quint32 v) {
        // Writes most significant byte first: put(16, 5000) stores 00 00 13 88.
        for (int i = 0; i < 4; ++i) s[at + i] = static_cast<char>((v >> (24 - 8 * i)) & 0xFF);
    };
    put(16, w);
    put(20, h);
    return s;
}

struct Fixture {
    // Defaults are a trusted leaf, no disk cache and an 8 MiB body cap; both timeouts are 10 s.
    explicit Fixture(TestCa::Leaf leaf = TestCa::Leaf::trusted, bool diskCache = false,
                     qint64 maxBody = 8 * 1024 * 1024)
        : backend(leaf) {
        net::ImageFetchOptions o;
        o.tls = TestCa::shared().clientTls();
        o.connectTimeout = 10s;
        o.receiveTimeout = 10s;
        o.maxBodyBytes = maxBody;
        // The disk cache uses the temporary folder, which is declared first and so exists before
        // this body runs and outlives the fetcher.
        if (diskCache) o.diskCacheDir = dir.path();
        fetcher = std::make_unique<net::ImageFetcher>(o);
        cache = std::make_unique<ui::NetImageCache>(fetcher.get());
    }

    QString url(const std::string& path) const {
        return backend.baseUrl() + QString::fromStdString(path);
    }

    // Loads through a fresh cache (no pixmaps kept) and waits for the answer.
    std::optional<QPixmap> load(const QString& source, QSize size = {}) {
        // The cache and the owner are local, so both are gone when this returns; if no answer
        // comes within the spin limit, the result is std::nullopt.
        ui::NetImageCache fresh(fetcher.get());
        QObject owner;
        std::optional<QPixmap> got;
        fresh.load(&owner, source, size, [&got](const QPixmap& p) { got = p; });
        spinUntil([&got] { return got.has_value(); }, 20000);
        return got;
    }

    QTemporaryDir dir;
    LoopbackBackend backend;
    std::unique_ptr<net::ImageFetcher> fetcher;
    // Declared after the fetcher, so it is destroyed first, while the raw fetcher pointer it holds
    // is still valid.
    std::unique_ptr<ui::NetImageCache> cache;
};

TEST(NetImageCache, AServedPngArrivesScaledToTheDisplaySize) {
    Fixture f;
    f.backend.answer(
        "GET", "/cover.png",
        Answer{.contentType = "image/png", .body = pngOf({40, 60}, QColor(10, 200, 30))});
    // A 40x60 PNG asked for at 20x30 must come back at exactly that size; since the fill is solid,
    // the centre pixel (10, 15) keeps the served colour.
    const auto got = f.load(f.url("/cover.png"), QSize(20, 30));
    ASSERT_TRUE(got.has_value());
    ASSERT_FALSE(got->isNull());
    EXPECT_EQ(got->size(), QSize(20, 30));
    EXPECT_EQ(got->toImage().pixelColor(10, 15), QColor(10, 200, 30));
}

TEST(NetImageCache, EveryFailureIsANullPixmap) {
    struct Case {
        const char* name;
        Answer answer;
        TestCa::Leaf leaf = TestCa::Leaf::trusted;
    };
    // Plain http on port 1, used as the target of a redirect that must be refused.
    const std::string otherHost = "http://127.0.0.1:1/x.png";
    // A 404, a valid signature followed by junk, a header announcing 5000x4000 = 20,000,000
    // pixels, a redirect to plain http, and a good PNG served with a self-signed leaf.
    Case cases[] = {
        {"404", Answer{.status = 404, .contentType = "text/plain", .body = "no"}},
        {"corrupt body", Answer{.contentType = "image/png", .body = "\x89PNG\r\n\x1a\nnot really"}},
        {"too many pixels", Answer{.contentType = "image/png", .body = pngHeaderOnly(5000, 4000)}},
        {"redirect to http",
         Answer{.status = 302, .contentType = "text/plain", .headers = {{"Location", otherHost}}}},
        {"leaf from another CA", Answer{.contentType = "image/png", .body = pngOf({4, 4}, Qt::red)},
         TestCa::Leaf::selfSigned},
    };
    for (Case& c : cases) {
        SCOPED_TRACE(c.name);
        Fixture f(c.leaf);
        f.backend.answer("GET", "/x.png", c.answer);
        const auto got = f.load(f.url("/x.png"));
        ASSERT_TRUE(got.has_value());
        EXPECT_TRUE(got->isNull());
    }
}

TEST(NetImageCache, RedirectsAreFollowedOnlyOverHttpsAndOnlyThreeTimes) {
    Fixture f;
    const std::string png = pngOf({4, 4}, Qt::blue);
    // Builds the chain /r0 -> /r1 -> /r2 -> /r3 -> /r4, where /r4 is the image: starting at /r1
    // takes three redirects, starting at /r0 takes four.
    for (int i = 0; i < 4; ++i) {
        f.backend.answer(
            "GET", "/r" + std::to_string(i),
            Answer{.status = 302,
                   .contentType = "text/plain",
                   .headers = {{"Location", f.url("/r" + std::to_string(i + 1)).toStdString()}}});
    }
    f.backend.answer("GET", "/r4", Answer{.contentType = "image/png", .body = png});
    // Three hops reach the image, four are refused.
    EXPECT_FALSE(f.load(f.url("/r1"))->isNull());
    EXPECT_TRUE(f.load(f.url("/r0"))->isNull());
}

TEST(NetImageCache, OtherSchemesMakeNoRequest) {
    Fixture f;
    f.backend.answer("GET", "/x.png",
                     Answer{.contentType = "image/png", .body = pngOf({4, 4}, Qt::red)});
    // Plain http to the backend's real port, https without a host, ftp, and an empty string; zero
    // at both counters shows that nothing was even attempted.
    const QString http = QStringLiteral("http://127.0.0.1:") + QString::number(f.backend.port()) +
                         QStringLiteral("/x.png");
    for (const QString& source : {http, QStringLiteral("https:///x.png"),
                                  QStringLiteral("ftp://127.0.0.1/x.png"), QString()}) {
        SCOPED_TRACE(source.toStdString());
        const auto got = f.load(source);
        ASSERT_TRUE(got.has_value());
        EXPECT_TRUE(got->isNull());
    }
    EXPECT_EQ(f.backend.requestCount(), 0u);
    EXPECT_EQ(f.fetcher->requestsStarted(), 0);
}

TEST(NetImageCache, ABodyOverTheCapIsAbortedAnnouncedOrNot) {
    // The 32 MiB body arrives in 16 KiB pieces against a 64 KiB cap, once with its length
    // announced and once chunked; inFlightCount of 0 shows the reply was dropped rather than left
    // running.
    for (const bool chunked : {false, true}) {
        SCOPED_TRACE(chunked ? "chunked" : "announced");
        Fixture f(TestCa::Leaf::trusted, false, 64 * 1024);
        // Far larger than the cap: a reader that waited for the end would take long.
        f.backend.answer("GET", "/big.png",
                         Answer{.contentType = "image/png",
                                .body = std::string(32 * 1024 * 1024, 'x'),
                                .tricklePiece = 16 * 1024,
                                .chunked = chunked});
        const auto got = f.load(f.url("/big.png"));
        ASSERT_TRUE(got.has_value());
        EXPECT_TRUE(got->isNull());
        EXPECT_EQ(f.fetcher->inFlightCount(), 0);
    }
}

TEST(NetImageCache, TwoWaitersOfOneUrlMakeOneRequest) {
    Fixture f;
    f.backend.answer(
        "GET", "/c.png",
        Answer{.contentType = "image/png", .body = pngOf({8, 8}, Qt::green), .hold = true});
    // The two QLabels act as owners; hold parks the single request until releaseHeld, so both
    // waiters are registered before any answer exists.
    QLabel a, b;
    int answers = 0;
    f.cache->load(&a, f.url("/c.png"), QSize(8, 8),
                  [&](const QPixmap& p) { answers += !p.isNull(); });
    f.cache->load(&b, f.url("/c.png"), QSize(8, 8),
                  [&](const QPixmap& p) { answers += !p.isNull(); });
    ASSERT_TRUE(spinUntil([&] { return f.backend.heldCount() == 1; }, 20000));
    f.backend.releaseHeld();
    ASSERT_TRUE(spinUntil([&] { return answers == 2; }, 20000));
    EXPECT_EQ(f.backend.requestCount(), 1u);
    // Kept decoded: a third waiter is answered at once.
    EXPECT_FALSE(f.cache->cached(f.url("/c.png"), QSize(8, 8)).isNull());
}

// The Cache-Control max-age lets the stored reply be reused; the second load goes through a new
// fetcher and a fresh cache, so only the folder can supply it.
TEST(NetImageCache, WithMaxAgeASecondLoadComesFromTheDiskCache) {
    Fixture f(TestCa::Leaf::trusted, true);
    Answer answer{.contentType = "image/png", .body = pngOf({8, 8}, Qt::green)};
    answer.headers = {{"Cache-Control", "max-age=3600"}};
    f.backend.answer("GET", "/d.png", answer);
    EXPECT_FALSE(f.load(f.url("/d.png"))->isNull());
    // A new fetcher over the same folder: nothing of the first survives in memory.
    net::ImageFetchOptions o = f.fetcher->options();
    f.fetcher = std::make_unique<net::ImageFetcher>(o);
    EXPECT_FALSE(f.load(f.url("/d.png"))->isNull());
    EXPECT_EQ(f.backend.requestCount(), 1u);
}

// The owner is destroyed while the backend still holds the reply: exactly one abort is expected,
// and after the release the callback must never run.
TEST(NetImageCache, AWaiterGoneWhileTheAnswerIsHeldAbortsTheReply) {
    Fixture f;
    f.backend.answer(
        "GET", "/h.png",
        Answer{.contentType = "image/png", .body = pngOf({8, 8}, Qt::green), .hold = true});
    int aborted = 0;
    QObject::connect(f.fetcher.get(), &net::ImageFetcher::aborted, [&aborted] { ++aborted; });
    bool called = false;
    {
        auto card = std::make_unique<QLabel>();
        f.cache->load(card.get(), f.url("/h.png"), QSize(8, 8),
                      [&](const QPixmap&) { called = true; });
        ASSERT_TRUE(spinUntil([&] { return f.backend.heldCount() == 1; }, 20000));
    }
    EXPECT_EQ(aborted, 1);
    EXPECT_EQ(f.fetcher->inFlightCount(), 0);
    f.backend.releaseHeld();
    test::drainEvents();
    EXPECT_FALSE(called);
}

TEST(NetImageCache, LocalFilesGoThroughTheFileLayerWithTheSameCaps) {
    test::MachineBuilder machine;
    Fixture f(TestCa::Leaf::trusted, false, 64 * 1024);
    test::writeNative(machine.driveC() + "/img/a.png", pngOf({6, 6}, Qt::yellow));
    test::writeNative(machine.driveC() + "/img/big.png", std::string(128 * 1024, 'x'));
    test::writeNative(machine.driveC() + "/img/huge.png", pngHeaderOnly(5000, 4000));
    const auto ok = f.load(QStringLiteral("C:\\img\\a.png"));
    ASSERT_TRUE(ok.has_value());
    ASSERT_FALSE(ok->isNull());
    EXPECT_EQ(ok->toImage().pixelColor(3, 3), QColor(Qt::yellow));
    // One file over the body cap, one announcing too many pixels, one that does not exist; each
    // gives a null pixmap, and zero started requests shows no network use.
    for (const char* path : {"C:\\img\\big.png", "C:\\img\\huge.png", "C:\\img\\none.png"}) {
        SCOPED_TRACE(path);
        const auto got = f.load(QString::fromUtf8(path));
        ASSERT_TRUE(got.has_value());
        EXPECT_TRUE(got->isNull());
    }
    EXPECT_EQ(f.fetcher->requestsStarted(), 0);
}

}  // namespace
