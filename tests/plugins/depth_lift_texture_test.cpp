// Texture outputs through the channel: "Resize", the frame the engine reads from the shared
// texture, the failures of each Direct3D step, and the order of "Dispose" and "Create".
#include <gtest/gtest.h>

#include <QColor>
#include <QPainter>
#include <atomic>

#include "engine/large_buffers.h"
#include "plugins/channel_fixture.h"
#include "support/qt_test_util.h"

using namespace tavrel::test;
using tavrel::engine::EncodableList;
using tavrel::engine::EncodableValue;

namespace {

// Each test and each case takes a fresh handle from this counter, because the channel is shared by
// every test and resizesFor picks "Resize" calls out of its whole history by handle alone; a
// reused handle would match calls left over from an earlier test.
std::atomic<int64_t> nextTextureHandle{1000};

// Fixture for the texture tests. SetUp notes the device's live texture count, and each test ends
// by waiting for that count to come back. TearDown resets the device, sets the engine hooks to
// (0.02, 0.5) and holdRender(0), so a test that changes them does not pass them on to the next
// test.
class DepthLiftTexture : public ::testing::Test {
protected:
    void SetUp() override {
        channel = &sharedChannel();
        // The baseline that backToBaseline compares against. Each test disposes every handle it
        // made, so the count should return to this value.
        texturesBefore = cpuDevice().liveTextures();
    }
    void TearDown() override {
        cpuDevice().resetForTest();
        StereoEngineHooks::get().setParameters(0.02, 0.5);
        StereoEngineHooks::get().holdRender(0);
    }

    // Sends "Create" and returns its "Resize".
    ResizeCall create(int64_t handle,
                      std::initializer_list<std::pair<const char*, EncodableValue>> extra) {
        // The handle travels as a decimal string. insertOrAssign lets an entry in extra replace
        // any key, "handle" included.
        auto m = args({{"handle", EncodableValue(std::to_string(handle))}});
        for (const auto& [k, v] : extra) m.insertOrAssign(EncodableValue(k), v);
        // The count is taken before the call, so the wait below needs a new "Resize" for this
        // handle and is not satisfied by one already recorded.
        size_t before = resizesFor(handle).size();
        EXPECT_EQ(channel->call("Create", EncodableValue(m)).kind,
                  tavrel::engine::MethodReply::Kind::success);
        // If no "Resize" arrives within the 10000 limit, the test fails here, and an empty
        // ResizeCall is returned with id 0. The caller's id checks then fail instead of indexing
        // an empty vector.
        EXPECT_TRUE(spinUntil([&] { return resizesFor(handle).size() > before; }, 10000));
        auto all = resizesFor(handle);
        return all.empty() ? ResizeCall{} : all.back();
    }
    void dispose(int64_t handle) {
        channel->call("Dispose",
                      EncodableValue(args({{"handle", EncodableValue(std::to_string(handle))}})));
    }
    std::vector<ResizeCall> resizesFor(int64_t handle) const {
        std::vector<ResizeCall> out;
        for (const auto& c : channel->calls("Resize"))
            if (auto r = readResize(c); r && r->handle == handle) out.push_back(*r);
        return out;
    }
    bool backToBaseline() {
        // This uses spinUntil's own default limit.
        return spinUntil([&] { return cpuDevice().liveTextures() == texturesBefore; });
    }

    PluginChannel* channel = nullptr;
    int64_t texturesBefore = 0;
};

// Packs the colours as one row of RGBA bytes, four per pixel in order. For example, QColor(30,
// 225, 10, 101) becomes 30, 225, 10, 101.
std::vector<uint8_t> columns(const std::vector<QColor>& colors) {
    std::vector<uint8_t> out;
    for (const auto& c : colors)
        out.insert(out.end(),
                   {uint8_t(c.red()), uint8_t(c.green()), uint8_t(c.blue()), uint8_t(c.alpha())});
    return out;
}

// The mean column of the white pixels in [from, to) of row 0.
double brightCentre(const QImage& f, int from, int to) {
    // Column positions are taken relative to from, so the left half [0, 32) and the right half
    // [32, 64) give comparable numbers. White at 15 and 16 gives 15.5. Red above 128 counts as
    // white. With no white pixel the result is -1, which the callers reject with ASSERT_GE before
    // comparing.
    double sum = 0;
    int n = 0;
    for (int x = from; x < to; ++x)
        if (qRed(f.pixel(x, 0)) > 128) {
            sum += x - from;
            ++n;
        }
    return n ? sum / n : -1;
}

}  // namespace

