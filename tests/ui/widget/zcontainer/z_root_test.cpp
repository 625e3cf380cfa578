#include "ui/widget/zcontainer/z_root.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QImage>
#include <QMouseEvent>
#include <QPainter>
#include <QPixmap>
#include <QPushButton>
#include <cstdint>

#include "engine/engine.h"
#include "engine/scene_builder.h"
#include "support/log_capture.h"
#include "support/qt_test_util.h"
#include "ui/widget/zcontainer/z_container_manager.h"

using namespace tavrel;
using tavrel::engine::RecordingSceneBuilder;
using tavrel::engine::SceneBuilder;

namespace {

// Left half red, right half blue; counts its constructions and paints.
class RedBlue : public QWidget {
public:
    static inline int constructed = 0;
    int paints = 0;
    explicit RedBlue(QWidget* parent = nullptr) : QWidget(parent) { ++constructed; }

protected:
    void paintEvent(QPaintEvent*) override {
        ++paints;
        QPainter p(this);
        p.fillRect(QRect(0, 0, width() / 2, height()), Qt::red);
        p.fillRect(QRect(width() / 2, 0, width() - width() / 2, height()), Qt::blue);
    }
};

// The switch is process-wide: every test starts and ends with it off.
class ZRootTest : public ::testing::Test {
protected:
    void SetUp() override { ZContainerManager::getInstance().setEnableZ(false); }
    void TearDown() override { ZContainerManager::getInstance().setEnableZ(false); }

    // One frame of the engine: the builder is active while the widget is drawn.
    static QImage frame(QWidget& w, SceneBuilder& builder) {
        QImage img(w.size(), QImage::Format_ARGB32_Premultiplied);
        img.fill(Qt::black);
        SceneBuilder::ActiveScope scope(&builder);
        w.render(&img, QPoint(), QRegion(), QWidget::DrawChildren);
        return img;
    }
    static std::string id(const engine::EngineLayerHandle& l) {
        return l ? "#" + std::to_string(l->id()) : "none";
    }
};

}  // namespace

TEST_F(ZRootTest, SwitchStartsOffNotifiesOnlyOnChangeAndRightEyeIsTrue) {
    auto& m = ZContainerManager::getInstance();
    EXPECT_FALSE(m.enableZ());
    EXPECT_TRUE(m.translateRightEye());
    int calls = 0;
    auto id = m.addListener([&] { ++calls; });
    m.setEnableZ(false);
    EXPECT_EQ(calls, 0);
    m.setEnableZ(true);
    m.setEnableZ(true);
    EXPECT_EQ(calls, 1);
    m.setEnableZ(false);
    EXPECT_EQ(calls, 2);
    // A listener removing another one while notified: the removed one is not called.
    std::uint64_t second = 0;
    int secondCalls = 0;
    auto first = m.addListener([&] { m.removeListener(second); });
    second = m.addListener([&] { ++secondCalls; });
    m.setEnableZ(true);
    EXPECT_EQ(secondCalls, 0);
    m.removeListener(id);
    m.removeListener(first);
}

TEST_F(ZRootTest, FramesPushTheLayerWithItsOldOneAndFollowSizeAndSwitch) {
    ZRoot root(new RedBlue);
    root.resize(200, 100);

    RecordingSceneBuilder f1;
    frame(root, f1);
    const auto first = root.layer()->engineLayer();
    ASSERT_TRUE(first);
    EXPECT_EQ(f1.operations(),
              (std::vector<std::string>{"pushZRoot(0,1,200,100,old=none)->" + id(first), "pop"}));

    // A size change travels in the held layer into the next push; the engine's object stays.
    root.resize(320, 180);
    ZContainerManager::getInstance().setEnableZ(true);
    RecordingSceneBuilder f2;
    frame(root, f2);
    EXPECT_EQ(root.layer()->engineLayer(), first);
    EXPECT_EQ(f2.operations(),
              (std::vector<std::string>{
                  "pushZRoot(1,1,320,180,old=" + id(first) + ")->" + id(first), "pop"}));
    EXPECT_EQ(first->frames(), 2);
}

