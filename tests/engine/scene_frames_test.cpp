#include <gtest/gtest.h>

#include <QPainter>
#include <QPalette>
#include <QScreen>
#include <QWidget>
#include <QWindow>
#include <functional>

#include "engine/engine.h"
#include "engine/engine_textures.h"
#include "engine/scene_builder.h"
#include "support/qt_test_util.h"
#include "support/texture_view.h"

using namespace tavrel::engine;
using tavrel::test::spinUntil;

namespace {

// The app's stereo layer as the screens build it: keeps its engine layer from frame to
// frame and hands it back as the old layer.
class StereoLayer : public SceneLayerEffect {
public:
    bool enableZ = false;
    EngineLayerHandle engineLayer;
    int pushes = 0;

protected:
    int addToScene(SceneBuilder& builder) override {
        QSize s = parentWidgetSize ? *parentWidgetSize : QSize();
        EngineLayerHandle out;
        EngineLayerHandle old = engineLayer;
        pushZRoot(&builder, &out, enableZ, true, s.width(), s.height(), &old);
        engineLayer = out;
        ++pushes;
        return 1;
    }

public:
    const QSize* parentWidgetSize = nullptr;
};

// Left half red, right half blue.
class TwoColours : public QWidget {
public:
    using QWidget::QWidget;
    std::function<void()> onPaint;  // a paint that takes time: the test's clock moves on

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.fillRect(QRect(0, 0, width() / 2, height()), Qt::red);
        p.fillRect(QRect(width() / 2, 0, width() - width() / 2, height()), Qt::blue);
        if (onPaint) onPaint();
    }
};

}  // namespace

TEST(SceneBuilderTest, NestingAndRetentionOfOldLayers) {
    RecordingSceneBuilder frame1;
    auto offset = frame1.pushOffset(10, 20);
    auto clip = frame1.pushClipRect(QRectF(0, 0, 100, 50));
    EngineLayerHandle z1;
    ASSERT_TRUE(pushZRoot(&frame1, &z1, true, true, 100, 50, nullptr));
    EXPECT_EQ(frame1.depth(), 3);
    EXPECT_EQ(frame1.currentZRoot(), z1.get());
    EXPECT_TRUE(frame1.pop());
    EXPECT_EQ(frame1.currentZRoot(), nullptr);
    EXPECT_TRUE(frame1.pop());
    EXPECT_TRUE(frame1.pop());
    EXPECT_FALSE(frame1.pop());
    auto root = frame1.build();
    ASSERT_EQ(root->children().size(), 1u);
    EXPECT_EQ(root->children()[0], offset);
    ASSERT_EQ(offset->children().size(), 1u);
    EXPECT_EQ(offset->children()[0], clip);
    EXPECT_EQ(clip->children(), std::vector<EngineLayerHandle>{z1});
    EXPECT_EQ(frame1.operations().back(), "pop(nothing open)");

    // Next frame: handing the old layer back reuses the engine's object with new values.
    RecordingSceneBuilder frame2;
    EngineLayerHandle z2;
    ASSERT_TRUE(pushZRoot(&frame2, &z2, false, true, 120, 60, &z1));
    EXPECT_EQ(z2, z1);
    EXPECT_EQ(z2->frames(), 2);
    EXPECT_FALSE(z2->enableZ());
    EXPECT_EQ(z2->width(), 120);
    frame2.pop();
    // The same old layer used twice in one frame, or an old layer of another kind, gives
    // a fresh layer.
    EngineLayerHandle twice, otherKind;
    pushZRoot(&frame2, &twice, true, true, 1, 1, &z1);
    frame2.pop();
    pushZRoot(&frame2, &otherKind, true, true, 1, 1, &offset);
    frame2.pop();
    EXPECT_NE(twice, z1);
    EXPECT_NE(otherKind, offset);
    EXPECT_EQ(twice->frames(), 1);
    EXPECT_EQ(frame2.operations().front(), "pushZRoot(0,1,120,60,old=#" + std::to_string(z1->id()) +
                                               ")->#" + std::to_string(z1->id()));

    EngineLayerHandle none;
    EXPECT_FALSE(pushZRoot(nullptr, &none, true, true, 1, 1, nullptr));
    EXPECT_FALSE(none);
}

class FramesTest : public ::testing::Test {
protected:
    Engine engine{200, 100, QString()};
};

TEST_F(FramesTest, HiddenViewGetsItsFirstFrameOnlyOnceContentIsAttached) {
    ASSERT_FALSE(engine.view()->isVisible());
    int calls = 0;
    engine.setNextFrameCallback([&] { ++calls; });
    engine.forceRedraw();
    EXPECT_FALSE(spinUntil([&] { return engine.framesComposed() > 0; }, 100))
        << "no frame without content";
    EXPECT_EQ(calls, 0);

    auto* content = new TwoColours(engine.view());
    content->setGeometry(0, 0, 200, 100);
    ASSERT_TRUE(spinUntil([&] { return calls == 1; }, 3000));
    EXPECT_FALSE(engine.view()->isVisible());
    EXPECT_EQ(engine.lastFrame().pixelColor(10, 10), QColor(Qt::red));
    EXPECT_EQ(engine.lastFrame().pixelColor(190, 10), QColor(Qt::blue));

    // The callback is one-shot; a forced redraw composes another frame.
    int frames = engine.framesComposed();
    engine.forceRedraw();
    ASSERT_TRUE(spinUntil([&] { return engine.framesComposed() > frames; }, 3000));
    EXPECT_EQ(calls, 1);
}