TEST_F(DepthLiftTexture, SizesReportedAndFramesConverted) {
    struct Case {
        int w, h;
    } sizes[] = {{2, 1}, {1, 1}, {5, 3}};
    for (const auto& s : sizes) {
        SCOPED_TRACE(std::to_string(s.w) + "x" + std::to_string(s.h));
        int64_t h = nextTextureHandle++;
        ResizeCall r = create(h, {{"width", EncodableValue(std::to_string(s.w))},
                                  {"height", EncodableValue(std::to_string(s.h))},
                                  {"data", EncodableValue(solidPicture(s.w, s.h, 200, 100, 50))}});
        // An id above 0 means the texture was registered. The refused cases below get 0.
        EXPECT_GT(r.id, 0);
        EXPECT_EQ(r.width, s.w);
        EXPECT_EQ(r.height, s.h);
        // A flat picture stays flat in both eyes.
        QImage f = channel->frameOf(r.id);
        ASSERT_EQ(f.size(), QSize(s.w, s.h));
        for (int y = 0; y < s.h; ++y)
            for (int x = 0; x < s.w; ++x)
                EXPECT_EQ(f.pixel(x, y), qRgba(200, 100, 50, 255)) << x << "," << y;
        // Each case disposes its handle, so backToBaseline at the end sees every texture released.
        dispose(h);
    }
    // No "width"/"height": 1 × 1.
    int64_t h = nextTextureHandle++;
    ResizeCall r = create(h, {{"data", EncodableValue(solidPicture(1, 1, 1, 2, 3))}});
    EXPECT_EQ(r.width, 1);
    EXPECT_EQ(r.height, 1);
    EXPECT_GT(r.id, 0);
    dispose(h);
    EXPECT_TRUE(backToBaseline());
}

TEST_F(DepthLiftTexture, EyesAreDecimationsShiftedOppositeWays) {
    auto& hooks = StereoEngineHooks::get();
    // Without disparity each eye is the picture at every second column; alpha is kept.
    hooks.setParameters(0.0, 0.5);
    std::vector<QColor> cols;
    // Every column has its own colour and alpha (100 + x), so a wrong column or a dropped alpha
    // shows in the comparison.
    for (int x = 0; x < 8; ++x) cols.push_back(QColor(x * 30, 255 - x * 30, x * 10, 100 + x));
    int64_t h = nextTextureHandle++;
    ResizeCall r = create(h, {{"width", EncodableValue("8")},
                              {"height", EncodableValue("1")},
                              {"data", EncodableValue(columns(cols))}});
    QImage f = channel->frameOf(r.id);
    ASSERT_EQ(f.width(), 8);
    // The engine keeps frames premultiplied, as the screen composes them, and a pixel of
    // such an image reads back premultiplied.
    const bool premultiplied = f.pixelFormat().premultiplied() == QPixelFormat::Premultiplied;
    // Eye column i must be source column 2i. For example, i = 3 reads cols[6] = (180, 75, 60,
    // 106). The left eye sits in columns 0..3 of the frame and the right eye in 4..7.
    for (int i = 0; i < 4; ++i) {
        const QColor& c = cols[size_t(2 * i)];
        QRgb want = qRgba(c.red(), c.green(), c.blue(), c.alpha());
        if (premultiplied) want = qPremultiply(want);
        EXPECT_EQ(f.pixel(i, 0), want) << "left " << i;
        EXPECT_EQ(f.pixel(4 + i, 0), want) << "right " << i;
    }
    dispose(h);

    // A white bar on black: with disparity it moves one way in the left eye and the other in
    // the right, against its place without disparity.
    std::vector<QColor> bar(64, QColor(0, 0, 0));
    for (int x = 30; x < 34; ++x) bar[size_t(x)] = QColor(255, 255, 255);
    // Sets the parameter, converts the bar under a fresh handle, and disposes it again. The frame
    // is read before the dispose.
    auto frameWithK = [&](double k) {
        hooks.setParameters(k, 0.5);
        int64_t hh = nextTextureHandle++;
        ResizeCall rr = create(hh, {{"width", EncodableValue("64")},
                                    {"height", EncodableValue("1")},
                                    {"data", EncodableValue(columns(bar))}});
        QImage img = channel->frameOf(rr.id);
        dispose(hh);
        return img;
    };
    QImage flat = frameWithK(0.0);
    QImage deep = frameWithK(0.2);
    ASSERT_EQ(deep.width(), 64);
    const double leftFlat = brightCentre(flat, 0, 32), rightFlat = brightCentre(flat, 32, 64);
    const double leftDeep = brightCentre(deep, 0, 32), rightDeep = brightCentre(deep, 32, 64);
    // A result of -1 would mean the bar vanished from that half, and comparing -1 would make the
    // direction checks meaningless.
    ASSERT_GE(leftFlat, 0);
    ASSERT_GE(leftDeep, 0);
    ASSERT_GE(rightDeep, 0);
    EXPECT_EQ(leftFlat, rightFlat);
    // A larger parameter moves the bar toward higher columns in the left eye and toward lower
    // columns in the right eye.
    EXPECT_GT(leftDeep, leftFlat);
    EXPECT_LT(rightDeep, rightFlat);
    EXPECT_TRUE(backToBaseline());
}