TEST_F(ZRootTest, WithoutChildNothingIsPushedAndTheEngineLayerIsForgotten) {
    ZRoot root(new RedBlue);
    root.resize(100, 50);
    RecordingSceneBuilder f1;
    frame(root, f1);
    ASSERT_TRUE(root.layer()->engineLayer());

    root.setChild(nullptr);
    RecordingSceneBuilder f2;
    frame(root, f2);
    EXPECT_TRUE(f2.operations().empty());
    EXPECT_FALSE(root.layer()->engineLayer());

    // A new child: the next push has no old layer.
    root.setChild(new RedBlue);
    RecordingSceneBuilder f3;
    frame(root, f3);
    ASSERT_EQ(f3.operations().size(), 2u);
    EXPECT_NE(f3.operations()[0].find("old=none"), std::string::npos) << f3.operations()[0];

    // A paint outside a frame pushes nothing and keeps the engine layer.
    const auto kept = root.layer()->engineLayer();
    QImage img(root.size(), QImage::Format_ARGB32_Premultiplied);
    root.render(&img);
    EXPECT_EQ(root.layer()->engineLayer(), kept);
}

TEST_F(ZRootTest, AMissingBuilderIsAnErrorThatPushesNothingAndKeepsTheHeldLayer) {
    ZRoot root(new RedBlue);
    root.resize(100, 50);
    RecordingSceneBuilder f1;
    frame(root, f1);
    const auto held = root.layer()->engineLayer();
    ASSERT_TRUE(held);

    tavrel::test::LogCapture log;
    EXPECT_EQ(root.layer()->pushInto(nullptr), 0);
    EXPECT_EQ(log.messages(QStringLiteral("ERROR"), QStringLiteral("ZRoot")),
              QStringList{QStringLiteral("pushZRoot refused: no scene builder")});
    EXPECT_EQ(root.layer()->engineLayer(), held);
    // The next frame goes on from the held layer.
    RecordingSceneBuilder f2;
    frame(root, f2);
    EXPECT_EQ(f2.operations(),
              (std::vector<std::string>{"pushZRoot(0,1,100,50,old=" + id(held) + ")->" + id(held),
                                        "pop"}));

    // Without content there is nothing to push, so no builder is wanted: no error.
    log.clear();
    root.setChild(nullptr);
    EXPECT_EQ(root.layer()->pushInto(nullptr), 0);
    EXPECT_TRUE(log.messages(QStringLiteral("ERROR"), QStringLiteral("ZRoot")).isEmpty());
    EXPECT_FALSE(root.layer()->engineLayer());
}

TEST_F(ZRootTest, FlipRepaintsTheLayerOnlyAndNeverRebuildsTheSubtree) {
    RedBlue::constructed = 0;
    ZRoot a(new RedBlue), b(new RedBlue);  // background and overlay: two layers, one switch
    a.resize(100, 50);
    b.resize(100, 50);
    ASSERT_EQ(RedBlue::constructed, 2);
    auto& m = ZContainerManager::getInstance();
    m.setEnableZ(false);  // the same value: nothing repaints
    EXPECT_EQ(a.layer()->repaintRequests(), 0);
    auto* child = a.child();
    m.setEnableZ(true);
    m.setEnableZ(false);
    m.setEnableZ(true);
    EXPECT_EQ(RedBlue::constructed, 2);
    EXPECT_EQ(a.child(), child);
    EXPECT_EQ(a.layer()->repaintRequests(), 3);
    EXPECT_EQ(b.layer()->repaintRequests(), 3);
    EXPECT_TRUE(a.layer()->enableZ());
    EXPECT_TRUE(b.layer()->enableZ());

    RecordingSceneBuilder f;
    SceneBuilder::ActiveScope scope(&f);
    QImage img(100, 100, QImage::Format_ARGB32_Premultiplied);
    a.render(&img);
    b.render(&img, QPoint(0, 50));
    EXPECT_NE(a.layer()->engineLayer(), b.layer()->engineLayer());
    EXPECT_EQ(f.operations().size(), 4u);
}