// A pass that takes 6 ms still lets the next frame come one period after that pass began,
// so the frames of a scrolling page keep 60 a second.
TEST_F(FramesTest, ThePeriodRunsFromTheStartOfAPass) {
    qint64 now = 5000;
    engine.setFrameClock([&] { return now; });
    auto* content = new TwoColours(engine.view());
    content->setGeometry(0, 0, 200, 100);
    content->onPaint = [&] { now += 6; };
    ASSERT_TRUE(spinUntil([&] { return engine.framesComposed() == 1; }, 3000));
    now = 5015;
    engine.scheduleFrame();
    tavrel::test::drainEvents();
    EXPECT_EQ(engine.framesComposed(), 1) << "15 ms after the pass began";
    now = 5016;
    EXPECT_TRUE(spinUntil([&] { return engine.framesComposed() == 2; }, 3000))
        << "16 ms after the pass began, though it ended at 5006";
}

// The pacing clock stands still here, so a frame that waits for a period never comes
// until the test moves the clock; one that does not wait comes within a few turns of
// the event loop.
TEST_F(FramesTest, FirstFrameAndTheFrameOnShowingWaitForNoPeriodLaterOnesDo) {
    qint64 now = 5000;
    engine.setFrameClock([&] { return now; });
    const auto frameWithinTurns = [&] {
        const int before = engine.framesComposed();
        tavrel::test::drainEvents();
        return engine.framesComposed() > before;
    };

    engine.forceRedraw();
    EXPECT_FALSE(frameWithinTurns()) << "no frame without content";
    auto* content = new TwoColours(engine.view());
    content->setGeometry(0, 0, 200, 100);
    EXPECT_TRUE(frameWithinTurns()) << "the first frame with content comes at once";
    EXPECT_EQ(engine.lastFrame().pixelColor(10, 10), QColor(Qt::red));

    engine.scheduleFrame();
    EXPECT_FALSE(frameWithinTurns()) << "a frame right after another waits for the period";
    now += 15;
    EXPECT_FALSE(frameWithinTurns());
    now += 1;
    EXPECT_TRUE(spinUntil([&] { return engine.framesComposed() == 2; }, 3000))
        << "the paced frame comes once the period is over";

    // Hidden so far; showing the view draws its frame at once, whatever the period says.
    ASSERT_FALSE(engine.view()->isVisible());
    engine.view()->show();
    EXPECT_TRUE(frameWithinTurns()) << "the frame on showing waits for no period";

    now += 1000;  // after an idle while, a request is drawn on the next turn
    engine.scheduleFrame();
    EXPECT_TRUE(frameWithinTurns());
    engine.view()->hide();
}

TEST_F(FramesTest, StereoLayerIsComposedSideBySideAndKeepsItsLayer) {
    auto* zroot = new QWidget(engine.view());
    zroot->setGeometry(0, 0, 200, 100);
    auto* content = new TwoColours(zroot);
    content->setGeometry(0, 0, 200, 100);
    QSize size(200, 100);
    auto* layer = new StereoLayer;
    layer->parentWidgetSize = &size;
    zroot->setGraphicsEffect(layer);

    struct Case {
        bool enableZ;
        std::vector<std::pair<int, QColor>> columns;  // x, expected colour at mid-height
    } cases[] = {
        {false, {{25, Qt::red}, {75, Qt::red}, {125, Qt::blue}, {175, Qt::blue}}},
        {true, {{25, Qt::red}, {75, Qt::blue}, {125, Qt::red}, {175, Qt::blue}}},
    };
    EngineLayerHandle previous;
    for (const auto& c : cases) {
        layer->enableZ = c.enableZ;
        int frames = engine.framesComposed();
        engine.forceRedraw();
        ASSERT_TRUE(spinUntil([&] { return engine.framesComposed() > frames; }, 3000));
        QImage frame = engine.lastFrame();
        for (const auto& [x, colour] : c.columns) {
            EXPECT_EQ(frame.pixelColor(x, 50), colour) << "enableZ=" << c.enableZ << " x=" << x;
        }
        // The scene holds the stereo layer with the switch and the size.
        auto scene = engine.lastScene();
        ASSERT_EQ(scene->children().size(), 1u);
        const auto& z = scene->children()[0];
        EXPECT_EQ(z->kind(), LayerKind::zRoot);
        EXPECT_EQ(z->enableZ(), c.enableZ);
        EXPECT_EQ(z->width(), 200);
        EXPECT_EQ(z->height(), 100);
        if (previous) {
            EXPECT_EQ(z, previous) << "the old layer is reused across frames";
        }
        previous = z;
    }
    EXPECT_GE(previous->frames(), 2);
    // Input keeps the full-size geometry of the content.
    EXPECT_EQ(content->geometry(), QRect(0, 0, 200, 100));
    EXPECT_EQ(zroot->childAt(175, 50), content);
}

// An ordinary paint of a stereo layer (on screen, outside a frame) leaves the engine's
// layers as the last frame built them and draws the content the way that frame did.
// Translucent bars of a given colour over the whole width, one every 10 rows.
class Bars : public QWidget {
public:
    using QWidget::QWidget;

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        for (int y = 0; y < height(); y += 10)
            p.fillRect(QRect(0, y, width(), 4), QColor(20 + y % 200, 200, 90, 128 + y % 100));
        p.fillRect(QRect(width() / 3, 0, 2, height()), QColor(255, 255, 255, 77));
    }
};