TEST_F(DepthLiftTexture, EveryRowOfATallPictureIsDrawnOnce) {
    // Tall enough for the engine to share its rows out; each row has its own colour, so a
    // row drawn twice, skipped or taken from a neighbour shows.
    StereoEngineHooks::get().setParameters(0.0, 0.5);
    // The picture has 2080 rows, so the row number needs two bytes. Red holds y's low byte and
    // green its high byte. Row 300, for example, is stored as red 44 and green 1. Blue holds x's
    // low byte and repeats every 256 columns.
    constexpr int w = 2048, h = 2080;
    std::vector<uint8_t> rows(size_t(w) * h * 4);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            uint8_t* p = &rows[(size_t(y) * w + x) * 4];
            p[0] = uint8_t(y);
            p[1] = uint8_t(y >> 8);
            p[2] = uint8_t(x);
            p[3] = 255;
        }
    int64_t handle = nextTextureHandle++;
    ResizeCall r = create(handle, {{"width", EncodableValue(std::to_string(w))},
                                   {"height", EncodableValue(std::to_string(h))},
                                   {"data", EncodableValue(rows)}});
    QImage f = channel->frameOf(r.id);
    ASSERT_EQ(f.height(), h);
    int wrong = 0;
    for (int y = 0; y < h; ++y)
        for (int i = 0; i < w / 2; ++i) {
            // Eye column i shows source column 2i, so blue is (2i) & 0xFF. For example, i = 200
            // gives 400 & 0xFF = 144.
            const QRgb want = qRgba(y & 0xFF, y >> 8, (2 * i) & 0xFF, 255);
            // Mismatches are counted and checked once, so a bad frame gives one failure, not one
            // per pixel of a 4-million-pixel image.
            wrong += f.pixel(i, y) != want;
            wrong += f.pixel(w / 2 + i, y) != want;
        }
    EXPECT_EQ(wrong, 0);
    dispose(handle);
    EXPECT_TRUE(backToBaseline());
}

TEST_F(DepthLiftTexture, ATextureInTheMemoryOfAnEarlierOneStartsClear) {
    // The device hands a released texture's memory to the next texture of its size: a
    // texture made without pixels must still read clear, not show the earlier picture.
    constexpr int w = 1024, h = 300;  // large enough to be kept for reuse
    int64_t first = nextTextureHandle++;
    ResizeCall white = create(first, {{"width", EncodableValue(std::to_string(w))},
                                      {"height", EncodableValue(std::to_string(h))},
                                      {"data", EncodableValue(solidPicture(w, h, 255, 255, 255))}});
    ASSERT_GT(white.id, 0);
    // Column w/4 lies inside the left eye, so this checks that the first texture really held
    // white.
    EXPECT_EQ(channel->frameOf(white.id).pixel(w / 4, h / 2), qRgba(255, 255, 255, 255));
    dispose(first);
    // This is an ASSERT, because the first texture must be released before the second is made;
    // only then can its memory be handed to the second one.
    ASSERT_TRUE(backToBaseline());

    OutputCapture out;
    int64_t second = nextTextureHandle++;
    ResizeCall none = create(second, {{"width", EncodableValue(std::to_string(w))},
                                      {"height", EncodableValue(std::to_string(h))},
                                      {"data", EncodableValue(std::vector<uint8_t>())}});
    ASSERT_GT(none.id, 0);
    QImage f = channel->frameOf(none.id);
    ASSERT_EQ(f.width(), w);
    int lit = 0;
    // The scan samples every 7th row and every 5th column: 43 rows by 205 columns. Any sample that
    // is not transparent black counts as lit.
    for (int y = 0; y < h; y += 7)
        for (int x = 0; x < w; x += 5) lit += f.pixel(x, y) != qRgba(0, 0, 0, 0);
    EXPECT_EQ(lit, 0);
    dispose(second);
    EXPECT_TRUE(backToBaseline());
}