TEST_F(ZRootTest, StereoOnDrawsTheContentAsTwoSqueezedCopiesAtItsOffset) {
    QWidget parent;
    parent.resize(240, 120);
    auto* root = new ZRoot(new RedBlue, &parent);
    root->setGeometry(40, 20, 200, 100);
    parent.show();
    const auto px = [](const QImage& img, int x, int y) { return QColor(img.pixel(x, y)); };

    RecordingSceneBuilder off;
    QImage flat = frame(parent, off);
    ASSERT_EQ(root->child()->geometry(), QRect(0, 0, 200, 100));
    EXPECT_EQ(px(flat, 40 + 90, 60), QColor(Qt::red));
    EXPECT_EQ(px(flat, 40 + 110, 60), QColor(Qt::blue));
    EXPECT_EQ(px(flat, 20, 60), QColor(Qt::black)) << "nothing drawn outside the layer";

    ZContainerManager::getInstance().setEnableZ(true);
    RecordingSceneBuilder on;
    QImage img = frame(parent, on);
    // Each half of the layer holds the whole content at half width: red | blue | red | blue.
    for (auto [x, colour] : std::vector<std::pair<int, QColor>>{{40 + 10, Qt::red},
                                                                {40 + 40, Qt::red},
                                                                {40 + 60, Qt::blue},
                                                                {40 + 90, Qt::blue},
                                                                {40 + 110, Qt::red},
                                                                {40 + 140, Qt::red},
                                                                {40 + 160, Qt::blue},
                                                                {40 + 190, Qt::blue}}) {
        EXPECT_EQ(px(img, x, 60), colour) << "x " << x;
    }
    EXPECT_EQ(px(img, 20, 60), QColor(Qt::black));
    EXPECT_EQ(px(img, 60, 10), QColor(Qt::black)) << "offset honoured vertically";
}