TEST_F(FramesTest, AStereoLayerDrawnAsIsEqualsItsContentAndKeepsNoFullSizePicture) {
    // Heights around the band of rows the content is drawn through: one band, a band and a
    // part, several; flat and side by side. The layer's content is translucent over an opaque
    // background, so every pixel of the frame is a blend.
    struct Case {
        int height;
        bool enableZ;
    } cases[] = {{1, false}, {64, false}, {100, false}, {200, false}, {100, true}, {63, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "height " << c.height << " enableZ " << c.enableZ);
        Engine e{200, c.height, QString()};
        auto* background = new QWidget(e.view());
        background->setGeometry(0, 0, 200, c.height);
        background->setAutoFillBackground(true);
        QPalette palette = background->palette();
        palette.setColor(QPalette::Window, QColor(30, 60, 150));
        background->setPalette(palette);
        auto* zroot = new QWidget(e.view());
        zroot->setGeometry(0, 0, 200, c.height);
        auto* bars = new Bars(zroot);
        bars->setGeometry(0, 0, 200, c.height);
        QSize size(200, c.height);
        auto* layer = new StereoLayer;
        layer->parentWidgetSize = &size;
        layer->enableZ = c.enableZ;
        zroot->setGraphicsEffect(layer);
        layer->setParent(zroot);  // as the screens make their layers
        int frames = e.framesComposed();
        e.forceRedraw();
        ASSERT_TRUE(spinUntil([&] { return e.framesComposed() > frames; }, 3000));
        const QImage frame = e.lastFrame().convertToFormat(QImage::Format_ARGB32_Premultiplied);
        // No picture of the layer's whole size is kept, either way: a band of rows at most.
        EXPECT_LE(layer->keptPictureBytes(), qsizetype(200) * std::min(c.height, 64) * 4);
        if (c.enableZ) continue;  // the squeeze has its own reference test
        // The reference: the layer's content as one picture drawn over what lies under it.
        layer->setEnabled(false);
        QImage reference(200, c.height, QImage::Format_ARGB32_Premultiplied);
        reference.fill(Qt::transparent);
        background->render(&reference, QPoint(), QRegion(), QWidget::DrawChildren);
        QImage content(200, c.height, QImage::Format_ARGB32_Premultiplied);
        content.fill(Qt::transparent);
        zroot->render(&content, QPoint(), QRegion(), QWidget::DrawChildren);
        QPainter(&reference).drawImage(0, 0, content);
        int differing = 0;
        for (int y = 0; y < c.height; ++y)
            for (int x = 0; x < 200; ++x) differing += frame.pixel(x, y) != reference.pixel(x, y);
        EXPECT_EQ(differing, 0);
    }
}

TEST_F(FramesTest, PaintsOutsideFramesLeaveTheSceneAlone) {
    auto* zroot = new QWidget(engine.view());
    zroot->setGeometry(0, 0, 200, 100);
    auto* inner = new QWidget(zroot);
    inner->setGeometry(0, 0, 200, 100);
    auto* content = new TwoColours(inner);
    content->setGeometry(0, 0, 200, 100);
    QSize size(200, 100);
    auto* layer = new StereoLayer;
    layer->parentWidgetSize = &size;
    layer->enableZ = true;
    zroot->setGraphicsEffect(layer);
    auto* innerLayer = new StereoLayer;  // nested: its layer is a child of the outer one
    innerLayer->parentWidgetSize = &size;
    innerLayer->enableZ = true;
    inner->setGraphicsEffect(innerLayer);

    int frames = engine.framesComposed();
    engine.forceRedraw();
    ASSERT_TRUE(spinUntil([&] { return engine.framesComposed() > frames; }, 3000));
    auto scene = engine.lastScene();
    ASSERT_EQ(scene->children().size(), 1u);
    EngineLayerHandle outer = scene->children()[0];
    ASSERT_EQ(outer->children().size(), 1u);
    EngineLayerHandle nested = outer->children()[0];
    const int outerFrames = outer->frames(), pushes = layer->pushes + innerLayer->pushes;

    QImage onScreen(200, 100, QImage::Format_ARGB32_Premultiplied);
    onScreen.fill(Qt::transparent);
    engine.view()->render(&onScreen, QPoint(), QRegion(), QWidget::DrawChildren);

    EXPECT_EQ(layer->pushes + innerLayer->pushes, pushes) << "no layers pushed outside a frame";
    EXPECT_EQ(engine.lastScene(), scene);
    EXPECT_EQ(outer->frames(), outerFrames);
    EXPECT_EQ(outer->children(), std::vector<EngineLayerHandle>{nested});
    EXPECT_EQ(layer->engineLayer, outer);
    // Drawn side by side, as in the frame.
    EXPECT_EQ(onScreen.pixelColor(75, 50), engine.lastFrame().pixelColor(75, 50));
    EXPECT_EQ(onScreen.pixelColor(125, 50), engine.lastFrame().pixelColor(125, 50));
}

using tavrel::test::TextureView;

namespace {

// Every pixel of a texture's RGBA bytes one opaque colour.
void fillOpaque(std::vector<uint8_t>& rgba, QColor c) {
    for (size_t i = 0; i < rgba.size(); i += 4) {
        rgba[i] = uint8_t(c.red());
        rgba[i + 1] = uint8_t(c.green());
        rgba[i + 2] = uint8_t(c.blue());
        rgba[i + 3] = 255;
    }
}

// A new frame of the texture, waited for until the engine shows a frame.
bool showNextFrame(Engine& engine, int64_t id) {
    const int frames = engine.framesComposed();
    return engine.textures()->markTextureFrameAvailable(id) &&
           spinUntil([&] { return engine.framesComposed() > frames; }, 3000);
}

}  // namespace

