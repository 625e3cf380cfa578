/*
 * Exercises EngineTextures. Textures are registered with a callback that supplies pixels; painting
 * a texture that has no frame yet asks the raster thread to fetch one, and later paints draw the
 * published frame. The fetch runs off the UI thread at the painted size, is announced with
 * frameReady, and runs again when a frame is marked available. GPU surfaces reach their pixels
 * through the process-wide SharedSurfaceLookup and return their descriptor through its release
 * callback. Unregistration ends in a completion callback; after stop, that callback runs inline
 * and registration is refused.
 */
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QPainter>
#include <QThread>
#include <atomic>
#include <future>
#include <map>

#include "engine/engine_textures.h"
#include "support/qt_test_util.h"

using namespace tavrel::engine;
using tavrel::test::spinUntil;

namespace {

// The UI thread is the application object's thread; callbacks record this check to prove they ran
// on another thread.
bool onUiThread() { return QThread::currentThread() == QCoreApplication::instance()->thread(); }

// Stands in for the graphics device: handles map to BGRA surfaces.
class FakeSurfaces : public SharedSurfaceLookup {
public:
    struct Surface {
        size_t width, height;
        std::vector<uint8_t> bgra;
    };
    std::map<void*, Surface> surfaces;

    // An unknown handle returns false without calling use. A known one exposes the stored pixels
    // with a stride of width × 4 bytes.
    bool withSurface(void* handle, const std::function<void(const SurfaceView&)>& use) override {
        auto it = surfaces.find(handle);
        if (it == surfaces.end()) return false;
        const Surface& s = it->second;
        use(SurfaceView{s.bgra.data(), s.width, s.height, s.width * 4, PixelFormat::bgra8888});
        return true;
    }
};

class TextureTest : public ::testing::Test {
protected:
    // The lookup is process-wide state, so each test clears it to keep a FakeSurfaces from
    // outliving its test.
    void TearDown() override { setSharedSurfaceLookup(nullptr); }

    // Paints until the texture has a frame (the first paint only asks for one).
    bool paintUntilFramed(int64_t id, QSize size = QSize(4, 2)) {
        QImage canvas(size, QImage::Format_ARGB32);
        return spinUntil(
            [&] {
                QPainter p(&canvas);
                return textures.paintTexture(p, id, QRectF(QPointF(), QSizeF(size)));
            },
            3000);
    }

    // Declared after a test's texture objects: stops the raster thread before they go,
    // since a fetch may still be running.
    struct StopFirst {
        EngineTextures& t;
        ~StopFirst() { t.stop(); }
    };

    // This member is destroyed after the test body's locals, which is why those locals need
    // StopFirst to stop the thread sooner.
    EngineTextures textures;
};

}  // namespace

TEST_F(TextureTest, PixelBufferFrameIsFetchedOffTheUiThreadAtThePaintedSize) {
    std::vector<uint8_t> rgba{255, 0, 0, 255, 0, 0, 255, 255};  // red, blue
    PixelBuffer buffer{rgba.data(), 2, 1};
    std::atomic<bool> calledOnUi{false};
    std::atomic<size_t> askedW{0}, askedH{0};
    TextureVariant texture{PixelBufferTexture([&](size_t w, size_t h) {
        calledOnUi = onUiThread();
        askedW = w;
        askedH = h;
        return &buffer;
    })};
    // IDs are handed out from 1, in registration order.
    StopFirst stopFirst{textures};
    int64_t first = textures.registerTexture(&texture);
    EXPECT_EQ(first, 1);
    TextureVariant other{PixelBufferTexture([](size_t, size_t) { return nullptr; })};
    // other is declared after stopFirst, so it would be destroyed before it; this second guard
    // stops the thread before other goes.
    StopFirst stopBeforeOther{textures};
    EXPECT_EQ(textures.registerTexture(&other), 2);

    std::vector<qint64> ready;
    QObject::connect(&textures, &EngineTextures::frameReady,
                     [&](qint64 id) { ready.push_back(id); });
    // The callback is asked for 8 × 6, the painted size, not the buffer's 2 × 1.
    ASSERT_TRUE(paintUntilFramed(first, QSize(8, 6)));
    EXPECT_FALSE(calledOnUi.load());
    EXPECT_EQ(askedW.load(), 8u);
    EXPECT_EQ(askedH.load(), 6u);
    ASSERT_TRUE(spinUntil([&] { return !ready.empty(); }, 3000));
    EXPECT_EQ(ready.front(), first);
    QImage frame = textures.currentFrame(first);
    EXPECT_EQ(frame.pixelColor(0, 0), QColor(255, 0, 0));
    EXPECT_EQ(frame.pixelColor(1, 0), QColor(0, 0, 255));

    // A texture whose callback has nothing gets no frame and paints nothing.
    QImage canvas(2, 2, QImage::Format_ARGB32);
    QPainter p(&canvas);
    EXPECT_FALSE(textures.paintTexture(p, 2, QRectF(0, 0, 2, 2)));
    // No texture has id 99, so marking it fails.
    EXPECT_FALSE(textures.markTextureFrameAvailable(99));
}