TEST_F(ZRootTest, InputKeepsTheFullSizeGeometryWhileStereoIsOn) {
    auto* content = new QWidget;
    auto* button = new QPushButton(QStringLiteral("go"), content);
    button->setGeometry(150, 30, 40, 40);  // in the right half, where the squeezed copy is not
    int clicks = 0;
    QObject::connect(button, &QPushButton::clicked, [&] { ++clicks; });
    ZRoot root(content);
    root.resize(200, 100);
    root.show();
    ZContainerManager::getInstance().setEnableZ(true);
    RecordingSceneBuilder f;
    frame(root, f);

    const QPoint at(170, 50);
    QWidget* hit = root.childAt(at);
    ASSERT_EQ(hit, button);
    const QPointF local = button->mapFrom(&root, QPointF(at));
    QMouseEvent press(QEvent::MouseButtonPress, local, root.mapToGlobal(QPointF(at)),
                      Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
    QMouseEvent release(QEvent::MouseButtonRelease, local, root.mapToGlobal(QPointF(at)),
                        Qt::LeftButton, Qt::NoButton, Qt::NoModifier);
    QApplication::sendEvent(hit, &press);
    QApplication::sendEvent(hit, &release);
    EXPECT_EQ(clicks, 1);
}

TEST_F(ZRootTest, TheSqueezeAveragesEachPairOfColumnsAndAnOddWidthStillDraws) {
    // One-pixel columns, white and black in turn: squeezed 2:1 each pair becomes mid grey.
    class Stripes : public QWidget {
    protected:
        void paintEvent(QPaintEvent*) override {
            QPainter p(this);
            for (int x = 0; x < width(); ++x)
                p.fillRect(QRect(x, 0, 1, height()), x % 2 ? Qt::black : Qt::white);
        }
    };
    ZContainerManager::getInstance().setEnableZ(true);
    for (int w : {200, 201}) {
        SCOPED_TRACE(w);
        QWidget parent;
        parent.resize(w, 50);
        auto* root = new ZRoot(new Stripes, &parent);
        root->setGeometry(0, 0, w, 50);
        parent.show();
        RecordingSceneBuilder builder;
        const QImage img = frame(parent, builder);
        for (int x : {10, 51, 110, 151}) {
            const QColor c(img.pixel(x, 25));
            EXPECT_NEAR(c.red(), 128, 12) << "x " << x;
            EXPECT_EQ(c.red(), c.blue());
        }
    }
}

namespace {

// Draws a given premultiplied picture at its origin: over the layer's transparent picture
// it is the layer's content as is.
class Picture : public QWidget {
public:
    QImage picture;

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.drawImage(0, 0, picture);
    }
};

// Premultiplied pixels with every kind of alpha: transparent runs (longer than the squeeze
// skips at once), opaque ones and translucent ones, from a fixed seed.
QImage mixedPicture(QSize size, std::uint32_t seed) {
    QImage img(size, QImage::Format_ARGB32_Premultiplied);
    auto next = [&seed] { return seed = seed * 1664525u + 1013904223u; };
    for (int y = 0; y < size.height(); ++y) {
        auto* row = reinterpret_cast<QRgb*>(img.scanLine(y));
        int kind = 0, left = 0;
        for (int x = 0; x < size.width(); ++x) {
            if (left-- <= 0) {
                kind = int(next() >> 28) % 3;
                left = 1 + int(next() >> 27);
            }
            const std::uint32_t r = next();
            const int a = kind == 0 ? 0 : kind == 1 ? 255 : int(r >> 24);
            row[x] = qRgba(int((r & 0xFF) * a / 255), int(((r >> 8) & 0xFF) * a / 255),
                           int(((r >> 16) & 0xFF) * a / 255), a);
        }
    }
    return img;
}

// What the squeezed layer must give: each pair of columns averaged per channel (rounded
// up) into a half-width picture, laid over the frame at the left and at the right half; an
// odd last column is not drawn.
QImage referenceSqueeze(const QImage& background, const QImage& content) {
    const int half = content.width() / 2;
    QImage squeezed(half, content.height(), QImage::Format_ARGB32_Premultiplied);
    for (int y = 0; y < content.height(); ++y) {
        for (int x = 0; x < half; ++x) {
            const QRgb a = content.pixel(2 * x, y), b = content.pixel(2 * x + 1, y);
            const auto mean = [](int u, int v) { return (u + v + 1) / 2; };
            squeezed.setPixel(x, y,
                              qRgba(mean(qRed(a), qRed(b)), mean(qGreen(a), qGreen(b)),
                                    mean(qBlue(a), qBlue(b)), mean(qAlpha(a), qAlpha(b))));
        }
    }
    QImage out = background;
    QPainter p(&out);
    p.drawImage(0, 0, squeezed);
    p.drawImage(half, 0, squeezed);
    return out;
}

QImage patternBackground(QSize size) {
    QImage img(size, QImage::Format_ARGB32_Premultiplied);
    for (int y = 0; y < size.height(); ++y)
        for (int x = 0; x < size.width(); ++x)
            img.setPixel(x, y, qRgb((x * 37) % 256, (y * 53) % 256, (x + y) % 256));
    return img;
}

int firstDifferentPixel(const QImage& a, const QImage& b) {
    for (int y = 0; y < a.height(); ++y)
        for (int x = 0; x < a.width(); ++x)
            if (a.pixel(x, y) != b.pixel(x, y)) return y * a.width() + x;
    return -1;
}

}  // namespace