// A new texture frame is copied into the shown frame without rendering the view again,
// also when something is painted over the texture: that stays on top of every frame.
TEST(TextureFramesTest, ShownWithoutRenderingTheViewAgain) {
    for (bool overlaid : {false, true}) {
        SCOPED_TRACE(overlaid);
        Engine engine(80, 40, QString());
        std::vector<uint8_t> rgba(40 * 20 * 4);
        auto fill = [&](QColor c) { fillOpaque(rgba, c); };
        fill(Qt::red);
        PixelBuffer buffer{rgba.data(), 40, 20};
        TextureVariant texture{PixelBufferTexture([&](size_t, size_t) { return &buffer; })};
        int64_t id = engine.textures()->registerTexture(&texture);
        auto* video = new TextureView(engine.view(), engine.textures(), id);
        video->setGeometry(10, 10, 40, 20);
        if (overlaid) {
            auto* badge = new QWidget(video);
            badge->setAutoFillBackground(true);
            QPalette pal = badge->palette();
            pal.setColor(QPalette::Window, Qt::green);
            badge->setPalette(pal);
            badge->setGeometry(0, 0, 5, 5);
        }
        ASSERT_TRUE(spinUntil(
            [&] { return engine.lastFrame().pixelColor(40, 25) == QColor(Qt::red); }, 3000));
        tavrel::test::drainEvents();

        fill(Qt::blue);
        int paints = video->paints, frames = engine.framesComposed();
        ASSERT_TRUE(engine.textures()->markTextureFrameAvailable(id));
        ASSERT_TRUE(spinUntil([&] { return engine.framesComposed() > frames; }, 3000));
        QImage shown = engine.lastFrame();
        EXPECT_EQ(shown.pixelColor(40, 25), QColor(Qt::blue));
        EXPECT_EQ(shown.pixel(5, 5), 0u) << "the view around the texture is untouched";
        if (overlaid) {
            EXPECT_EQ(shown.pixelColor(12, 12), QColor(Qt::green))
                << "what is painted over a texture stays";
        }
        EXPECT_EQ(video->paints, paints) << "the view is not rendered again for a texture frame";
        engine.shutdown();
    }
}

namespace {

// Textures in the engine's view, each filled with one colour per frame.
class DirectTexturesTest : public ::testing::Test {
protected:
    struct Source {
        std::vector<uint8_t> rgba;
        PixelBuffer buffer;
        std::unique_ptr<TextureVariant> texture;
        int64_t id = 0;
        TextureView* view = nullptr;
    };

    ~DirectTexturesTest() override { engine.shutdown(); }

    Source& add(QRect geometry) {
        auto& s = *sources.emplace_back(std::make_unique<Source>());
        s.rgba.resize(size_t(geometry.width()) * size_t(geometry.height()) * 4);
        s.buffer = PixelBuffer{s.rgba.data(), size_t(geometry.width()), size_t(geometry.height())};
        s.texture = std::make_unique<TextureVariant>(
            PixelBufferTexture([&s](size_t, size_t) { return &s.buffer; }));
        s.id = engine.textures()->registerTexture(s.texture.get());
        s.view = new TextureView(engine.view(), engine.textures(), s.id);
        s.view->setGeometry(geometry);
        return s;
    }

    static void fill(Source& s, QColor c) { fillOpaque(s.rgba, c); }

    // A new frame of the texture, waited for until the engine shows a frame.
    bool showFrame(Source& s, QColor c) {
        fill(s, c);
        return showNextFrame(engine, s.id);
    }

    bool showsAt(QPoint p, QColor c) {
        return spinUntil([&] { return engine.lastFrame().pixelColor(p) == c; }, 3000);
    }

    bool compose() {
        int frames = engine.framesComposed();
        engine.forceRedraw();
        return spinUntil([&] { return engine.framesComposed() > frames; }, 3000);
    }

    Engine engine{80, 40, QString()};
    std::vector<std::unique_ptr<Source>> sources;
};

}  // namespace

// A frame someone holds (the engine's or a texture's) never changes under them, while
// new texture frames keep being written into the frames shown after it.
TEST_F(DirectTexturesTest, HeldFramesKeepTheirPixels) {
    Source& video = add(QRect(10, 10, 40, 20));
    fill(video, Qt::red);
    ASSERT_TRUE(showsAt(QPoint(30, 20), Qt::red));
    tavrel::test::drainEvents();
    const int paints = video.view->paints;

    QImage held = engine.lastFrame();
    QImage heldTexture = engine.textures()->currentFrame(video.id);
    for (QColor c : {Qt::blue, Qt::green, Qt::yellow}) {
        ASSERT_TRUE(showFrame(video, c));
        QImage shown = engine.lastFrame();
        EXPECT_EQ(shown.pixelColor(30, 20), c);
        EXPECT_EQ(shown.pixel(5, 5), 0u) << "the view around the texture is kept";
        EXPECT_EQ(engine.textures()->currentFrame(video.id).pixelColor(0, 0), c);
    }
    EXPECT_EQ(video.view->paints, paints) << "every frame was written without a pass";
    EXPECT_EQ(held.pixelColor(30, 20), QColor(Qt::red));
    EXPECT_EQ(heldTexture.size(), QSize(40, 20));
    EXPECT_EQ(heldTexture.pixelColor(39, 19), QColor(Qt::red));
}