TEST_F(TextureTest, FrameAvailableMarkFetchesANewFrame) {
    std::vector<uint8_t> rgba{0, 255, 0, 255};
    PixelBuffer buffer{rgba.data(), 1, 1};
    std::atomic<int> fetches{0};
    TextureVariant texture{PixelBufferTexture([&](size_t, size_t) {
        ++fetches;
        return &buffer;
    })};
    StopFirst stopFirst{textures};
    int64_t id = textures.registerTexture(&texture);
    ASSERT_TRUE(paintUntilFramed(id));
    int before = fetches.load();
    // A mark on a texture that already has a frame must cause at least one more fetch.
    ASSERT_TRUE(textures.markTextureFrameAvailable(id));
    EXPECT_TRUE(spinUntil([&] { return fetches.load() > before; }, 3000));
}

TEST_F(TextureTest, GpuSurfaceIsReadThroughTheLookupAndReleased) {
    auto surfaces = std::make_shared<FakeSurfaces>();
    int handleTag = 0;
    // 3 × 1 BGRA surface: blue, green, red; only the first two columns are visible.
    surfaces->surfaces[&handleTag] = {3, 1, {255, 0, 0, 255, 0, 255, 0, 255, 0, 0, 255, 255}};
    setSharedSurfaceLookup(surfaces);

    std::atomic<int> released{0};
    std::atomic<bool> onUi{false};
    GpuSurfaceDescriptor descriptor;
    descriptor.structSize = 72;
    descriptor.handle = &handleTag;
    descriptor.width = 3;
    descriptor.height = 1;
    descriptor.visibleWidth = 2;
    descriptor.visibleHeight = 1;
    descriptor.format = PixelFormat::bgra8888;
    // The context is the released counter, so each release adds one.
    descriptor.releaseCallback = [](void* ctx) { ++*static_cast<std::atomic<int>*>(ctx); };
    descriptor.releaseContext = &released;
    std::atomic<bool> haveDescriptor{false};
    TextureVariant texture{GpuSurfaceTexture(GpuSurfaceType::dxgiSharedHandle, [&](size_t, size_t) {
        onUi = onUiThread();
        // Returns nullptr until haveDescriptor is set, so the early paints below have nothing to
        // fetch.
        return haveDescriptor ? &descriptor : nullptr;
    })};
    StopFirst stopFirst{textures};
    int64_t id = textures.registerTexture(&texture);

    // No descriptor yet: nothing to paint, however often the view asks.
    QImage canvas(2, 2, QImage::Format_ARGB32);
    for (int i = 0; i < 3; ++i) {
        QPainter p(&canvas);
        EXPECT_FALSE(textures.paintTexture(p, id, QRectF(0, 0, 2, 2)));
        tavrel::test::drainEvents();
    }
    haveDescriptor = true;
    ASSERT_TRUE(paintUntilFramed(id));
    EXPECT_FALSE(onUi.load());
    QImage frame = textures.currentFrame(id);
    // The frame is cropped to the visible 2 × 1, not the surface's 3 × 1.
    ASSERT_EQ(frame.size(), QSize(2, 1));
    EXPECT_EQ(frame.pixelColor(0, 0), QColor(0, 0, 255));
    EXPECT_EQ(frame.pixelColor(1, 0), QColor(0, 255, 0));
    // The raster thread releases the descriptor once the frame it read is published, so
    // the release may come just after the frame is seen here.
    EXPECT_TRUE(spinUntil([&] { return released.load() >= 1; }, 3000));
}

TEST_F(TextureTest, UnregistrationCompletesWhileTheUiThreadBlocks) {
    std::atomic<int> fetches{0};
    std::vector<uint8_t> rgba{1, 2, 3, 255};
    PixelBuffer buffer{rgba.data(), 1, 1};
    TextureVariant texture{PixelBufferTexture([&](size_t, size_t) {
        ++fetches;
        return &buffer;
    })};
    // No StopFirst here: the test calls stop() itself further down.
    int64_t id = textures.registerTexture(&texture);
    ASSERT_TRUE(paintUntilFramed(id));

    // As a plug-in destructor on the UI thread does: unregister, then wait.
    std::promise<bool> done;
    // The completion runs on another thread while this thread blocks in wait_for without running
    // events, and it reports false for the UI-thread check.
    textures.unregisterTexture(id, [&] { done.set_value(onUiThread()); });
    auto f = done.get_future();
    ASSERT_EQ(f.wait_for(std::chrono::seconds(5)), std::future_status::ready);
    EXPECT_FALSE(f.get());
    EXPECT_FALSE(textures.markTextureFrameAvailable(id));
    EXPECT_TRUE(textures.currentFrame(id).isNull());

    std::promise<void> unknown;
    // An id that was never registered still gets its completion.
    textures.unregisterTexture(12345, [&] { unknown.set_value(); });
    EXPECT_EQ(unknown.get_future().wait_for(std::chrono::seconds(5)), std::future_status::ready);

    textures.stop();
    bool inline_ = false;
    textures.unregisterTexture(id, [&] { inline_ = true; });
    EXPECT_TRUE(inline_) << "after stop, a completion must not wait for a thread that is gone";
    // After stop, registration is refused with -1.
    EXPECT_EQ(textures.registerTexture(&texture), -1);
}