TEST_F(ZRootTest, BothHalvesAreTheReferenceSqueezeForEveryWidthAndFrameAfterFrame) {
    // Widths: one column (nothing to pair), one pair, odd, and widths whose halves end in
    // every kind of tail of the vector passes; heights over more than one band of rows.
    struct Case {
        int width, height;
    };
    ZContainerManager::getInstance().setEnableZ(true);
    for (const Case c :
         {Case{1, 3}, Case{2, 3}, Case{7, 5}, Case{30, 70}, Case{31, 70}, Case{203, 131}}) {
        SCOPED_TRACE(testing::Message() << c.width << " x " << c.height);
        const QSize size(c.width, c.height);
        const QImage background = patternBackground(size);
        QWidget parent;
        parent.resize(size);
        auto* picture = new Picture;
        auto* root = new ZRoot(picture, &parent);
        root->setGeometry(QRect(QPoint(), size));
        parent.show();
        const auto frameOver = [&](QImage img) {
            RecordingSceneBuilder builder;
            SceneBuilder::ActiveScope scope(&builder);
            parent.render(&img, QPoint(), QRegion(), QWidget::DrawChildren);
            return img;
        };
        // Frame after frame with new content: nothing of an earlier picture stays behind,
        // also across a flat frame.
        for (std::uint32_t seed : {1u, 2u, 3u}) {
            SCOPED_TRACE(seed);
            picture->picture = mixedPicture(size, seed);
            if (seed == 3u) {
                ZContainerManager::getInstance().setEnableZ(false);
                const QImage flat = frameOver(background);
                QImage expected = background;
                QPainter(&expected).drawImage(0, 0, picture->picture);
                EXPECT_EQ(firstDifferentPixel(flat, expected), -1);
                picture->picture = mixedPicture(size, 4u);
                ZContainerManager::getInstance().setEnableZ(true);
            }
            const QImage expected = referenceSqueeze(background, picture->picture);
            EXPECT_EQ(firstDifferentPixel(frameOver(background), expected), -1) << "into an image";
            // A painter the pass cannot write through draws the squeezed picture twice.
            QPixmap pm = QPixmap::fromImage(background);
            {
                RecordingSceneBuilder builder;
                SceneBuilder::ActiveScope scope(&builder);
                parent.render(&pm, QPoint(), QRegion(), QWidget::DrawChildren);
            }
            EXPECT_EQ(
                firstDifferentPixel(pm.toImage().convertToFormat(background.format()), expected),
                -1)
                << "through a pixmap";
        }
    }
}

// A flip shows at once: the window's own repaint (outside the engine's frames) draws as the
// switch now says, and the engine composes a frame for it with nothing else asking (while a
// video is paused nothing else does).
TEST_F(ZRootTest, AFlipShowsAtOnceOnScreenAndInTheEnginesFrame) {
    engine::Engine engine(200, 100, QString());
    auto* root = new ZRoot(new RedBlue, engine.view());
    root->setGeometry(0, 0, 200, 100);
    auto framed = [&] {
        const int frames = engine.framesComposed();
        engine.forceRedraw();
        return test::spinUntil([&] { return engine.framesComposed() > frames; }, 3000);
    };
    ASSERT_TRUE(framed());
    auto onScreen = [&] {
        QImage img(200, 100, QImage::Format_ARGB32_Premultiplied);
        img.fill(Qt::black);
        engine.view()->render(&img, QPoint(), QRegion(), QWidget::DrawChildren);
        return img;
    };
    for (bool on : {true, false}) {
        SCOPED_TRACE(on);
        const int frames = engine.framesComposed();
        ZContainerManager::getInstance().setEnableZ(on);
        // Column 75 is red flat (left half), blue side by side (right quarter of the left eye).
        const QColor expected = on ? QColor(Qt::blue) : QColor(Qt::red);
        EXPECT_EQ(QColor(onScreen().pixel(75, 50)), expected) << "before any frame";
        ASSERT_TRUE(test::spinUntil([&] { return engine.framesComposed() > frames; }, 3000));
        EXPECT_EQ(engine.lastFrame().pixelColor(75, 50), expected);
    }
    engine.shutdown();
}