// A pass after frames were written into the shown frame draws the newest of them, whether
// the texture stays drawn pixel for pixel (and its frames are written directly again) or
// is scaled from then on (and its frames go through passes).
TEST_F(DirectTexturesTest, LaterPassesDrawTheNewestFrame) {
    Source& video = add(QRect(10, 10, 40, 20));
    fill(video, Qt::red);
    ASSERT_TRUE(showsAt(QPoint(30, 20), Qt::red));
    tavrel::test::drainEvents();
    ASSERT_TRUE(showFrame(video, Qt::blue));

    ASSERT_TRUE(compose());
    EXPECT_EQ(engine.lastFrame().pixelColor(30, 20), QColor(Qt::blue));
    tavrel::test::drainEvents();
    int paints = video.view->paints;
    ASSERT_TRUE(showFrame(video, Qt::green));
    EXPECT_EQ(engine.lastFrame().pixelColor(30, 20), QColor(Qt::green));
    EXPECT_EQ(video.view->paints, paints);

    // Scaled: the pass draws the newest frame, and the next one takes a pass too.
    video.view->setGeometry(0, 0, 80, 40);
    ASSERT_TRUE(compose());
    EXPECT_EQ(engine.lastFrame().pixelColor(70, 35), QColor(Qt::green));
    EXPECT_EQ(engine.lastFrame().pixelColor(30, 20), QColor(Qt::green));
    tavrel::test::drainEvents();
    paints = video.view->paints;
    fill(video, Qt::yellow);
    ASSERT_TRUE(engine.textures()->markTextureFrameAvailable(video.id));
    EXPECT_TRUE(showsAt(QPoint(70, 35), Qt::yellow));
    EXPECT_GT(video.view->paints, paints);
}

// Two textures written into the shown frame in turn: each new frame keeps the other
// texture's newest frame, though the frame written into was shown two frames ago.
TEST_F(DirectTexturesTest, TexturesWrittenInTurnKeepEachOthersNewestFrame) {
    Source& left = add(QRect(0, 0, 30, 40));
    Source& right = add(QRect(40, 0, 30, 40));
    fill(left, Qt::red);
    fill(right, Qt::red);
    ASSERT_TRUE(showsAt(QPoint(15, 20), Qt::red));
    ASSERT_TRUE(showsAt(QPoint(55, 20), Qt::red));
    tavrel::test::drainEvents();
    const int paints = left.view->paints + right.view->paints;

    struct Step {
        bool leftTexture;
        QColor colour;
        QColor leftShows, rightShows;
    } steps[] = {
        {true, Qt::blue, Qt::blue, Qt::red},         {false, Qt::green, Qt::blue, Qt::green},
        {true, Qt::yellow, Qt::yellow, Qt::green},   {true, Qt::cyan, Qt::cyan, Qt::green},
        {false, Qt::magenta, Qt::cyan, Qt::magenta},
    };
    for (const Step& s : steps) {
        ASSERT_TRUE(showFrame(s.leftTexture ? left : right, s.colour));
        QImage shown = engine.lastFrame();
        EXPECT_EQ(shown.pixelColor(15, 20), s.leftShows) << s.colour.name().toStdString();
        EXPECT_EQ(shown.pixelColor(55, 20), s.rightShows) << s.colour.name().toStdString();
        EXPECT_EQ(shown.pixel(35, 20), 0u) << "between the textures";
    }
    EXPECT_EQ(left.view->paints + right.view->paints, paints);
}

namespace {

// A bar of controls as the player draws them: a translucent strip with an opaque button
// and a half-transparent edge, over the video.
class ControlsBar : public QWidget {
public:
    using QWidget::QWidget;
    int paints = 0;
    QColor button = Qt::white;

protected:
    void paintEvent(QPaintEvent*) override {
        ++paints;
        QPainter p(this);
        p.fillRect(rect(), QColor(0, 0, 0, 140));
        p.fillRect(QRect(4, 2, 6, 6), button);
        p.fillRect(QRect(20, 0, 10, 2), QColor(255, 255, 255, 64));
    }
};

}  // namespace