TEST_F(DepthLiftTexture, UnreadableSizesAndKindsRegisterNothing) {
    // Each case breaks one argument: a side of zero, a negative side, a side above 16384, a side
    // beyond 32 bits, a side that is not a number, a value of the wrong encodable kind, a data
    // string, or a boolean sent as text.
    struct Case {
        const char* name;
        std::vector<std::pair<const char*, EncodableValue>> extra;
    } cases[] = {
        {"width 0", {{"width", EncodableValue("0")}}},
        {"width -1", {{"width", EncodableValue("-1")}}},
        {"height 16385", {{"height", EncodableValue("16385")}}},
        {"width 2^32+1", {{"width", EncodableValue("4294967297")}}},
        {"width no number", {{"width", EncodableValue("wide")}}},
        {"width an int", {{"width", EncodableValue(int32_t(2))}}},
        {"height a list", {{"height", EncodableValue(EncodableList{})}}},
        {"data a text", {{"data", EncodableValue("pixels")}}},
        {"transpose_to_3d a text", {{"transpose_to_3d", EncodableValue("true")}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        OutputCapture out;
        int64_t h = nextTextureHandle++;
        auto m = args({{"handle", EncodableValue(std::to_string(h))}});
        for (const auto& [k, v] : c.extra) m.insertOrAssign(EncodableValue(k), v);
        channel->call("Create", EncodableValue(m));
        // A refused "Create" still sends a "Resize" for its handle, with id 0, so the wait ends on
        // that reply.
        ASSERT_TRUE(spinUntil([&] { return !resizesFor(h).empty(); }));
        ResizeCall r = resizesFor(h).back();
        EXPECT_EQ(r.id, 0);
        EXPECT_EQ(cpuDevice().liveTextures(), texturesBefore) << "a device was made";
        bool logged = false;
        for (const auto& l : out.errLines())
            logged |= l.rfind("depth_lift: TransposeOutput: \"", 0) == 0;
        EXPECT_TRUE(logged);
        dispose(h);
    }
    // 16384 is still a size.
    int64_t h = nextTextureHandle++;
    // 16384 is the largest side accepted, one below the refused 16385.
    EXPECT_GT(create(h, {{"width", EncodableValue("16384")}}).id, 0);
    dispose(h);
    EXPECT_TRUE(backToBaseline());
}

// A picture whose sides are refused is never copied out of the call: the kept buffer the
// decoding would take stays kept, and the refusal is the one a call without it gets.
TEST_F(DepthLiftTexture, APictureOfRefusedSidesIsNotDecoded) {
    namespace lb = tavrel::engine::large_buffers;
    // 4 << 20 is 4194304 bytes.
    const size_t picture = size_t(4) << 20;
    // Kept buffers from earlier tests are dropped first, so the count starts from zero and the one
    // given back is the only one.
    lb::release();
    std::vector<uint8_t> kept;
    // The buffer has capacity but no length. This is the kept buffer that decoding the picture
    // would take.
    kept.reserve(picture);
    lb::giveBack(std::move(kept));
    ASSERT_EQ(lb::keptCount(), 1u);
    OutputCapture out;
    const int64_t h = nextTextureHandle++;
    const ResizeCall r = create(h, {{"width", EncodableValue("16385")},
                                    {"height", EncodableValue("64")},
                                    {"data", EncodableValue(std::vector<uint8_t>(picture, 7))}});
    EXPECT_EQ(r.id, 0);
    bool logged = false;
    for (const auto& l : out.errLines())
        logged |= l.rfind("depth_lift: TransposeOutput: \"", 0) == 0;
    EXPECT_TRUE(logged);
    // Ours, and the call's message given back once it was delivered.
    EXPECT_EQ(lb::keptCount(), 2u) << "the picture was decoded into the kept buffer";
    dispose(h);
    // Releases the kept buffers so later tests do not start with them.
    lb::release();
    EXPECT_TRUE(backToBaseline());
}

TEST_F(DepthLiftTexture, ShortOrEmptyPictureStillRegisters) {
    struct Case {
        const char* name;
        std::vector<uint8_t> data;
    } cases[] = {{"empty", {}}, {"short by one byte", std::vector<uint8_t>(2 * 2 * 4 - 1, 7)}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        OutputCapture out;
        int64_t h = nextTextureHandle++;
        ResizeCall r = create(h, {{"width", EncodableValue("2")},
                                  {"height", EncodableValue("2")},
                                  {"data", EncodableValue(c.data)}});
        EXPECT_GT(r.id, 0);
        // The texture is registered even though the pixel upload logged a failure.
        EXPECT_TRUE(out.hasLine("Failed to create texture"));
        dispose(h);
    }
    EXPECT_TRUE(backToBaseline());
}

// Failures up to the shared handle leave nothing registered. A failed shader-resource or
// render-target view still registers the texture. Each case checks its own log lines.
TEST_F(DepthLiftTexture, EachDeviceFailureHasItsLineAndResult) {
    const std::string p = "depth_lift: TransposeOutput: Failure: ";
    struct Case {
        TavrelD3dCall call;
        std::vector<std::string> lines;
        bool registered;
    } cases[] = {
        {TAVREL_D3D_CALL_ENUM_ADAPTER, {p + "No IDXGIAdapter found."}, false},
        {TAVREL_D3D_CALL_CREATE_DEVICE, {p + "D3D11CreateDevice"}, false},
        {TAVREL_D3D_CALL_CREATE_TEXTURE,
         {p + "ID3D11Device::CreateTexture2D", p + "Failed to create 3D texture"},
         false},
        {TAVREL_D3D_CALL_QUERY_RESOURCE,
         {p + "ID3D11Texture2D::As", p + "Failed to create 3D texture"},
         false},
        {TAVREL_D3D_CALL_GET_SHARED_HANDLE,
         {p + "IDXGIResource::GetSharedHandle", p + "Failed to create 3D texture"},
         false},
        {TAVREL_D3D_CALL_CREATE_SRV, {"Failed to create shader resource view"}, true},
        {TAVREL_D3D_CALL_CREATE_RTV, {"ID3D11Device::CreateRenderTargetView"}, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.lines.front());
        OutputCapture out;
        // Only the named call returns TAVREL_E_FAIL. It is set back to TAVREL_S_OK right after
        // "Create", so the fault does not reach the next case.
        cpuDevice().failCall(c.call, TAVREL_E_FAIL);
        int64_t h = nextTextureHandle++;
        ResizeCall r = create(h, {{"data", EncodableValue(solidPicture(1, 1, 1, 1, 1))}});
        cpuDevice().failCall(c.call, TAVREL_S_OK);
        EXPECT_EQ(r.id > 0, c.registered);
        for (const auto& l : c.lines) EXPECT_TRUE(out.hasLine(l)) << l;
        dispose(h);
        // The check runs per case, so every failure path must release whatever it had made before
        // failing.
        EXPECT_TRUE(backToBaseline());
    }
}

TEST_F(DepthLiftTexture, AdapterAndFeatureLevelLines) {
    OutputCapture out;
    // The adapter name is UTF-16 with non-ASCII letters. The expected log line below is the same
    // text in UTF-8.
    const char16_t name[] = u"Gr\u00e4fik \u30ab\u30fc\u30c9";
    cpuDevice().setAdapterDescription(reinterpret_cast<const uint16_t*>(name));
    cpuDevice().setFeatureLevel(TAVREL_D3D_FEATURE_LEVEL_10_1);
    int64_t h = nextTextureHandle++;
    EXPECT_GT(create(h, {}).id, 0);
    EXPECT_TRUE(
        out.hasLine("Gr\xc3\xa4"
                    "fik \xe3\x82\xab\xe3\x83\xbc\xe3\x83\x89"));
    EXPECT_TRUE(out.hasLine("Direct3D Feature Level: 10_1"));
    dispose(h);
    EXPECT_TRUE(backToBaseline());
}

// The "Create" after a "Dispose" waits until the engine has stopped reading the disposed
// texture and its objects are released.
TEST_F(DepthLiftTexture, CreateAfterDisposeWaitsForTheHeldFetchAndTheRelease) {
    int64_t first = nextTextureHandle++;
    ResizeCall r = create(first, {{"data", EncodableValue(solidPicture(1, 1, 9, 9, 9))}});
    ASSERT_GT(r.id, 0);
    // Holds the device's surface reads, so the fetch that paintTexture starts stays in progress.
    cpuDevice().holdSurfaceReads(1);
    QImage canvas(4, 4, QImage::Format_ARGB32);
    {
        QPainter p(&canvas);
        channel->engine().textures()->paintTexture(p, r.id, QRectF(0, 0, 4, 4));
    }
    // The test goes on only once the read is actually waiting, so the dispose lands while the
    // texture is being read.
    ASSERT_TRUE(spinUntil([] { return cpuDevice().surfaceReadsWaiting() == 1; }));
    int64_t second = nextTextureHandle++;
    dispose(first);
    channel->call("Create",
                  EncodableValue(args({{"handle", EncodableValue(std::to_string(second))}})));
    drainEvents();
    // While the read is held, the second "Create" must not have answered, and the first texture
    // must still be alive.
    EXPECT_TRUE(resizesFor(second).empty()) << "Create overtook the release";
    EXPECT_GT(cpuDevice().liveTextures(), texturesBefore);
    cpuDevice().holdSurfaceReads(0);
    ASSERT_TRUE(spinUntil([&] { return !resizesFor(second).empty(); }));
    // Ids grow, so the second texture's id must be above the first one's.
    EXPECT_GT(resizesFor(second).back().id, r.id);
    dispose(second);
    EXPECT_TRUE(backToBaseline());
}

TEST_F(DepthLiftTexture, HundredCreateDisposeLeaveNoTexture) {
    // The shared channel already holds "Resize" calls from other tests, so the wait below counts
    // from here.
    const size_t before = channel->callCount("Resize");
    std::vector<int64_t> handles;
    for (int i = 0; i < 100; ++i) {
        int64_t h = nextTextureHandle++;
        handles.push_back(h);
        // Each "Dispose" follows its "Create" at once, without waiting for the "Resize".
        channel->call("Create", EncodableValue(
                                    args({{"handle", EncodableValue(std::to_string(h))},
                                          {"width", EncodableValue("3")},
                                          {"data", EncodableValue(solidPicture(3, 1, 1, 2, 3))}})));
        dispose(h);
    }
    ASSERT_TRUE(channel->waitForCalls("Resize", before + 100, 30000));
    // Exactly one "Resize" per handle: none lost, none doubled.
    for (int64_t h : handles) EXPECT_EQ(resizesFor(h).size(), 1u);
    EXPECT_TRUE(backToBaseline());
    // Every renderer the 100 conversions made must be gone.
    EXPECT_EQ(StereoEngineHooks::get().liveRenderers(), 0);
}

// A handle in the table keeps its conversion: a second "Create" sends nothing.
TEST_F(DepthLiftTexture, SecondCreateForAHandleIsIgnored) {
    int64_t h = nextTextureHandle++;
    ResizeCall r = create(h, {});
    ASSERT_GT(r.id, 0);
    channel->call("Create", EncodableValue(args({{"handle", EncodableValue(std::to_string(h))}})));
    int64_t probe = nextTextureHandle++;
    create(probe, {});  // the table works in call order: once this is done, so is the ignored one
    // The repeated "Create" added no second "Resize".
    EXPECT_EQ(resizesFor(h).size(), 1u);
    dispose(h);
    dispose(probe);
    EXPECT_TRUE(backToBaseline());
}

// An engine that hands out no renderer: the wrapper does nothing, the texture is
// registered undrawn.
TEST_F(DepthLiftTexture, NullRendererLeavesTheTextureUndrawn) {
    // This applies only to the "Create" below and is switched off right after it.
    StereoEngineHooks::get().nullRenderer(1);
    int64_t h = nextTextureHandle++;
    ResizeCall r = create(h, {{"width", EncodableValue("2")},
                              {"data", EncodableValue(solidPicture(2, 1, 200, 100, 50))}});
    StereoEngineHooks::get().nullRenderer(0);
    ASSERT_GT(r.id, 0);
    QImage f = channel->frameOf(r.id);
    ASSERT_EQ(f.size(), QSize(2, 1));
    // Transparent black means the texture was never drawn into.
    EXPECT_EQ(f.pixel(0, 0), qRgba(0, 0, 0, 0));
    dispose(h);
    EXPECT_TRUE(backToBaseline());
}