// A video frame under the controls: each new frame is shown with the controls blended over
// it exactly as a render of the whole view draws them, while neither the video view nor the
// controls are painted again; a change of the controls comes with the next pass and stays
// over the frames after it.
TEST_F(DirectTexturesTest, AFrameUnderTheControlsChangesWhileTheControlsStayAsTheyWere) {
    Source& video = add(QRect(0, 0, 80, 40));
    auto* bar = new ControlsBar(video.view);
    bar->setGeometry(0, 30, 80, 10);
    fill(video, Qt::red);
    ASSERT_TRUE(showsAt(QPoint(40, 10), Qt::red));
    tavrel::test::drainEvents();
    const int videoPaints = video.view->paints, barPaints = bar->paints;

    // What a render of the view outside any frame draws: the frame, the controls over it.
    auto reference = [&] {
        QImage image(80, 40, QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::transparent);
        engine.view()->render(&image, QPoint(), QRegion(), QWidget::DrawChildren);
        return image;
    };
    auto sameAs = [](const QImage& shown, const QImage& drawn) {
        for (int y = 0; y < drawn.height(); ++y)
            for (int x = 0; x < drawn.width(); ++x)
                if (shown.pixel(x, y) != drawn.pixel(x, y)) return QPoint(x, y);
        return QPoint(-1, -1);
    };
    for (QColor c : {Qt::blue, Qt::green, Qt::yellow}) {
        ASSERT_TRUE(showFrame(video, c));
        const QImage shown = engine.lastFrame();
        EXPECT_EQ(shown.pixelColor(40, 10), c) << "above the controls";
        EXPECT_EQ(shown.pixelColor(6, 34), QColor(Qt::white)) << "the button over the frame";
        EXPECT_NE(shown.pixelColor(50, 36), c) << "the strip darkens the frame";
        EXPECT_EQ(video.view->paints, videoPaints) << c.name().toStdString();
        EXPECT_EQ(bar->paints, barPaints) << c.name().toStdString();
        const QImage drawn = reference();  // paints both, outside any frame
        video.view->paints = videoPaints;
        bar->paints = barPaints;
        EXPECT_EQ(sameAs(shown, drawn), QPoint(-1, -1)) << c.name().toStdString();
    }

    // The controls change: the next pass takes them, and the frames after it keep them.
    bar->button = Qt::cyan;
    ASSERT_TRUE(compose());
    ASSERT_TRUE(showFrame(video, Qt::magenta));
    const QImage shown = engine.lastFrame();
    EXPECT_EQ(shown.pixelColor(6, 34), QColor(Qt::cyan));
    EXPECT_EQ(shown.pixelColor(40, 10), QColor(Qt::magenta));
    EXPECT_EQ(sameAs(shown, reference()), QPoint(-1, -1));
}

// A texture frame with translucent pixels lets what lies under it show: such a texture
// is drawn by passes again, the page under it included.
TEST_F(DirectTexturesTest, ATranslucentFrameIsComposedOverWhatLiesUnderIt) {
    auto* under = new QWidget(engine.view());
    under->setAutoFillBackground(true);
    QPalette pal = under->palette();
    pal.setColor(QPalette::Window, Qt::green);
    under->setPalette(pal);
    under->setGeometry(0, 0, 80, 40);
    Source& video = add(QRect(10, 10, 40, 20));
    fill(video, Qt::red);
    ASSERT_TRUE(showsAt(QPoint(30, 20), Qt::red));
    tavrel::test::drainEvents();

    for (size_t i = 0; i < video.rgba.size(); i += 4) {
        video.rgba[i] = 0;
        video.rgba[i + 1] = 0;
        video.rgba[i + 2] = 0;
        video.rgba[i + 3] = 0;  // wholly transparent: the green under it shows
    }
    ASSERT_TRUE(engine.textures()->markTextureFrameAvailable(video.id));
    EXPECT_TRUE(showsAt(QPoint(30, 20), Qt::green));
    fill(video, Qt::blue);
    ASSERT_TRUE(engine.textures()->markTextureFrameAvailable(video.id));
    EXPECT_TRUE(showsAt(QPoint(30, 20), Qt::blue));
    EXPECT_EQ(engine.lastFrame().pixelColor(5, 5), QColor(Qt::green));
}

// While frames are written straight into the shown frame, a widget that joins or leaves the
// view still brings a pass that shows it, or shows it gone.
TEST_F(DirectTexturesTest, AChildAddedOrRemovedBesideADirectTextureIsComposed) {
    Source& video = add(QRect(0, 0, 80, 40));
    fill(video, Qt::red);
    ASSERT_TRUE(showsAt(QPoint(40, 20), Qt::red));
    tavrel::test::drainEvents();
    ASSERT_TRUE(showFrame(video, Qt::blue));  // shown by a direct write

    auto* badge = new QWidget();
    badge->setAutoFillBackground(true);
    QPalette pal = badge->palette();
    pal.setColor(QPalette::Window, Qt::green);
    badge->setPalette(pal);
    badge->setGeometry(60, 0, 10, 10);
    badge->setParent(engine.view());
    badge->show();
    EXPECT_TRUE(showsAt(QPoint(65, 5), Qt::green)) << "added";
    ASSERT_TRUE(showFrame(video, Qt::yellow));
    EXPECT_EQ(engine.lastFrame().pixelColor(65, 5), QColor(Qt::green)) << "over later frames";
    delete badge;
    EXPECT_TRUE(showsAt(QPoint(65, 5), Qt::yellow)) << "removed";
}

namespace {

// A video view as the player's: it repaints for a new frame of its texture unless the
// engine has put that frame into the window itself.
class RepaintingTextureView : public TextureView {
public:
    RepaintingTextureView(QWidget* parent, EngineTextures* textures, int64_t id)
        : TextureView(parent, textures, id) {
        connect(textures, &EngineTextures::frameReady, this, [this, textures, id](qint64 ready) {
            if (ready == id && !textures->framePresented(id)) update();
        });
    }
};

}  // namespace

// The window shows each new frame under the controls as the engine made it: with the
// engine presenting, one put of the frame's rectangle and neither the video view nor the
// controls painted; without, the view repaints and the window shows the same pixels.
TEST(TextureFramesTest, TheWindowShowsTheEnginesFrameWithoutPaintingTheWidgets) {
    for (bool presenting : {true, false}) {
        SCOPED_TRACE(presenting);
        Engine engine(80, 40, QString());
        std::vector<uint8_t> rgba(80 * 40 * 4);
        PixelBuffer buffer{rgba.data(), 80, 40};
        TextureVariant texture{PixelBufferTexture([&](size_t, size_t) { return &buffer; })};
        const int64_t id = engine.textures()->registerTexture(&texture);
        auto fill = [&](QColor c) { fillOpaque(rgba, c); };
        // The host's window: the engine's view inside it, below a strip of its own.
        QWidget window;
        window.resize(80, 48);
        engine.view()->setParent(&window);
        engine.view()->setGeometry(0, 8, 80, 40);
        engine.setPresentsToWindow(presenting);
        auto* video = new RepaintingTextureView(engine.view(), engine.textures(), id);
        video->setGeometry(0, 0, 80, 40);
        auto* bar = new ControlsBar(video);
        bar->setGeometry(0, 30, 80, 10);
        fill(Qt::red);
        window.show();
        ASSERT_TRUE(spinUntil(
            [&] { return window.windowHandle() && window.windowHandle()->isExposed(); }, 3000));
        ASSERT_TRUE(spinUntil(
            [&] { return engine.lastFrame().pixelColor(40, 10) == QColor(Qt::red); }, 3000));
        tavrel::test::drainEvents();
        // The window's own first paints are over before the counts are taken: a window
        // system may expose a new window more than once, and each expose paints both widgets.
        for (int round = 0, before = -1; round < 40 && before != video->paints + bar->paints;
             ++round) {
            before = video->paints + bar->paints;
            spinUntil([] { return false; }, 50);
        }
        const int videoPaints = video->paints, barPaints = bar->paints;

        // The window's pixels where the view is, against the engine's shown frame.
        auto onScreen = [&] {
            return window.screen()->grabWindow(window.winId()).toImage().copy(0, 8, 80, 40);
        };
        auto firstDifference = [](const QImage& screen, const QImage& frame) {
            for (int y = 0; y < frame.height(); ++y)
                for (int x = 0; x < frame.width(); ++x)
                    if (screen.pixel(x, y) != frame.pixel(x, y)) return QPoint(x, y);
            return QPoint(-1, -1);
        };
        for (QColor c : {Qt::blue, Qt::green, Qt::yellow}) {
            fill(c);
            ASSERT_TRUE(showNextFrame(engine, id));
            tavrel::test::drainEvents();  // the repaint, where there is one
            const QImage screen = onScreen(), shown = engine.lastFrame();
            EXPECT_EQ(screen.pixelColor(40, 10), c) << c.name().toStdString();
            EXPECT_EQ(screen.pixelColor(6, 34), QColor(Qt::white)) << "the button over the frame";
            EXPECT_EQ(firstDifference(screen, shown), QPoint(-1, -1)) << c.name().toStdString();
            EXPECT_EQ(engine.textures()->framePresented(id), presenting);
        }
        if (presenting) {
            EXPECT_EQ(video->paints, videoPaints) << "no widget is painted for a video frame";
            EXPECT_EQ(bar->paints, barPaints);
        } else {
            EXPECT_GT(video->paints, videoPaints) << "the view repaints each frame";
        }

        // The controls change over the playing video: the frames after it carry the change.
        bar->button = Qt::cyan;
        bar->update();
        tavrel::test::drainEvents();
        for (QColor c : {Qt::magenta, Qt::darkGreen}) {
            fill(c);
            ASSERT_TRUE(showNextFrame(engine, id));
            tavrel::test::drainEvents();
            const QImage screen = onScreen();
            EXPECT_EQ(screen.pixelColor(40, 10), c) << c.name().toStdString();
            EXPECT_EQ(screen.pixelColor(6, 34), QColor(Qt::cyan)) << c.name().toStdString();
            // (Without the engine presenting, its own frame takes the change with a later
            // pass: a repaint inside a texture shown by direct writes asks for none.)
            if (presenting) {
                EXPECT_EQ(firstDifference(screen, engine.lastFrame()), QPoint(-1, -1));
            }
        }

        // Hidden, the window takes nothing: the frame is left to the view's repaint.
        window.hide();
        fill(Qt::cyan);
        ASSERT_TRUE(showNextFrame(engine, id));
        EXPECT_FALSE(engine.textures()->framePresented(id));
        engine.shutdown();
        engine.view()->setParent(nullptr);
    }
}

namespace {

// A plug-in that hands its frames over (B, G, R, A, opaque, with a hold): each frame a
// buffer of its own, kept by the test so it can tell which the engine still holds.
struct HandedFrames {
    struct Frame {
        std::vector<uint8_t> bgra;
    };
    int width = 0, height = 0;
    std::vector<std::shared_ptr<Frame>> made;  // every frame, in order
    std::shared_ptr<Frame> newest;
    PixelBuffer answer;
    TextureVariant texture{PixelBufferTexture([this](size_t, size_t) -> const PixelBuffer* {
        if (!newest) return nullptr;
        answer = PixelBuffer{newest->bgra.data(),   size_t(width), size_t(height),
                             PixelFormat::bgra8888, true,          newest};
        return &answer;
    })};

    // A new frame of one colour (the plug-in lets go of the one before).
    void next(QColor c) {
        auto f = std::make_shared<Frame>();
        f->bgra.resize(size_t(width) * size_t(height) * 4);
        for (size_t i = 0; i < f->bgra.size(); i += 4) {
            f->bgra[i] = uint8_t(c.blue());
            f->bgra[i + 1] = uint8_t(c.green());
            f->bgra[i + 2] = uint8_t(c.red());
            f->bgra[i + 3] = 255;
        }
        made.push_back(f);
        newest = f;
    }
    // Frames held by anyone but the test (the engine, or the answer of the last fetch).
    int heldByEngine() const {
        int n = 0;
        for (const auto& f : made) n += f.use_count() > 1 + (f == newest ? 1 : 0);
        return n;
    }
};

}  // namespace

// A frame handed over over the whole view is the shown frame itself, not a copy of it, and
// the engine keeps no more of them than it shows; under the controls it is shown the same
// as a lent frame (the controls blended over it, the pixels a render of the view draws), and
// a frame someone holds keeps its pixels.
TEST(TextureFramesTest, HandedOverFramesAreShownAsTheyAreAndLetGo) {
    Engine engine(80, 40, QString());
    HandedFrames frames;
    frames.width = 80;
    frames.height = 40;
    frames.next(Qt::red);
    const int64_t id = engine.textures()->registerTexture(&frames.texture);
    auto* video = new TextureView(engine.view(), engine.textures(), id);
    video->setGeometry(0, 0, 80, 40);
    ASSERT_TRUE(
        spinUntil([&] { return engine.lastFrame().pixelColor(40, 20) == QColor(Qt::red); }, 3000));
    tavrel::test::drainEvents();

    QImage held;
    for (QColor c : {Qt::blue, Qt::green, Qt::yellow, Qt::cyan}) {
        frames.next(c);
        ASSERT_TRUE(showNextFrame(engine, id));
        const QImage shown = engine.lastFrame();
        EXPECT_EQ(shown.pixelColor(40, 20), c) << c.name().toStdString();
        EXPECT_EQ(shown.constBits(), frames.newest->bgra.data())
            << "the handed-over frame is shown as it is";
        if (c == QColor(Qt::green)) held = shown;
    }
    EXPECT_LE(frames.heldByEngine(), 2) << "the shown frame and the one held by the test";
    EXPECT_EQ(held.pixelColor(40, 20), QColor(Qt::green)) << "a held frame keeps its pixels";
    held = QImage();
    EXPECT_LE(frames.heldByEngine(), 1);

    // The controls over the video: each frame shows them over it as a render of the view.
    auto* bar = new ControlsBar(video);
    bar->setGeometry(0, 30, 80, 10);
    bar->show();
    engine.forceRedraw();
    ASSERT_TRUE(
        spinUntil([&] { return engine.lastFrame().pixelColor(6, 34) == QColor(Qt::white); }, 3000));
    tavrel::test::drainEvents();
    for (QColor c : {Qt::magenta, Qt::darkBlue}) {
        frames.next(c);
        ASSERT_TRUE(showNextFrame(engine, id));
        const QImage shown = engine.lastFrame();
        EXPECT_EQ(shown.pixelColor(40, 10), c);
        EXPECT_EQ(shown.pixelColor(6, 34), QColor(Qt::white));
        QImage drawn(80, 40, QImage::Format_ARGB32_Premultiplied);
        drawn.fill(Qt::transparent);
        engine.view()->render(&drawn, QPoint(), QRegion(), QWidget::DrawChildren);
        EXPECT_EQ(shown.convertToFormat(QImage::Format_ARGB32_Premultiplied), drawn)
            << c.name().toStdString();
    }
    EXPECT_LE(frames.heldByEngine(), 2);
    engine.shutdown();
}

TEST(TextureFramesTest, APageLetGoOfUnderHandedOverFramesIsRenderedWholeAgain) {
    // A run of handed-over frames over the whole view lets the page go; the next change of
    // the widgets must then be composed from a whole render, not from a part of a new page
    // (which would show the cleared page around the change).
    Engine engine(80, 40, QString());
    HandedFrames frames;
    frames.width = 80;
    frames.height = 40;
    frames.next(Qt::red);
    const int64_t id = engine.textures()->registerTexture(&frames.texture);
    auto* video = new TextureView(engine.view(), engine.textures(), id);
    video->setGeometry(0, 0, 80, 40);
    auto* bar = new ControlsBar(video);
    bar->setGeometry(0, 30, 80, 10);
    bar->hide();
    ASSERT_TRUE(
        spinUntil([&] { return engine.lastFrame().pixelColor(40, 20) == QColor(Qt::red); }, 3000));
    tavrel::test::drainEvents();
    ASSERT_GT(engine.pageBytes(), 0);
    for (int i = 0; i < 40; ++i) {
        frames.next(i % 2 ? Qt::blue : Qt::green);
        ASSERT_TRUE(showNextFrame(engine, id));
    }
    EXPECT_EQ(engine.pageBytes(), 0) << "no page kept beside the handed-over frames";
    // Cases of what comes next: the controls shown (a change inside the video), and a frame
    // under them afterwards.
    bar->show();
    engine.forceRedraw();
    ASSERT_TRUE(
        spinUntil([&] { return engine.lastFrame().pixelColor(6, 34) == QColor(Qt::white); }, 3000));
    tavrel::test::drainEvents();
    for (QColor c : {Qt::magenta, Qt::darkBlue}) {
        frames.next(c);
        ASSERT_TRUE(showNextFrame(engine, id));
        const QImage shown = engine.lastFrame();
        QImage drawn(80, 40, QImage::Format_ARGB32_Premultiplied);
        drawn.fill(Qt::transparent);
        engine.view()->render(&drawn, QPoint(), QRegion(), QWidget::DrawChildren);
        EXPECT_EQ(shown.convertToFormat(QImage::Format_ARGB32_Premultiplied), drawn)
            << c.name().toStdString();
    }
    EXPECT_GT(engine.pageBytes(), 0);
    engine.shutdown();
}
